// selvadur-fdsnws end to end: the logger archives what the test server
// sends, the service answers over HTTP on 127.0.0.1, libmseed reads every
// answer record by record and the samples are compared with the served
// ones.
#include <libmseed.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "build_settings.h"
#include "catalogue/catalogue_db.h"
#include "decode/time_conv.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/logged_archive.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/process.h"
#include "testing/testkit/test_sockets.h"
#include "tools/fdsnws/fdsn_request.h"
#include "tools/fdsnws/service.h"

namespace {

using testkit::CatalogueBackend;

// Result of one exchange: status stays 0 when the connection failed or the bytes read did not
// start with an HTTP/1.x status line followed by a blank line, and callers use 0 to mean "not
// served". head keeps the status line and headers without the closing CRLF CRLF; body is
// everything after it.
struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// Builds an HTTP/1.0 request. Each line in `headers` must already end in CRLF. Only POST gets
// Content-Type and a Content-Length equal to body.size(), so a GET body would be sent without a
// length; every GET caller passes an empty body. The lone CRLF ends the head.
std::string HttpRequestText(const std::string& method, const std::string& target, const std::string& body,
                            const std::string& headers = "") {
  std::string text = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers;
  if (method == "POST") text += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// One exchange of the bytes `request`: the answer ends when the server
// closes.
HttpAnswer HttpRaw(int port, const std::string& request) {
  // Starts with status 0, so a failed connect or an unreadable reply both come back as "no
  // answer".
  HttpAnswer answer;
  const int fd = testkit::ConnectLoopback(port);
  if (fd < 0) return answer;
  // The whole request is sent before anything is read; the service sees it all in one exchange.
  testkit::SendBytes(fd, request.data(), request.size());
  std::string all;
  char buffer[65536];
  long received;
  // Reads until the server closes (ReceiveBytes returns 0 or less) or PollReadable times out. With
  // HTTP/1.0 and no keep-alive, the close marks the end of the answer, so no Content-Length or
  // chunk parsing is needed.
  while (testkit::PollReadable(fd, 20000) && (received = testkit::ReceiveBytes(fd, buffer, sizeof buffer)) > 0)
    all.append(buffer, static_cast<size_t>(received));
  testkit::CloseSocketFd(fd);
  // The blank line CRLF CRLF divides head from body. Without it, or without a leading "HTTP/1.",
  // the answer is left with status 0.
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return answer;
  // The status code starts at offset 9, right after "HTTP/1.1 " (nine characters). For "HTTP/1.1
  // 413 Request Entity Too Large", atoi reads 413 and stops at the space.
  answer.status = std::atoi(all.c_str() + 9);
  answer.head = all.substr(0, end);
  // end + 4 skips the four bytes of CRLF CRLF, so the body starts at its first byte.
  answer.body = all.substr(end + 4);
  return answer;
}

// One HTTP/1.0 exchange.
HttpAnswer Http(int port, const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& headers = "") {
  // A convenience over HttpRaw. Each call opens its own connection, so calls are independent, but
  // each one counts against the per-address connection limit while it is open.
  return HttpRaw(port, HttpRequestText(method, target, body, headers));
}

// Whether the answer's head holds the header line `line` (name case as
// libmicrohttpd writes it).
bool HasHeader(const HttpAnswer& answer, const std::string& line) {
  // A header line sits either between two CRLFs or at the very end of head, because head stops
  // before the final CRLF. Example: in "HTTP/1.1 204 No Content\r\nAllow: GET" the Allow line
  // matches only through the suffix test. The match is exact, so "Allow: GET" does not match
  // "Allow: GET, HEAD".
  return answer.head.find("\r\n" + line + "\r\n") != std::string::npos ||
         (answer.head.size() >= line.size() &&
          answer.head.compare(answer.head.size() - line.size(), line.size(), line) == 0);
}

// The parts every error answer of the service has.
void ExpectFdsnError(const HttpAnswer& answer) {
  // Checks the parts every FDSN error body must hold. "Request Submitted:\n20" requires a
  // submission time whose year begins with 20, and "Service version:\n1." requires major version
  // 1. These are substring checks, so extra text around them is allowed.
  for (const char* part : {"Usage details are available from http://", "\n\nRequest:\n", "\n\nRequest Submitted:\n20",
                           "\n\nService version:\n1."})
    EXPECT_NE(answer.body.find(part), std::string::npos) << part << " in " << answer.body;
}

// micros is the sample time rounded to whole microseconds, so it can be compared with libmseed's
// record start times exactly. value is kept as float because that is how the archive stores
// samples.
struct Sample {
  int64_t micros;
  float value;
};
// "NET.STA.LOC.CHAN" to samples in time order.
using Streams = std::map<std::string, std::vector<Sample>>;

// The served samples of stream keys ("LOC.CHAN") from `begin` to `end`,
// both included.
Streams Served(const testkit::ServedSamples& served, double begin, double end, const std::vector<std::string>& keys) {
  // Builds the expected answer from what the test server sent. Each sample i of a segment is at
  // segment.start + i / kLoggedRate. It is kept when it falls inside [begin, end], widened by 1e-6
  // s on each side so that rounding does not drop a sample lying exactly on a bound. served.at
  // throws std::out_of_range for a key that was never served.
  Streams streams;
  for (const std::string& key : keys) {
    // For the blank location the key ".BHZ" gives "XX.ABC..BHZ", the same name ReadWithLibmseed
    // builds from an empty location field, so the two maps line up.
    const std::string name = "XX." + std::string(testkit::kLoggedStation) + "." + key;
    for (const testkit::SampleSegment& segment : served.at(key)) {
      for (size_t i = 0; i < segment.samples.size(); ++i) {
        // Example, taking a segment that starts at kLoggedStart with 100 samples a second (the
        // rate the availability answers below report): the window begin +25.505 first admits i =
        // 2551, at +25.51 s.
        const double t = segment.start + i / testkit::kLoggedRate;
        if (t >= begin - 1e-6 && t <= end + 1e-6)
          streams[name].push_back({std::llround(t * 1e6), static_cast<float>(segment.samples[i])});
      }
    }
  }
  return streams;
}

// One record as a client read it.
struct Record {
  std::string name;  // NET.STA.LOC.CHAN
  int64_t start_micros = 0;
  double sample_rate = 0.0;
  std::vector<float> values;
};

// The miniSEED answer record by record, as libmseed reads it.
std::vector<Record> ReadWithLibmseed(const std::string& body, std::string* problem) {
  // Parses the body record by record and returns the records read before any failure. A parse
  // failure sets *problem and stops; records already read are still returned.
  std::vector<Record> records;
  // One MSRecord is reused for every record and freed once at the end; msr_parse refills it on
  // each call.
  MSRecord* msr = nullptr;
  for (size_t at = 0; at < body.size();) {
    std::string bytes = body.substr(at);
    // In this libmseed API the arguments after &msr are reclen 0 (detect the record length),
    // dataflag 1 (decode the samples) and verbose 0. The parse starts at offset `at` of the body.
    if (msr_parse(bytes.data(), bytes.size(), &msr, 0, 1, 0) != MS_NOERROR) {
      *problem = "libmseed cannot parse the record at byte " + std::to_string(at);
      break;
    }
    // Moves to the next record by the length read from this record's header, so records of
    // different lengths in one answer are handled.
    at += static_cast<size_t>(msr->reclen);
    Record record{std::string(msr->network) + "." + msr->station + "." + msr->location + "." + msr->channel,
                  msr->starttime, msr->samprate, {}};
    // Samples are decoded as float for sample type 'f' and read as 32-bit integers otherwise, for
    // example after Steim decoding. Either way they are widened or kept as float for an exact
    // comparison.
    for (int64_t i = 0; i < msr->numsamples; ++i) {
      record.values.push_back(msr->sampletype == 'f' ? static_cast<float*>(msr->datasamples)[i]
                                                     : static_cast<float>(static_cast<int32_t*>(msr->datasamples)[i]));
    }
    records.push_back(std::move(record));
  }
  msr_free(&msr);
  return records;
}

// Every record must start at its first sample to the microsecond and hold
// the next samples of its stream; every expected sample must come.
std::string Compare(const std::vector<Record>& records, const Streams& expected) {
  // taken[name] counts how many expected samples of each stream earlier records have used. A
  // record must carry on exactly where the previous record of its stream stopped.
  std::map<std::string, size_t> taken;
  for (const Record& record : records) {
    auto want = expected.find(record.name);
    if (want == expected.end()) return "record of stream " + record.name + " not asked for";
    size_t& at = taken[record.name];
    // The record's start must equal, to the microsecond, the time of the next unused expected
    // sample. Example: if the first 00.BHZ record held 412 samples, the second must start at the
    // micros of expected sample 412.
    if (at >= want->second.size() || record.start_micros != want->second[at].micros)
      return record.name + " record starts at " + std::to_string(record.start_micros) + " after " +
             std::to_string(at) + " samples";
    // The rate is compared exactly with kLoggedRate, not within a tolerance.
    if (record.sample_rate != testkit::kLoggedRate) return record.name + " rate";
    for (float value : record.values) {
      if (at >= want->second.size()) return record.name + ": more samples than expected";
      // Values are compared with float ==. Both encodings used by the service keep these samples
      // exact, so any difference counts as a fault in the data.
      if (value != want->second[at].value)
        return record.name + " sample " + std::to_string(at) + " is " + std::to_string(value) + ", archived " +
               std::to_string(want->second[at].value) + " (record from " +
               std::to_string(record.start_micros) + ")";
      ++at;
    }
  }
  // Catches streams that stop early or never appear. taken[name] inserts 0 for a stream with no
  // records, so an expected stream that is missing fails here with "0 samples".
  for (const auto& [name, samples] : expected) {
    if (taken[name] != samples.size())
      return name + ": " + std::to_string(taken[name]) + " samples, expected " + std::to_string(samples.size());
  }
  return "";
}

std::string CompareRecords(const std::string& body, const Streams& expected) {
  std::string problem;
  const std::vector<Record> records = ReadWithLibmseed(body, &problem);
  // A parse problem is reported before, and instead of, any sample mismatch. The empty string
  // means the answer matched.
  return problem.empty() ? Compare(records, expected) : problem;
}

// Parameterised over the catalogue backends. Each test gets a fresh logged archive and a service
// started on it with default settings. ASSERT failures inside SetUp end the test before its body
// runs.
class Fdsnws : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    // archive_ must be ready before Start, because Start reads its settings arguments and
    // directory.
    archive_ = std::make_unique<testkit::LoggedArchive>(GetParam());
    ASSERT_TRUE(archive_->ready()) << archive_->error();
    service_ = Start({});
    ASSERT_NE(service_, nullptr);
  }

  // Starts a further service on the same archive with the given settings. The archive arguments
  // are applied first. ini_path is then set to none.ini in the archive's directory, so any ini=
  // argument is overridden. Port 0 lets the service choose a free port, which callers read back
  // with port().
  std::unique_ptr<fdsnws::FdsnService> Start(fdsnws::ServiceSettings settings) {
    for (const std::string& argument : archive_->SettingsArguments()) settings.archive.TakeArgument(argument);
    settings.archive.ini_path = archive_->dir().File("none.ini");
    // Must come after ini_path is set, since it reads the INI files named there.
    settings.archive.FillFromIniFiles();
    settings.port = 0;
    auto service = std::make_unique<fdsnws::FdsnService>(settings);
    std::string error;
    // On failure the error is recorded as a non-fatal failure and nullptr is returned, so each
    // caller has to ASSERT_NE before using the result.
    if (!service->Start(&error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return service;
  }

  std::unique_ptr<testkit::LoggedArchive> archive_;
  std::unique_ptr<fdsnws::FdsnService> service_;
};

// Ends in '?', so parameters are appended straight after it.
constexpr const char* kQuery = "/fdsnws/dataselect/1/query?";
// 2023-11-14T22:13:45.505 to 22:15:50.25: inside rows, across the gap
// after 90 s.
constexpr const char* kWindow = "start=2023-11-14T22:13:45.505&end=2023-11-14T22:15:50.25";
// 1700000000 is 2023-11-14T22:13:20Z, the logged start. 22:13:45.505 is therefore 25.505 s after
// it, and 22:15:50.25 is 150.25 s after it.
constexpr double kWindowBegin = testkit::kLoggedStart + 25.505;
constexpr double kWindowEnd = testkit::kLoggedStart + 150.25;

TEST_P(Fdsnws, DataselectAnswersHoldExactlyTheSelectedSamples) {
  // The four streams the test server logs, as Served keys: locations 00 and blank, channels BHZ
  // and BHN.
  const std::vector<std::string> all = {"00.BHZ", "00.BHN", ".BHZ", ".BHN"};
  const struct {
    const char* name;
    std::string method, target, body;
    std::vector<std::string> streams;
    double begin, end;
  } cases[] = {
      {"one stream, a window cutting rows and holding the gap", "GET",
       std::string(kQuery) + "net=XX&sta=ABC&loc=00&cha=BHZ&" + kWindow, "", {"00.BHZ"}, kWindowBegin, kWindowEnd},
      {"wildcards and aliases", "GET", std::string(kQuery) + "network=X*&station=A%3FC&location=*&channel=BH%3F&" + kWindow,
       "", all, kWindowBegin, kWindowEnd},
      {"lists and the blank location", "GET", std::string(kQuery) + "sta=ABC&loc=--,99&cha=BHN,BHZ,LHZ&" + kWindow, "",
       {".BHZ", ".BHN"}, kWindowBegin, kWindowEnd},
      {"no codes: everything; end on a sample is included", "GET",
       std::string(kQuery) + "starttime=2023-11-14T22:13:20&endtime=2023-11-14T22:13:21", "", all,
       testkit::kLoggedStart, testkit::kLoggedStart + 1.0},
      {"POST of two lines", "POST", "/fdsnws/dataselect/1/query",
       "nodata=404\nXX ABC 00 BHN 2023-11-14T22:13:45.505 2023-11-14T22:15:50.25\n"
       "XX ABC -- BHN 2023-11-14T22:13:45.505 2023-11-14T22:15:50.25\n",
       {"00.BHN", ".BHN"}, kWindowBegin, kWindowEnd},
  };
  // Each case must answer 200 with the miniSEED content type. Its records, read back by libmseed,
  // must hold exactly the served samples of the listed streams between begin and end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = Http(service_->port(), c.method, c.target, c.body);
    // ASSERT stops at the first failing case, because comparing records of a non-200 body would
    // only add noise.
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 2000);
    EXPECT_NE(answer.head.find("application/vnd.fdsn.mseed"), std::string::npos) << answer.head;
    EXPECT_EQ(CompareRecords(answer.body, Served(archive_->served(), c.begin, c.end, c.streams)), "");
  }
}

// Covers empty and refused answers. A 204, or a 404 asked for with nodata=404, has an empty body
// or the FDSN text. Refusals name their cause, such as unknown parameters or an unreadable time.
// The service's version and WADL documents are also checked.
TEST_P(Fdsnws, NoDataAndRefusalsInTheFdsnForm) {
  const struct {
    const char* name;
    std::string method, target, body;
    int status;
    std::string says;
  } cases[] = {
      {"no data: 204 without a body", "GET", std::string(kQuery) + "sta=ABC&start=2001-01-01&end=2001-01-02", "", 204, ""},
      {"another network", "GET", std::string(kQuery) + "net=GE&" + kWindow, "", 204, ""},
      {"no data asked as 404", "GET", std::string(kQuery) + "cha=LHZ&nodata=404&" + kWindow, "", 404,
       "Error 404: Not Found\n\nNo data matches the selection\n"},
      {"inside the gap", "GET", std::string(kQuery) + "start=2023-11-14T22:14:51&end=2023-11-14T22:14:56", "", 204, ""},
      {"unknown parameters named", "GET", std::string(kQuery) + "sta=ABC&foo=1&bar=2&" + kWindow, "", 400,
       "Error 400: Bad Request\n\nunknown parameters: foo, bar\n"},
      {"unreadable time", "GET", std::string(kQuery) + "start=yesterday", "", 400, "cannot read start=yesterday"},
      {"POST line without times", "POST", "/fdsnws/dataselect/1/query", "XX ABC 00 BHZ\n", 400,
       "a selection line needs NET STA LOC CHA START END"},
      {"availability parameter on dataselect", "GET", std::string(kQuery) + "mergegaps=1", "", 400,
       "unknown parameter: mergegaps"},
      {"no such service", "GET", "/fdsnws/event/1/query", "", 404, "Error 404: Not Found"},
      {"no such resource", "GET", "/fdsnws/dataselect/1/queryauth", "", 404, "Error 404: Not Found"},
      {"DELETE", "DELETE", std::string(kQuery), "", 405, "Error 405"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = Http(service_->port(), c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.says.empty()) {
      EXPECT_EQ(answer.body, "");
    } else {
      EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    }
    if (c.status >= 400) {
      for (const char* part : {"Usage details are available from http://127.0.0.1/fdsnws/", "\n\nRequest:\n",
                               "\n\nRequest Submitted:\n20", "\n\nService version:\n1."})
        EXPECT_NE(answer.body.find(part), std::string::npos) << part << " in " << answer.body;
    }
  }
  // The plain version documents: 1.1.0 for dataselect and 1.0.0 for availability, each followed by
  // a newline.
  EXPECT_EQ(Http(service_->port(), "GET", "/fdsnws/dataselect/1/version").body, "1.1.0\n");
  EXPECT_EQ(Http(service_->port(), "GET", "/fdsnws/availability/1/version").body, "1.0.0\n");
  // Both WADL documents must declare a starttime parameter.
  for (const char* wadl : {"/fdsnws/dataselect/1/application.wadl", "/fdsnws/availability/1/application.wadl"}) {
    const HttpAnswer answer = Http(service_->port(), "GET", wadl);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("<param name=\"starttime\""), std::string::npos) << answer.body;
  }
}

TEST_P(Fdsnws, LimitsAndTheNetworkOfTheStationsGroup) {
  // A request over the sample limit, and a POST body over the body limit:
  // 413.
  fdsnws::ServiceSettings small;
  // 10000 samples is below what the full window holds. One stream alone covers about 118 s of data
  // (124.745 s minus the 7 s gap) at 100 samples a second, and all four streams together far
  // exceed the limit. Ten seconds of one stream (1001 samples, both ends included) stays under it.
  small.max_samples = 10000;
  small.max_body_bytes = 100;
  auto limited = Start(small);
  ASSERT_NE(limited, nullptr);
  const HttpAnswer over = Http(limited->port(), "GET", std::string(kQuery) + "sta=ABC&" + kWindow);
  EXPECT_EQ(over.status, 413) << over.body;
  EXPECT_NE(over.body.find("Error 413: Request Entity Too Large"), std::string::npos) << over.body;
  EXPECT_EQ(Http(limited->port(), "GET", std::string(kQuery) + "cha=BHZ&loc=00&start=2023-11-14T22:13:20&end=2023-11-14T22:13:30")
                .status,
            200);
  // 200 bytes against max_body_bytes = 100 gives 413, whatever the body says.
  EXPECT_EQ(Http(limited->port(), "POST", "/fdsnws/dataselect/1/query", std::string(200, ' ')).status, 413);

  // The station's group in the INI file names the network.
  std::ofstream(archive_->dir().File("net.ini")) << "[GROUP4]\nSTATION=ABC\nNETWORK=GE\n";
  // Settings are built by hand here instead of with Start, because Start would replace the ini=
  // file with none.ini.
  fdsnws::ServiceSettings settings;
  for (const std::string& argument : archive_->SettingsArguments()) settings.archive.TakeArgument(argument);
  settings.archive.TakeArgument("ini=" + archive_->dir().File("net.ini"));
  settings.archive.FillFromIniFiles();
  settings.port = 0;
  fdsnws::FdsnService named(settings);
  std::string error;
  ASSERT_TRUE(named.Start(&error)) << error;
  // With the group in place, ABC is known only under GE, so the former network XX finds nothing
  // and answers 204.
  EXPECT_EQ(Http(named.port(), "GET", std::string(kQuery) + "net=XX&" + kWindow).status, 204);
  const HttpAnswer ge = Http(named.port(), "GET", std::string(kQuery) + "net=GE&cha=BHZ&loc=00&" + kWindow);
  ASSERT_EQ(ge.status, 200);
  MSRecord* msr = nullptr;
  // Parses only the header (dataflag 0) of a record taken from the first 512 bytes, which is
  // enough to read the network code the service wrote.
  std::string record = ge.body.substr(0, 512);
  ASSERT_EQ(msr_parse(record.data(), record.size(), &msr, 0, 0, 0), MS_NOERROR);
  EXPECT_STREQ(msr->network, "GE");
  msr_free(&msr);
}

TEST_P(Fdsnws, AvailabilityInEachFormatFromTheRows) {
  // Times taken from the logged rows: data from 22:13:20 (the logged start) to 22:14:50, a 7 s gap
  // to 22:14:57, then data to 22:16:40 (start + 200 s).
  const std::string base = "/fdsnws/availability/1/";
  const std::string span1 = "2023-11-14T22:13:20.000000Z";
  const std::string gap_begin = "2023-11-14T22:14:50.000000Z";
  const std::string gap_end = "2023-11-14T22:14:57.000000Z";
  const std::string last = "2023-11-14T22:16:40.000000Z";
  const struct {
    std::string target;
    std::vector<std::string> lines;
  } cases[] = {
      {base + "query?sta=ABC&loc=00&cha=BHZ",
       {"#Network Station Location Channel Quality SampleRate Earliest Latest",
        "XX ABC 00 BHZ D 100 " + span1 + " " + gap_begin, "XX ABC 00 BHZ D 100 " + gap_end + " " + last}},
      {base + "query?loc=--&cha=BHN&mergegaps=10&merge=samplerate",
       {"#Network Station Location Channel Quality Earliest Latest", "XX ABC -- BHN D " + span1 + " " + last}},
      {base + "extent?cha=BHZ&format=geocsv",
       {"Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest|TimeSpans|Restriction",
        "XX|ABC||BHZ|D|100|" + span1 + "|" + last + "|2|OPEN", "XX|ABC|00|BHZ|D|100|" + span1 + "|" + last + "|2|OPEN"}},
      {base + "query?cha=BHZ&loc=00&format=json&start=2023-11-14T22:14:00",
       {"\"channel\":\"BHZ\",\"quality\":\"D\",\"samplerate\":100,\"timespans\":[[\"2023-11-14T22:14:00.000000Z\",\"" +
        gap_begin + "\"],[\"" + gap_end + "\",\"" + last + "\"]]}]}"}},
      {base + "query?cha=BHZ&loc=00&format=request", {"XX ABC 00 BHZ " + span1 + " " + gap_begin}},
  };
  // Each expected line only has to appear somewhere in the body, so order and any other lines are
  // not checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpAnswer answer = Http(service_->port(), "GET", c.target);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Case by case: the plain query lists both spans around the gap. mergegaps=10 bridges the 7 s
    // gap into one span, and merge=samplerate drops the SampleRate column. The geocsv extent shows
    // the blank location as an empty field and a TimeSpans count of 2. JSON clips the first span
    // to the requested start, 22:14:00. The request format prints spans as POST selection lines.
    for (const std::string& line : c.lines) EXPECT_NE(answer.body.find(line), std::string::npos) << answer.body;
  }
  // net=GE matches nothing on this archive, so the answer is 204 by default and 404 when
  // nodata=404 asks for that. mergegaps on extent is refused with 400.
  EXPECT_EQ(Http(service_->port(), "GET", base + "extent?net=GE").status, 204);
  EXPECT_EQ(Http(service_->port(), "GET", base + "extent?net=GE&nodata=404").status, 404);
  EXPECT_EQ(Http(service_->port(), "GET", base + "extent?mergegaps=3").status, 400);
}

// The records a seisplotjs client printed, one line each (lines starting
// with '#' say other things).
std::vector<Record> ClientRecords(const std::string& output) {
  // Each data line is read as NAME START_MICROS RATE followed by sample values, separated by
  // whitespace. Lines starting with '#' carry status reports, such as the "#post" and "#error"
  // lines the Chromium page prints, and are skipped.
  std::vector<Record> records;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Record record;
    // If a field fails to parse, the stream stops, the remaining fields keep their defaults, and
    // no values are read. Compare then rejects the record by its name or start.
    fields >> record.name >> record.start_micros >> record.sample_rate;
    double value;
    while (fields >> value) record.values.push_back(static_cast<float>(value));
    records.push_back(std::move(record));
  }
  return records;
}

// seisplotjs, from the npm registry (testing/fdsn_client), forms its own
// dataselect query, fetches it from the service and parses the records with
// its own miniSEED parser.
TEST_P(Fdsnws, SeisplotjsFetchesTheArchivedSamples) {
  // Both skips and the install check happen before any client runs. A missing node is a skip; a
  // missing seisplotjs is a failure, since the test can then not prove anything.
  if (testkit::RunProcess({"/bin/sh", "-c", "command -v node"}).exit_status != 0)
    GTEST_SKIP() << "node is not installed: the seisplotjs client is not run";
  const std::string client = std::string(SELVADUR_SOURCE_DIR) + "/testing/fdsn_client";
  ASSERT_TRUE(std::filesystem::exists(client + "/node_modules/seisplotjs"))
      << "seisplotjs is not installed: run npm ci in " << client << " (./dev test does)";
  // One exact channel, and a wildcard over the blank location that must return BHZ and BHN.
  const struct {
    const char* location;
    const char* channel;
    std::vector<std::string> streams;
  } cases[] = {{"00", "BHZ", {"00.BHZ"}}, {"--", "BH?", {".BHZ", ".BHN"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const testkit::ProcessResult result =
        testkit::RunProcess({"/usr/bin/env", "node", client + "/fetch.mjs", std::to_string(service_->port()), "XX",
                             "ABC", c.location, c.channel, "2023-11-14T22:13:45.505Z", "2023-11-14T22:15:50.250Z"});
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const std::vector<Record> records = ClientRecords(result.output);
    ASSERT_FALSE(records.empty());
    // The same selection sent by the test itself, with '?' percent-encoded as %3F. Checking it
    // with libmseed as well as the client's output shows whether a mismatch comes from the
    // service's bytes or from the client's side.
    const HttpAnswer same = Http(service_->port(), "GET", std::string(kQuery) + "net=XX&sta=ABC&loc=" + c.location +
                                                             "&cha=" + (c.channel == std::string("BH?") ? "BH%3F" : c.channel) + "&" + kWindow);
    EXPECT_EQ(CompareRecords(same.body, Served(archive_->served(), kWindowBegin, kWindowEnd, c.streams)), "") << "libmseed";
    EXPECT_EQ(Compare(records, Served(archive_->served(), kWindowBegin, kWindowEnd, c.streams)), "")
        << result.output.substr(0, 300);
  }
}

// seisplotjs in a page of real headless Chromium, the page served from
// another origin than the service: the samples come only if the service's
// answers allow a page of any origin to read them. The page also sends a
// POST with a header of its own (the browser asks with OPTIONS first), a
// HEAD and a refused query, whose error it must be able to read.
TEST_P(Fdsnws, SeisplotjsInChromiumLoadsTheArchivedSamplesCrossOrigin) {
  // Skips rather than fails when node or /usr/bin/chromium is absent. A missing puppeteer-core is
  // a failure, as with seisplotjs.
  if (testkit::RunProcess({"/bin/sh", "-c", "command -v node"}).exit_status != 0)
    GTEST_SKIP() << "node is not installed: the page in Chromium is not tried";
  if (!std::filesystem::exists("/usr/bin/chromium"))
    GTEST_SKIP() << "/usr/bin/chromium is not installed: the page in Chromium is not tried";
  const std::string client = std::string(SELVADUR_SOURCE_DIR) + "/testing/fdsn_client";
  ASSERT_TRUE(std::filesystem::exists(client + "/node_modules/puppeteer-core"))
      << "puppeteer-core is not installed: run npm ci in " << client << " (./dev test does)";
  const testkit::ProcessResult result =
      testkit::RunProcess({"/usr/bin/env", "node", client + "/browser.mjs", std::to_string(service_->port()), "XX", "ABC",
                           "--", "BH?", "2023-11-14T22:13:45.505Z", "2023-11-14T22:15:50.250Z"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::vector<Record> records = ClientRecords(result.output);
  ASSERT_FALSE(records.empty()) << result.output.substr(0, 2000);
  // The samples the page printed must match the served samples exactly, which can only happen if
  // the browser let the page read the cross-origin answers.
  EXPECT_EQ(Compare(records, Served(archive_->served(), kWindowBegin, kWindowEnd, {".BHZ", ".BHN"})), "")
      << result.output.substr(0, 300);
  // The test sends the page's POST selection itself to learn the expected body length. The page's
  // "#post 200 N" line must report the same N bytes.
  const HttpAnswer post = Http(service_->port(), "POST", "/fdsnws/dataselect/1/query",
                               "XX ABC -- BH? 2023-11-14T22:13:45.505Z 2023-11-14T22:15:50.250Z\n");
  ASSERT_EQ(post.status, 200);
  // The page reports each extra exchange on a '#' line: the POST with its status and size, the
  // HEAD, and the refused query with the error text it could read. On failure the last 600
  // characters of the output are shown.
  for (const std::string& line : {"#post 200 " + std::to_string(post.body.size()), std::string("#head 200"),
                                  std::string("#error 400 Error 400: Bad Request")})
    EXPECT_NE(result.output.find(line + "\n"), std::string::npos) << line << " in\n" << result.output.substr(result.output.size() > 600 ? result.output.size() - 600 : 0);
}

// A service on the catalogue of `catalogue` and the files under `data`.
fdsnws::ServiceSettings SettingsFor(testkit::CatalogueFixture& catalogue, const std::string& data) {
  // Arguments are taken in the order given, then INI files are read. The ini= file is none.ini in
  // the catalogue's directory, and port 0 lets the service pick its own port.
  fdsnws::ServiceSettings settings;
  settings.archive.TakeArgument("odbc=" + catalogue.dsn());
  settings.archive.TakeArgument("user=" + catalogue.user());
  settings.archive.TakeArgument("password=" + catalogue.password());
  settings.archive.TakeArgument("data=" + data);
  settings.archive.TakeArgument("ini=" + catalogue.dir().File("none.ini"));
  settings.archive.FillFromIniFiles();
  settings.port = 0;
  return settings;
}

// One row of 4,000,000 samples (16 MB, more than the sockets buffer) of
// ABC.00.BHZ in DATA/ABC/big, from 2023-11-14T22:13:20.
bool ArchiveOneLongStream(testkit::CatalogueFixture& catalogue, const std::string& data) {
  // 4,000,000 floats of 4 bytes each make 16,000,000 bytes. At 100 samples a second they span
  // 40,000 s, from 22:13:20 to 2023-11-15T09:20:00.
  constexpr int kSamples = 4000000;
  std::filesystem::create_directories(data + "/ABC");
  std::vector<float> samples(kSamples);
  // Values cycle through 0.5, 1.5, …, 999.5. None of them is a whole number, so each sample has a
  // fraction.
  for (int i = 0; i < kSamples; ++i) samples[i] = static_cast<float>(i % 1000) + 0.5f;
  // Writes the raw floats in host byte order with no header.
  std::ofstream(data + "/ABC/big", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  CatalogueSettings db_settings;
  catalogue.Configure(db_settings);
  CatalogueDb db(db_settings);
  if (!db.Connect()) return false;
  // The row begins at 1700000000 (22:13:20) with a length of kSamples / 100 = 40000 s.
  const bool inserted = db.InsertSegment({.station = "ABC",
                                          .channel = "BHZ",
                                          .location = "00",
                                          .file_name = "big",
                                          .begin = 1700000000.0,
                                          .length = kSamples / 100.0,
                                          .sample_rate = 100.0,
                                          .calib = 1.0,
                                          .calper = 1.0}) == CatalogueStatus::kOk;
  // Disconnects whether or not the insert succeeded. The result is true only when Connect
  // succeeded and the insert returned kOk.
  db.Disconnect();
  return inserted;
}

// A client that goes away in the middle of a long answer frees the only
// worker, and the answer's files and buffers go with it.
TEST(FdsnwsStreaming, AClientThatGoesAwayFreesItsWorker) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kSqlite);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  const std::string data = catalogue.dir().File("data");
  ASSERT_TRUE(ArchiveOneLongStream(catalogue, data));

  fdsnws::ServiceSettings settings = SettingsFor(catalogue, data);
  // With one worker, answering the next request proves that the broken answer gave its worker
  // back.
  settings.threads = 1;
  fdsnws::FdsnService service(settings);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  // The worker's catalogue connection is made by its first query.
  ASSERT_EQ(Http(service.port(), "GET", "/fdsnws/availability/1/extent").status, 200);
  const int handles = testkit::OpenHandleCount();

  const int fd = testkit::ConnectLoopback(service.port());
  ASSERT_GE(fd, 0);
  // The window 2023-11-14 to 2023-11-16 covers the whole 40,000 s row, so the answer is far larger
  // than one read can take.
  const std::string request = HttpRequestText("GET", std::string(kQuery) + "sta=ABC&start=2023-11-14&end=2023-11-16", "");
  testkit::SendBytes(fd, request.data(), request.size());
  char buffer[8192];
  ASSERT_TRUE(testkit::PollReadable(fd, 20000));
  const long received = testkit::ReceiveBytes(fd, buffer, sizeof buffer);
  ASSERT_GT(received, 0);
  // The service's status line reads HTTP/1.1 even though the request used HTTP/1.0. Only the first
  // 12 bytes are compared.
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200") << std::string(buffer, static_cast<size_t>(received));
  // One dataselect answer is still in progress when the client drops.
  EXPECT_EQ(fdsnws::LiveDataselectAnswers(), 1);
  // The client leaves in the middle of the answer, while most of the 16 MB is still unsent.
  testkit::ResetSocketFd(fd);

  // The one worker answers the next client.
  EXPECT_EQ(Http(service.port(), "GET", "/fdsnws/dataselect/1/version").body, "1.1.0\n");
  // Waits up to 500 × 10 ms = 5 s for the live answer count to reach 0 and the open handles to
  // fall back to the baseline.
  for (int wait = 0; wait < 500 && (fdsnws::LiveDataselectAnswers() != 0 || testkit::OpenHandleCount() > handles);
       ++wait)
    testkit::SleepMilliseconds(10);
  EXPECT_EQ(fdsnws::LiveDataselectAnswers(), 0);
  // No handle left behind; the service may meanwhile have closed one of its
  // own (an idle connection of the first request).
  EXPECT_LE(testkit::OpenHandleCount(), handles);
}

// Rows the row check refuses are named on standard error and left out of
// every answer: a row whose CPATH leads out of the station's directory
// serves none of that file, and a row whose file is too short none either.
TEST(FdsnwsRows, BadRowsAreNamedAndLeftOut) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kSqlite);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  const std::string data = catalogue.dir().File("data");
  std::filesystem::create_directories(data + "/ABC");
  // Writes `count` floats base, base + 1, … as raw bytes.
  auto write_floats = [](const std::string& path, int count, float base) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = base + static_cast<float>(i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  };
  // The good file holds the 100 samples its 1 s row needs. The short file holds 50 of the 100 its
  // row claims. The secret file sits outside the station's ABC directory.
  write_floats(data + "/ABC/good", 100, 0.5f);
  write_floats(data + "/ABC/short", 50, 1000.5f);
  write_floats(data + "/secret", 100, 7000.5f);
  CatalogueSettings db_settings;
  catalogue.Configure(db_settings);
  CatalogueDb db(db_settings);
  ASSERT_TRUE(db.Connect());
  // 22:13:20 good, 22:13:30 out of the directory, 22:13:40 too short.
  const std::pair<const char*, double> rows[] = {
      {"good", 1700000000.0}, {"../secret", 1700000010.0}, {"short", 1700000020.0}};
  for (const auto& [file_name, begin] : rows) {
    ASSERT_EQ(db.InsertSegment({.station = "ABC",
                                .channel = "BHZ",
                                .location = "00",
                                .file_name = file_name,
                                .begin = begin,
                                .length = 1.0,
                                .sample_rate = 100.0,
                                .calib = 1.0,
                                .calper = 1.0}),
              CatalogueStatus::kOk);
  }
  db.Disconnect();

  fdsnws::FdsnService service(SettingsFor(catalogue, data));
  // Its workers' catalogue connections refuse changes (the catalogue tests
  // show the database refusing them on such a connection).
  EXPECT_TRUE(service.settings().archive.catalogue.read_only);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  // Stderr is captured only around the requests, so only messages they cause are checked.
  testing::internal::CaptureStderr();
  // Every request meets the bad rows; they are named on the first only.
  HttpAnswer answer;
  HttpAnswer spans;
  // Two rounds make each bad row come up twice. The loop below then requires each message to
  // appear once in the captured output. The answers kept for checking are those of the second
  // round.
  for (int round = 0; round < 2; ++round) {
    answer = Http(service.port(), "GET", std::string(kQuery) + "sta=ABC&start=2023-11-14T22:00:00&end=2023-11-14T23:00:00", "");
    spans = Http(service.port(), "GET", "/fdsnws/availability/1/query?sta=ABC&format=request");
  }
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 2000);
  std::string problem;
  const std::vector<Record> records = ReadWithLibmseed(answer.body, &problem);
  EXPECT_EQ(problem, "");
  std::vector<float> values;
  for (const Record& record : records) {
    // Every record must start within second 1700000000, the good row's second, so no sample from
    // the other two rows leaks in.
    EXPECT_EQ(record.start_micros / 1000000, 1700000000) << record.start_micros;
    values.insert(values.end(), record.values.begin(), record.values.end());
  }
  // Exactly the good file's 100 samples, 0.5 to 99.5, in order.
  ASSERT_EQ(values.size(), 100u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 0.5f + static_cast<float>(i)) << i;
  ASSERT_EQ(spans.status, 200) << spans.body;
  // The availability answer lists the good row's start, 22:13:20, but not the starts of the bad
  // rows, 22:13:30 and 22:13:40.
  EXPECT_NE(spans.body.find("2023-11-14T22:13:20"), std::string::npos) << spans.body;
  EXPECT_EQ(spans.body.find("2023-11-14T22:13:30"), std::string::npos) << spans.body;
  EXPECT_EQ(spans.body.find("2023-11-14T22:13:40"), std::string::npos) << spans.body;
  for (const char* line : {"selvadur-fdsnws: bad row NINDEX 2 (ABC.00.BHZ): ", "selvadur-fdsnws: bad row NINDEX 3 (ABC.00.BHZ): "}) {
    // Searching again from first + 1 finds any second copy of the same message.
    const size_t first = messages.find(line);
    EXPECT_NE(first, std::string::npos) << messages;
    EXPECT_EQ(messages.find(line, first + 1), std::string::npos) << "named twice:\n" << messages;
  }
}

// No request ends the service, and every answer may be read by a page of
// another origin: preflights are answered, HEAD wherever GET is.
TEST_P(Fdsnws, EveryTargetAndMethodIsAnsweredWithCors) {
  // Used below for HEAD, OPTIONS and a refused POST; its Allow header leaves POST out.
  const std::string version = "/fdsnws/dataselect/1/version";
  const struct {
    const char* name;
    std::string method, target, headers;
    int status;
    std::vector<std::string> header_lines;
    bool fdsn_error;
  } cases[] = {
      {"the base URL", "GET", "/", "", 404, {}, true},
      {"HEAD of the base URL", "HEAD", "/", "", 404, {}, false},
      {"OPTIONS of the server", "OPTIONS", "*", "", 204, {"Allow: GET, HEAD, POST, OPTIONS"}, false},
      {"GET of the server", "GET", "*", "", 404, {}, true},
      {"one letter", "GET", "/f", "", 404, {}, true},
      {"a service without its resource", "GET", "/fdsnws/dataselect/1", "", 404, {}, true},
      {"a service's empty resource", "GET", "/fdsnws/availability/1/", "", 404, {}, true},
      {"a preflight of a POST with a header of its own", "OPTIONS", "/fdsnws/dataselect/1/query",
       "Origin: http://127.0.0.1:1\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-trace\r\n",
       204,
       {"Access-Control-Allow-Methods: GET, HEAD, POST, OPTIONS", "Access-Control-Allow-Headers: x-trace",
        "Access-Control-Max-Age: 86400"},
       false},
      {"a preflight of the version", "OPTIONS", version, "", 204, {"Allow: GET, HEAD, OPTIONS"}, false},
      {"HEAD of the version", "HEAD", version, "", 200, {"Content-Type: text/plain"}, false},
      {"HEAD of the WADL", "HEAD", "/fdsnws/availability/1/application.wadl", "", 200, {}, false},
      {"HEAD of a dataselect query", "HEAD", std::string(kQuery) + "cha=BHZ&loc=00&" + kWindow, "", 200,
       {"Content-Type: application/vnd.fdsn.mseed"}, false},
      {"HEAD of an availability query", "HEAD", "/fdsnws/availability/1/extent?cha=BHZ", "", 200, {}, false},
      {"HEAD of a refused query", "HEAD", std::string(kQuery) + "cha=BHZ", "", 400, {}, false},
      {"POST to the version", "POST", version, "", 405, {"Allow: GET, HEAD, OPTIONS"}, true},
      {"PUT to a query", "PUT", std::string(kQuery) + kWindow, "", 405, {"Allow: GET, HEAD, POST, OPTIONS"}, true},
  };
  // Every answer must carry the any-origin header, including 404, 405 and preflight answers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = Http(service_->port(), c.method, c.target, "", c.headers);
    // No custom body is sent (empty string); only c.headers is added, for example the preflight's
    // Origin and Access-Control-Request lines.
    EXPECT_EQ(answer.status, c.status) << answer.head << "\n" << answer.body;
    EXPECT_TRUE(HasHeader(answer, "Access-Control-Allow-Origin: *")) << answer.head;
    for (const std::string& line : c.header_lines) EXPECT_TRUE(HasHeader(answer, line)) << line << " in\n" << answer.head;
    // HEAD answers, and any 204, must have an empty body. For HEAD, that means the status and
    // headers of a GET without its content.
    if (c.method == "HEAD" || c.status == 204) {
      EXPECT_EQ(answer.body, "");
    }
    // GET and other methods that fail with a body give the FDSN error text. HEAD of a refused
    // query stays empty.
    if (c.fdsn_error) {
      EXPECT_NE(answer.body.find("Error " + std::to_string(c.status) + ": "), std::string::npos) << answer.body;
      ExpectFdsnError(answer);
    }
  }
  // Still serving.
  EXPECT_EQ(Http(service_->port(), "GET", version).body, "1.1.0\n");
}

// What clients send: the FDSN parameters taken and the requests refused
// in the FDSN form.
TEST_P(Fdsnws, ParametersClientsSendAndRequestsRefused) {
  // Each 4xx case must name its reason right after the 400 heading, carry the FDSN error parts,
  // and contain no NUL byte, even when the request held one as %00.
  const struct {
    const char* name;
    std::string target;
    int status;
    std::string says;
  } cases[] = {
      {"dataselect without an end", std::string(kQuery) + "sta=ABC&start=2023-11-14", 400,
       "a dataselect request needs both a start and an end time"},
      {"dataselect without a start", std::string(kQuery) + "sta=ABC&end=2023-11-15", 400,
       "a dataselect request needs both a start and an end time"},
      {"a day February 2026 lacks", std::string(kQuery) + "start=2026-02-28&end=2026-02-30", 400,
       "cannot read end=2026-02-30"},
      {"a day November lacks", std::string(kQuery) + "start=2023-11-31&end=2023-12-02", 400,
       "cannot read start=2023-11-31"},
      {"29 February of a leap year", std::string(kQuery) + "start=2024-02-29&end=2024-03-01", 204, ""},
      {"a NUL alone", std::string(kQuery) + "sta=%00&" + kWindow, 400, "a parameter holds a NUL character"},
      {"a NUL inside", std::string(kQuery) + "sta=ABC%00XYZ&" + kWindow, 400, "a parameter holds a NUL character"},
      {"a NUL in a name", std::string(kQuery) + "st%00a=ABC&" + kWindow, 400, "a parameter holds a NUL character"},
      {"empty parameters", std::string(kQuery) + "&&sta=ABC&&cha=BHZ&loc=00&&" + kWindow + "&", 200, ""},
      {"minimumlength and longestonly", std::string(kQuery) + "cha=BHZ&loc=00&minimumlength=10&longestonly=true&" + kWindow,
       200, ""},
      {"a bad minimumlength", std::string(kQuery) + "minimumlength=-1&" + kWindow, 400,
       "minimumlength is a number of seconds, 0 or more"},
      {"a bad longestonly", std::string(kQuery) + "longestonly=yes&" + kWindow, 400, "longestonly is true or false"},
      {"extent by fewest spans", "/fdsnws/availability/1/extent?orderby=timespancount", 200, ""},
      {"extent by most spans", "/fdsnws/availability/1/extent?orderby=timespancount_desc", 200, ""},
      {"span count on a query", "/fdsnws/availability/1/query?orderby=timespancount", 400,
       "orderby is nslc_time_quality_samplerate"},
      {"an order no one offers", "/fdsnws/availability/1/extent?orderby=size", 400, "orderby is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = Http(service_->port(), "GET", c.target);
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 2000);
    if (c.status >= 400) {
      EXPECT_NE(answer.body.find("Error 400: Bad Request\n\n" + c.says), std::string::npos) << answer.body;
      ExpectFdsnError(answer);
      EXPECT_EQ(answer.body.find('\0'), std::string::npos);
    }
  }

  // The WADL names each parameter taken.
  const HttpAnswer wadl = Http(service_->port(), "GET", "/fdsnws/dataselect/1/application.wadl");
  // Each of these parameters must appear in the WADL as a param element.
  for (const char* name : {"minimumlength", "longestonly", "nodata", "quality"})
    EXPECT_NE(wadl.body.find("<param name=\"" + std::string(name) + "\""), std::string::npos) << name;

  // The traces: 90 s before the gap, 103 s after it. At least 95 s, or the
  // longest, is the one after the gap; at least 80 s both.
  const double after_gap = testkit::kLoggedStart + 97.0;
  const double last = testkit::kLoggedStart + 200.0;
  const std::string all = "cha=BHZ&loc=00&start=2023-11-14T22:13:20&end=2023-11-14T22:16:40";
  const struct {
    const char* parameters;
    double begin;
  } traces[] = {{"&minimumlength=95", after_gap}, {"&longestonly=true", after_gap}, {"&minimumlength=80", testkit::kLoggedStart}};
  // minimumlength=95 keeps only the 103 s trace. longestonly keeps the 103 s trace, the longer of
  // the two. minimumlength=80 keeps both, so the expected samples start at the logged start. 200 s
  // matches neither trace, giving 204.
  for (const auto& t : traces) {
    SCOPED_TRACE(t.parameters);
    const HttpAnswer answer = Http(service_->port(), "GET", std::string(kQuery) + all + t.parameters);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 2000);
    // Served includes the gap's time range, but no samples were served there, so the expected
    // streams hold only the kept traces.
    EXPECT_EQ(CompareRecords(answer.body, Served(archive_->served(), t.begin, last, {"00.BHZ"})), "");
  }
  EXPECT_EQ(Http(service_->port(), "GET", std::string(kQuery) + all + "&minimumlength=200").status, 204);

  // A POST of more selection lines than a request may hold.
  std::string lines;
  // i runs from 0 to kMostSelectionLines inclusive, so the body holds one line more than a POST
  // may.
  for (size_t i = 0; i <= fdsnws::kMostSelectionLines; ++i) lines += "XX ABC 00 BHZ 2023-11-14T22:13:20 2023-11-14T22:13:21\n";
  const HttpAnswer many = Http(service_->port(), "POST", "/fdsnws/dataselect/1/query", lines);
  EXPECT_EQ(many.status, 413) << many.body.substr(0, 500);
  EXPECT_NE(many.body.find("a POST holds at most 1000 selection lines"), std::string::npos) << many.body.substr(0, 500);
  ExpectFdsnError(many);
}

// Connections: a client's share, the time a request may take to arrive,
// what libmicrohttpd would answer in its own form, 413 before "100
// Continue".
TEST_P(Fdsnws, ConnectionsAreBoundedPerClientAndInTime) {
  // The manual clock lets the test move time forward for the receive deadline without waiting.
  testkit::ManualClock clock;
  fdsnws::ServiceSettings settings;
  settings.connections_per_address = 3;
  settings.receive_seconds = 30.0;
  settings.clock = &clock;
  auto service = Start(settings);
  ASSERT_NE(service, nullptr);
  const int port = service->port();
  const std::string version = "/fdsnws/dataselect/1/version";

  // Limits the service answers itself, in the FDSN form.
  const struct {
    const char* name;
    std::string request;
    int status;
  } refused[] = {
      {"a target over 8 KiB", HttpRequestText("GET", std::string(kQuery) + "sta=" + std::string(9000, 'A'), ""), 414},
      {"headers over 16 KiB", HttpRequestText("GET", version, "", "X-Padding: " + std::string(20000, 'p') + "\r\n"), 431},
      {"a body announced too long, waiting for 100 Continue",
       "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000000\r\n"
       "Expect: 100-continue\r\n\r\n",
       413},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = HttpRaw(port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head << answer.body;
    EXPECT_EQ(answer.head.find("100 Continue"), std::string::npos) << answer.head;
    EXPECT_TRUE(HasHeader(answer, "Access-Control-Allow-Origin: *")) << answer.head;
    ExpectFdsnError(answer);
  }

  // Three connections held by one address: the fourth is refused, the
  // others' requests still answered once one goes.
  int held[3];
  // Three open connections fill this address's share of 3. No request is sent on them yet.
  for (int& fd : held) {
    fd = testkit::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
  }
  // The fourth connection gets no HTTP answer at all, so HttpRaw returns status 0.
  EXPECT_EQ(Http(port, "GET", version).status, 0) << "a fourth connection of one address is served";
  testkit::CloseSocketFd(held[2]);
  HttpAnswer after;
  // Closing one held connection frees a place. Retries every 10 ms for up to 1 s until a request
  // is served.
  for (int wait = 0; wait < 100 && after.status == 0; ++wait) {
    after = Http(port, "GET", version);
    if (after.status == 0) testkit::SleepMilliseconds(10);
  }
  EXPECT_EQ(after.status, 200);

  // A request trickling in a byte at a time is cut off 30 s after it began,
  // however recent its last byte; the idle connection beside it as well.
  const std::string start = "GET " + version + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  testkit::SendBytes(held[0], start.data(), start.size());
  // 29 manual seconds, with a fresh byte each second and a check after each. At 29 s the
  // connection must still be open.
  for (int second = 0; second < 29; ++second) {
    clock.Advance(1.0);
    testkit::SendBytes(held[0], "X", 1);
    service->CloseLateConnections();
  }
  // Nothing readable within 50 means the server has neither answered nor closed the connection.
  EXPECT_FALSE(testkit::PollReadable(held[0], 50)) << "closed before its time";
  // Moves the manual clock to 30.5 s after the request began, past receive_seconds = 30, so the
  // next check closes the connection even though a byte has just arrived.
  clock.Advance(1.5);
  testkit::SendBytes(held[0], "X", 1);
  service->CloseLateConnections();
  for (const int fd : {held[0], held[1]}) {
    char byte;
    // A closed connection reads as end of stream or an error, so a receive result of 0 or less
    // shows the service closed it. held[1], idle since it opened, is closed by the same check.
    ASSERT_TRUE(testkit::PollReadable(fd, 2000));
    EXPECT_LE(testkit::ReceiveBytes(fd, &byte, 1), 0) << "a late connection is still open";
    testkit::CloseSocketFd(fd);
  }
  // After the late connections are gone, the address is served again.
  EXPECT_EQ(Http(port, "GET", version).status, 200);
}

// A row whose file, or whose station's directory, is a symbolic link is
// refused as bad: nothing is read through it, wherever it leads.
TEST(FdsnwsRows, SymbolicLinksAreNotFollowed) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kSqlite);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  const std::string data = catalogue.dir().File("data");
  const std::string outside = catalogue.dir().File("outside");
  std::filesystem::create_directories(data + "/ABC");
  std::filesystem::create_directories(outside);
  // Writes 100 floats base, base + 1, … for a 1 s row at 100 samples a second.
  auto write_floats = [](const std::string& path, float base) {
    std::vector<float> samples(100);
    for (int i = 0; i < 100; ++i) samples[static_cast<size_t>(i)] = base + static_cast<float>(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), 400);
  };
  write_floats(data + "/ABC/good", 0.5f);
  write_floats(outside + "/secret", 7000.5f);
  // ABC/linked is a link to a file outside the data tree, and the station directory DEF is a link
  // to that outside directory. Both reach the same secret file.
  std::filesystem::create_symlink(outside + "/secret", data + "/ABC/linked");
  std::filesystem::create_directory_symlink(outside, data + "/DEF");
  CatalogueSettings db_settings;
  catalogue.Configure(db_settings);
  CatalogueDb db(db_settings);
  ASSERT_TRUE(db.Connect());
  const struct {
    const char* station;
    const char* file_name;
    double begin;
  } rows[] = {{"ABC", "good", 1700000000.0}, {"ABC", "linked", 1700000010.0}, {"DEF", "secret", 1700000000.0}};
  for (const auto& row : rows) {
    ASSERT_EQ(db.InsertSegment({.station = row.station,
                                .channel = "BHZ",
                                .location = "00",
                                .file_name = row.file_name,
                                .begin = row.begin,
                                .length = 1.0,
                                .sample_rate = 100.0,
                                .calib = 1.0,
                                .calper = 1.0}),
              CatalogueStatus::kOk);
  }
  db.Disconnect();
  fdsnws::FdsnService service(SettingsFor(catalogue, data));
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  testing::internal::CaptureStderr();
  const HttpAnswer answer =
      Http(service.port(), "GET", std::string(kQuery) + "start=2023-11-14T22:00:00&end=2023-11-14T23:00:00");
  const HttpAnswer spans = Http(service.port(), "GET", "/fdsnws/availability/1/query?format=request");
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 2000);
  std::string problem;
  std::vector<float> values;
  for (const Record& record : ReadWithLibmseed(answer.body, &problem)) {
    EXPECT_EQ(record.name, "XX.ABC.00.BHZ");
    values.insert(values.end(), record.values.begin(), record.values.end());
  }
  EXPECT_EQ(problem, "");
  ASSERT_EQ(values.size(), 100u);
  // Only the good file's data arrives: 100 values, starting at 0.5. A value of 7000.5 would mean
  // the secret file was read.
  EXPECT_EQ(values.front(), 0.5f);
  // Neither link row appears in availability, by station (DEF) or by start time (22:13:30).
  EXPECT_EQ(spans.body.find("DEF"), std::string::npos) << spans.body;
  EXPECT_EQ(spans.body.find("22:13:30"), std::string::npos) << spans.body;
  for (const char* line : {"bad row NINDEX 2 (ABC.00.BHZ): file linked or its station's directory is a symbolic link",
                           "bad row NINDEX 3 (DEF.00.BHZ): file secret or its station's directory is a symbolic link"})
    EXPECT_NE(messages.find(line), std::string::npos) << messages;
}

// A file that shrinks while it is sent breaks the answer off: the chunked
// answer is not closed, so no client takes what came for all there is.
TEST(FdsnwsStreaming, AFileThatShrinksWhileSentBreaksTheAnswer) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kSqlite);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  const std::string data = catalogue.dir().File("data");
  ASSERT_TRUE(ArchiveOneLongStream(catalogue, data));
  const std::string file = data + "/ABC/big";
  fdsnws::FdsnService service(SettingsFor(catalogue, data));
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;

  const int fd = testkit::ConnectLoopback(service.port());
  ASSERT_GE(fd, 0);
  // HTTP/1.1 with Connection: close allows the service to send chunked output, and ends the
  // connection after the answer so the read loop can stop.
  const std::string request = "GET " + std::string(kQuery) +
                              "sta=ABC&start=2023-11-14&end=2023-11-16 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  testkit::SendBytes(fd, request.data(), request.size());
  std::string all;
  char buffer[65536];
  ASSERT_TRUE(testkit::PollReadable(fd, 20000));
  long received = testkit::ReceiveBytes(fd, buffer, sizeof buffer);
  ASSERT_GT(received, 0);
  all.append(buffer, static_cast<size_t>(received));
  // 1,000,000 bytes hold 250,000 samples, 2500 s of the 40,000 s the row claims. The file is cut
  // while most of the answer is still unsent.
  std::filesystem::resize_file(file, 1000000);
  // Capture begins after the first read, so the break-off message caused by the shrink is
  // captured.
  testing::internal::CaptureStderr();
  while (testkit::PollReadable(fd, 20000) && (received = testkit::ReceiveBytes(fd, buffer, sizeof buffer)) > 0)
    all.append(buffer, static_cast<size_t>(received));
  testkit::CloseSocketFd(fd);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(all.rfind("HTTP/1.1 200", 0), 0u) << all.substr(0, 200);
  EXPECT_NE(all.find("Transfer-Encoding: chunked"), std::string::npos) << all.substr(0, 400);
  // A whole answer would be larger than the 16,000,000-byte file. Anything smaller shows the
  // answer was cut.
  EXPECT_LT(all.size(), 16000000u);
  // A chunked answer ends only with the zero-length chunk "0\r\n\r\n". Without it, a client can
  // tell the data is incomplete.
  EXPECT_FALSE(all.size() >= 5 && all.compare(all.size() - 5, 5, "0\r\n\r\n") == 0) << "the answer ends as if whole";
  EXPECT_NE(messages.find("answer broken off: bad row NINDEX 1 (ABC.00.BHZ)"), std::string::npos) << messages;
}

// A stream of whole numbers with a fraction among them: each trace of an
// answer comes in one encoding, FLOAT32 when a sample of it in the request
// is not whole, else Steim-2, so that libmseed joins its records into one
// trace with every sample exact.
TEST(FdsnwsEncoding, EachTraceOfAnAnswerHasOneEncoding) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kSqlite);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  const std::string data = catalogue.dir().File("data");
  std::filesystem::create_directories(data + "/ABC");
  // 3000 samples, one file; the row's length is 3000 / 100 = 30 s.
  constexpr int kSamples = 3000;  // 30 s at 100 sps from 22:13:20
  std::vector<float> samples(kSamples);
  // Whole numbers from -300 to 476, repeating with period 777.
  for (int i = 0; i < kSamples; ++i) samples[i] = static_cast<float>(i % 777 - 300);
  // Sample 2500 lies 25 s in, at 22:13:45. It is the only sample with a fraction.
  samples[2500] = 0.5f;
  std::ofstream(data + "/ABC/mixed", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  CatalogueSettings db_settings;
  catalogue.Configure(db_settings);
  CatalogueDb db(db_settings);
  ASSERT_TRUE(db.Connect());
  ASSERT_EQ(db.InsertSegment({.station = "ABC",
                              .channel = "BHZ",
                              .location = "00",
                              .file_name = "mixed",
                              .begin = 1700000000.0,
                              .length = kSamples / 100.0,
                              .sample_rate = 100.0,
                              .calib = 1.0,
                              .calper = 1.0}),
            CatalogueStatus::kOk);
  db.Disconnect();
  fdsnws::FdsnService service(SettingsFor(catalogue, data));
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  const struct {
    const char* end;
    size_t samples;  // the end is included
    // The single encoding every record of the answer must use: a libmseed data encoding code.
    int encoding;
  } cases[] = {
      {"2023-11-14T22:13:50", kSamples, DE_FLOAT32},  // the fraction at 22:13:45 in it
      {"2023-11-14T22:13:40", 2001, DE_STEIM2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    const HttpAnswer answer =
        Http(service.port(), "GET", std::string(kQuery) + "sta=ABC&start=2023-11-14T22:13:20&end=" + c.end);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 500);
    MSTraceGroup* group = mst_initgroup(nullptr);
    MSRecord* msr = nullptr;
    std::set<int> encodings;
    int refused = 0;
    // Each record is parsed with its samples decoded. Its encoding is noted and it is added to one
    // trace group.
    for (size_t at = 0; at < answer.body.size();) {
      std::string bytes = answer.body.substr(at);
      ASSERT_EQ(msr_parse(bytes.data(), bytes.size(), &msr, 0, 1, 0), MS_NOERROR) << "byte " << at;
      at += static_cast<size_t>(msr->reclen);
      encodings.insert(msr->encoding);
      // In this libmseed call, 0 turns off data quality matching and -1.0 keeps the default time
      // and rate tolerances. A null result means the record could not be added.
      if (mst_addmsrtogroup(group, msr, 0, -1.0, -1.0) == nullptr) ++refused;
    }
    msr_free(&msr);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(encodings, std::set<int>{c.encoding});
    // One trace means libmseed joined every record, with no break between encodings or times.
    ASSERT_EQ(group->numtraces, 1);
    const MSTrace* trace = group->traces;
    ASSERT_EQ(trace->numsamples, static_cast<int64_t>(c.samples));
    for (size_t i = 0; i < c.samples; ++i) {
      const float value = trace->sampletype == 'f' ? static_cast<float*>(trace->datasamples)[i]
                                                   : static_cast<float>(static_cast<int32_t*>(trace->datasamples)[i]);
      // Every joined sample must equal what was written to the file, with no rounding.
      ASSERT_EQ(value, samples[i]) << "sample " << i;
    }
    mst_freegroup(&group);
  }
}

// The program: its settings refused with exit status 2 and a reason, and a
// run that serves until SIGTERM and then ends with status 0.
TEST_P(Fdsnws, ProgramRefusesBadSettingsAndStopsOnSigterm) {
  // Each argument list is run alone through the program. It must exit with `status`, print `says`,
  // and never echo the password value, even when the argument name is misspelled.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  } cases[] = {
      {{"listen=localhost"}, 2, "listen= is HOST:PORT"},
      {{"listen=no.such.host:8080"}, 2, "listen= needs a numeric address"},
      {{"station=ABC"}, 2, "the requests' to give"},
      {{"threads=0"}, 2, "threads= is a number from 1 to 256"},
      {{"pasword=Zq9secret"}, 2, "unknown argument: pasword="},
      {{"odbc=no_such_source", "password=Zq9secret"}, 2, "cannot connect to database no_such_source"},
      // The same first line as every installed program's --help: name and version.
      {{"--help"}, 0, "selvadur-fdsnws " SELVADUR_VERSION "\nusage: selvadur-fdsnws"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = archive_->ToolArgv(SELVADUR_FDSNWS_BIN, c.arguments);
    std::string command;
    // Each argument is wrapped in single quotes so the shell passes it as one word.
    for (const std::string& a : argv) command += "'" + a + "' ";
    // 2>&1 merges stderr into the captured output, since the reasons are printed there.
    const testkit::ProcessResult result = testkit::RunProcess({"/bin/sh", "-c", command + "2>&1"});
    EXPECT_EQ(result.exit_status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Zq9secret"), std::string::npos) << result.output;
  }

  int port = 0;
  // Gets a free loopback port by listening on it, then closes it so the program can bind the same
  // port.
  const int probe = testkit::ListenLoopback(1, &port);
  ASSERT_GE(probe, 0);
  testkit::CloseSocketFd(probe);
  testkit::ChildProcess server(
      archive_->ToolArgv(SELVADUR_FDSNWS_BIN, {"listen=127.0.0.1:" + std::to_string(port), "ini=" + archive_->dir().File("none.ini")}));
  HttpAnswer answer;
  // Polls every 10 ms for up to 5 s until the program answers.
  for (int wait = 0; wait < 500 && answer.status == 0; ++wait) {
    answer = Http(port, "GET", "/fdsnws/availability/1/extent?sta=ABC");
    if (answer.status == 0) testkit::SleepMilliseconds(10);
  }
  EXPECT_EQ(answer.status, 200);
  // SIGTERM must lead to a normal stop: exit status 0 and a final "stopped" line after the
  // "serving" line that names the listening address.
  ASSERT_TRUE(server.Signal(SIGTERM));
  const testkit::ProcessResult stopped = server.Wait();
  EXPECT_EQ(stopped.exit_status, 0) << stopped.output;
  EXPECT_NE(stopped.output.find("selvadur-fdsnws: serving http://127.0.0.1:" + std::to_string(port) + "/fdsnws/"),
            std::string::npos)
      << stopped.output;
  EXPECT_NE(stopped.output.find("selvadur-fdsnws: stopped"), std::string::npos) << stopped.output;
}

// Runs every TEST_P of Fdsnws once for each catalogue backend in kBothBackends, each run named by
// BackendParamName.
INSTANTIATE_TEST_SUITE_P(Backends, Fdsnws, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
