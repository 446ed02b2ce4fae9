// The test data server as a program: the data it generates and writes, its
// options, and its side of the SeedLink dialogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testkit/test_server.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/testserver_data.h"

namespace {

// Epoch seconds of the first generated sample when no start is given; segment starts read back
// from records and samples files are checked against it, and the SeedLink time texts used below
// count from it (22,13,30 is 10 s after it, per the live test).
constexpr double kDataStart = 1700000000.0;
// How long a client waits for more bytes before it gives up, so a hung server fails a test instead
// of blocking it.
constexpr int kClientWaitMs = 10000;
// SeedLink 3 packets carry fixed 512-byte records, so ParseStream and ReadLive step through a
// stream in packets of header plus record, 520 bytes.
constexpr size_t kRecordSize = 512;
// "SL" and six hex digits of sequence, or "SLINFO" for an INFO packet, in front of each record.
constexpr size_t kPacketHeaderSize = 8;
// Byte offsets in the miniSEED 2 fixed header of the two-character location code and the
// three-character channel code.
constexpr size_t kLocationOffset = 13;
constexpr size_t kChannelOffset = 15;
// Offset of the big-endian 16-bit field that gives where the record's data frames begin.
constexpr size_t kDataOffsetField = 44;
// A Steim frame is 64 bytes: 16 big-endian 32-bit words, the first of which holds a 2-bit code for
// each of the 16.
constexpr size_t kFrameSize = 64;
constexpr int kWordsPerFrame = 16;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

// One stretch of samples of one stream, as the samples files hold it.
struct Segment {
  double start = 0.0;
  std::vector<int32_t> samples;
  bool operator==(const Segment& other) const {
    // Starts match within a microsecond, since one side comes from text in a samples file and the
    // other from record times; samples must match exactly.
    return std::fabs(start - other.start) < 1e-6 && samples == other.samples;
  }
};
using Streams = std::map<std::string, std::vector<Segment>>;  // "STA.LOC.CHAN"

// The samples of records, joined where records continue each other.
Streams UnpackRecords(const std::vector<std::string>& records) {
  // Keyed by "STA.LOC.CHAN", so a blank location gives "ABC..BHZ"; the map keeps keys sorted, not
  // in arrival order.
  Streams streams;
  for (const std::string& record : records) {
    // msr_unpack takes a writable buffer, so each record is unpacked from a copy.
    std::string copy = record;
    MSRecord* msr = nullptr;
    // The data flag 1 asks libmseed to decode the samples too; a record that fails is reported and
    // skipped, and the rest are still joined.
    if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, 1, 0) != MS_NOERROR) {
      ADD_FAILURE() << "record does not unpack";
      continue;
    }
    std::vector<Segment>& segments = streams[std::string(msr->station) + "." + msr->location + "." + msr->channel];
    // starttime counts HPTMODULUS ticks per second.
    double start = static_cast<double>(msr->starttime) / HPTMODULUS;
    double rate = msr_samprate(msr);
    if (segments.empty() ||
        std::fabs(segments.back().start + segments.back().samples.size() / rate - start) > 0.5 / rate)
      segments.push_back({start, {}});
    const auto* values = static_cast<const int32_t*>(msr->datasamples);
    // The decoded samples are read as 32-bit integers and appended to the last segment, which may
    // be the one just opened.
    segments.back().samples.insert(segments.back().samples.end(), values, values + msr->numsamples);
    msr_free(&msr);
  }
  return streams;
}

// Reads DIR/STA.LOC.CHAN.txt: segments of "<start> <count>" and samples.
std::vector<Segment> ReadSamplesFile(const std::string& path) {
  // A missing file fails the first read, so the result is empty rather than an error.
  std::ifstream in(path);
  std::vector<Segment> segments;
  Segment segment;
  size_t count = 0;
  // Each segment is a start, a count and then that many values; the same Segment is reused, its
  // samples resized to each count before they are read.
  while (in >> segment.start >> count) {
    segment.samples.resize(count);
    for (int32_t& value : segment.samples) in >> value;
    segments.push_back(segment);
  }
  return segments;
}

// Difference widths, in bits, that the Steim-2 frames of `record` use.
std::set<int> Steim2Widths(const std::string& record) {
  // Reads the record's bytes as unsigned so shifting them into words does not carry signs.
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  // Big-endian 32-bit word at a byte offset, the order Steim frames use.
  auto word = [&](size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           bytes[offset + 3];
  };
  // For code 2 and 3 words, the top two bits of the word itself tell how the remaining 30 bits
  // split: code 2 with 1, 2 or 3 gives one 30, two 15 or three 10-bit differences; code 3 with 0,
  // 1 or 2 gives five 6, six 5 or seven 4-bit differences.
  static const std::map<std::pair<uint32_t, uint32_t>, int> kWidthOf = {
      {{2, 1}, 30}, {{2, 2}, 15}, {{2, 3}, 10}, {{3, 0}, 6}, {{3, 1}, 5}, {{3, 2}, 4}};
  std::set<int> widths;
  // Data frames start where the header's data-offset field points and run to the end of a 512-byte
  // record.
  size_t data = (bytes[kDataOffsetField] << 8) | bytes[kDataOffsetField + 1];
  for (size_t frame = data; frame + kFrameSize <= kRecordSize; frame += kFrameSize) {
    uint32_t nibbles = word(frame);
    // Word 0 of each frame is the code word itself, so only words 1 to 15 are looked at.
    for (int w = 1; w < kWordsPerFrame; ++w) {
      // Word w's code sits at bits 2*(15-w): word 1 at bits 28–29, word 15 at bits 0–1.
      uint32_t nibble = (nibbles >> (2 * (kWordsPerFrame - 1 - w))) & 3;
      // Code 1 is four 8-bit differences; code 0 words, such as the first frame's forward and
      // reverse integration constants, carry no differences and are skipped with it.
      if (nibble == 1) widths.insert(8);
      if (nibble < 2) continue;
      auto found = kWidthOf.find({nibble, word(frame + 4 * w) >> 30});
      if (found != kWidthOf.end()) widths.insert(found->second);
    }
  }
  return widths;
}

// Returns `arguments` with `more` appended after it, so later options follow earlier ones on the
// command line.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Writes records and samples files from one run and checks they agree, for every signal, with two
// channels and two locations (one of them blank) and a 1.5 s gap at 4 s.
TEST(TestServerData, SamplesFilesHoldWhatTheRecordsCarry) {
  const char* signals[] = {"sine", "noise", "steps", "widths"};
  for (const char* signal : signals) {
    SCOPED_TRACE(signal);
    testkit::TempDir dir("selvadur-testserver");
    ASSERT_EQ(testkit::TestServer::Run({"--station", "ABC", "--channels", "BHZ,BHN", "--locations", "00,",
                                        "--seconds", "12", "--signal", signal, "--gap-at", "4", "--gap-seconds",
                                        "1.5", "--write-mseed", dir.File("a.mseed"), "--write-samples",
                                        dir.File("samples")}),
              0);
    // The names list mixes locations per channel; with "00," as locations the blank one gives
    // "ABC..BHZ".
    Streams streams = UnpackRecords(testkit::ReadRecords(dir.File("a.mseed")));
    const char* names[] = {"ABC.00.BHZ", "ABC..BHZ", "ABC.00.BHN", "ABC..BHN"};
    ASSERT_EQ(streams.size(), std::size(names));
    for (const char* name : names) {
      SCOPED_TRACE(name);
      std::vector<Segment> written = ReadSamplesFile(dir.File(std::string("samples/") + name + ".txt"));
      EXPECT_EQ(written, streams[name]);
      // The gap splits each stream in two: 4 s before it, 6.5 s after.
      ASSERT_EQ(written.size(), 2u);
      EXPECT_DOUBLE_EQ(written[0].start, kDataStart);
      // At the default 100 sps the gap runs from sample llround(4*100)=400 to llround(5.5*100)=550
      // of 1200, leaving 400 and 650 samples.
      EXPECT_EQ(written[0].samples.size(), 400u);
      EXPECT_DOUBLE_EQ(written[1].start, kDataStart + 5.5);
      EXPECT_EQ(written[1].samples.size(), 650u);
    }
    // Channels differ, so that a mixed-up stream shows.
    if (std::string(signal) != "widths") {
      EXPECT_NE(streams["ABC.00.BHZ"], streams["ABC..BHZ"]);
    }
  }
}

TEST(TestServerData, WidthsSignalUsesEveryDifferenceWidth) {
  std::set<int> widths;
  // 10 s at the default rate is 1000 samples; with runs of 14 over seven magnitudes a full cycle
  // is 98 samples, so every magnitude, and with it every width, shows up about ten times.
  for (const std::string& record : testkit::GenerateRecords({"--signal", "widths", "--seconds", "10"})) {
    std::set<int> in_record = Steim2Widths(record);
    widths.insert(in_record.begin(), in_record.end());
  }
  // The union over all records must hold all seven Steim-2 widths, no more and no fewer.
  EXPECT_EQ(widths, (std::set<int>{4, 5, 6, 8, 10, 15, 30}));
}

// Records read from a file are served and written back byte for byte, and the samples files made
// from that file match those made from the signal.
TEST(TestServerData, FileRecordsAreServedUnchanged) {
  testkit::TempDir dir("selvadur-testserver");
  const std::vector<std::string> data = {"--channels", "BHZ,BHE", "--seconds", "20", "--signal", "noise"};
  ASSERT_EQ(testkit::TestServer::Run(With(data, {"--write-mseed", dir.File("a.mseed"), "--write-samples",
                                                 dir.File("from_signal")})),
            0);
  ASSERT_EQ(testkit::TestServer::Run({"--file", dir.File("a.mseed"), "--write-mseed", dir.File("b.mseed"),
                                      "--write-samples", dir.File("from_file")}),
            0);
  EXPECT_EQ(testkit::ReadRecords(dir.File("b.mseed")), testkit::ReadRecords(dir.File("a.mseed")));
  // With no station or location given the streams are named TEST with a blank location.
  for (const char* name : {"TEST..BHZ.txt", "TEST..BHE.txt"}) {
    std::vector<Segment> from_file = ReadSamplesFile(dir.File(std::string("from_file/") + name));
    EXPECT_FALSE(from_file.empty()) << name;
    EXPECT_EQ(from_file, ReadSamplesFile(dir.File(std::string("from_signal/") + name))) << name;
  }
}

// Every encoding and record length packs with libmseed, which reads the
// records back with the same samples as the default Steim-2 ones.
TEST(TestServerData, EveryEncodingAndLengthPacksWithLibmseed) {
  testkit::TempDir dir("selvadur-testserver");
  // Small steps, so that int16 holds the samples.
  const std::vector<std::string> data = {"--channels", "BHZ", "--seconds", "30", "--signal", "noise"};
  ASSERT_EQ(testkit::TestServer::Run(With(data, {"--write-mseed", dir.File("steim2.mseed")})), 0);
  // The Steim-2 run with no gap holds one segment per stream, which every encoding is compared
  // with.
  const Streams expected = UnpackRecords(testkit::ReadRecords(dir.File("steim2.mseed")));
  struct Case {
    const char* encoding;
    int code;
  } cases[] = {{"steim1", DE_STEIM1}, {"steim2", DE_STEIM2}, {"int16", DE_INT16},
               {"int32", DE_INT32},   {"float32", DE_FLOAT32}, {"float64", DE_FLOAT64}};
  for (const auto& c : cases) {
    for (const int length : {512, 4096}) {
      SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(length));
      const std::string file = dir.File(std::string(c.encoding) + std::to_string(length) + ".mseed");
      ASSERT_EQ(testkit::TestServer::Run(With(data, {"--encoding", c.encoding, "--record-length",
                                                     std::to_string(length), "--write-mseed", file})),
                0);
      std::ifstream in(file, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The file must hold whole records of the asked length, or the loop below would cut the last
      // one short.
      ASSERT_EQ(content.size() % static_cast<size_t>(length), 0u);
      std::vector<int32_t> samples;
      for (size_t at = 0; at < content.size(); at += static_cast<size_t>(length)) {
        std::string record = content.substr(at, static_cast<size_t>(length));
        MSRecord* msr = nullptr;
        ASSERT_EQ(msr_unpack(record.data(), length, &msr, 1, 0), MS_NOERROR);
        EXPECT_EQ(msr->encoding, c.code);
        EXPECT_EQ(msr->reclen, length);
        // Integer encodings decode to 'i', float32 to 'f' and float64 to 'd'; floats are cast back
        // to int32, which is exact for these whole values.
        for (int64_t i = 0; i < msr->numsamples; ++i) {
          switch (msr->sampletype) {
            case 'i': samples.push_back(static_cast<const int32_t*>(msr->datasamples)[i]); break;
            case 'f': samples.push_back(static_cast<int32_t>(static_cast<const float*>(msr->datasamples)[i])); break;
            case 'd': samples.push_back(static_cast<int32_t>(static_cast<const double*>(msr->datasamples)[i])); break;
            default: ADD_FAILURE() << msr->sampletype;
          }
        }
        msr_free(&msr);
      }
      EXPECT_EQ(samples, expected.at("TEST..BHZ").at(0).samples);
    }
  }
}

// Each case holds one bad argument and must end the server with exit status 2: unknown option,
// unknown signal, zero rate, unknown protocol, missing value, negative stall, missing file,
// unknown encoding or refused record lengths.
TEST(TestServerOptions, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},          {"--signal", "square"},  {"--rate", "0"},         {"--protocol", "http"},
      {"--seconds"},        {"--stall-after", "-1"}, {"--file", "/nonexistent/x.mseed"},
      {"--encoding", "int24"}, {"--record-length", "500"}, {"--record-length", "8192"},
      {"--xfer-unknown=1"},  // only with --protocol xfer do others' options pass
  };
  for (const auto& arguments : cases) {
    // Traced by the first argument, which names each case.
    SCOPED_TRACE(arguments[0]);
    EXPECT_EQ(testkit::TestServer::Run(arguments), 2);
  }
}

// A bare SeedLink client.
class Client {
 public:
  // A failed connect is only recorded, so the test can assert on connected() and stop cleanly.
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends `command` and reads the reply: `lines` lines, or what comes
  // within a moment when 0 lines are expected.
  std::string Command(const std::string& command, int lines = 1) {
    std::string line = command + "\r\n";
    // MSG_NOSIGNAL keeps a server that has already closed from raising SIGPIPE in the test
    // process.
    send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    // Reads whole lines from pending_, filling it while no newline is there; bytes after the last
    // line stay in pending_ for the next call or ReadToClose. With 0 lines nothing is read, so any
    // reply to the command shows up later in the stream.
    for (int i = 0; i < lines; ++i) {
      size_t end;
      while ((end = pending_.find('\n')) == std::string::npos && Fill(kClientWaitMs)) {
      }
      // A line that does not come within kClientWaitMs ends the reply short.
      if (end == std::string::npos) break;
      reply += pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
    }
    return reply;
  }

  // Everything until the server closes.
  std::string ReadToClose() {
    // Fill fails on an orderly close, an error or kClientWaitMs of silence, so this also returns
    // on a server that stops sending without closing.
    while (Fill(kClientWaitMs)) {
    }
    std::string all = pending_;
    pending_.clear();
    return all;
  }

 private:
  bool Fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // Timeout or a poll error counts as no more data.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // recv returns 0 once the server has closed.
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// Two channels times two locations make four streams of station ABC in network XX, 10 s long.
const std::vector<std::string> kTwoLocations = {"--station", "ABC",     "--network", "XX", "--channels",
                                                "BHZ,BHN",   "--locations", "00,",   "--seconds", "10"};

// Each case runs its own server with --once and checks each command's exact reply; the number of
// lines to read is the newline count of the expected reply, so HELLO reads two.
TEST(TestServerSeedLink, AnswersCommands) {
  struct Step {
    const char* command;
    const char* reply;
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"greeting", {}, {{"HELLO", "SeedLink v3.1 (selvadur test server)\r\ntest\r\n"}}},
      {"stations",
       {},
       {{"STATION XYZ", "ERROR\r\n"},
        {"STATION ABC YY", "ERROR\r\n"},
        {"STATION ABC", "OK\r\n"},
        {"station abc xx", "OK\r\n"},
        {"STATION A?C", "OK\r\n"}}},
      {"selectors",
       {},
       {{"STATION ABC", "OK\r\n"},
        {"SELECT BHZ", "OK\r\n"},
        {"SELECT 00BHZ", "OK\r\n"},
        {"SELECT --BH?.D", "OK\r\n"},
        {"SELECT !BHN", "OK\r\n"},
        {"SELECT B", "ERROR\r\n"},
        {"SELECT BHZ.", "ERROR\r\n"}}},
      {"actions",
       {},
       {{"STATION ABC", "OK\r\n"},
        {"DATA", "OK\r\n"},
        {"DATA 00001F", "OK\r\n"},
        {"DATA 1F 2023,11,14,22,13,25", "OK\r\n"},
        {"FETCH", "OK\r\n"},
        {"TIME 2023,11,14,22,13,25", "OK\r\n"},
        {"TIME 2023,11,14,22,13,25 2023,11,14,22,13,30", "OK\r\n"},
        {"TIME yesterday", "ERROR\r\n"},
        {"DATA xyz", "ERROR\r\n"},
        {"INFO ID", "ERROR\r\n"}}},
      {"refusal on demand",
       {"--error-on", "select", "--error-on", "HELLO"},
       {{"HELLO", "ERROR\r\n"}, {"STATION ABC", "OK\r\n"}, {"SELECT BHZ", "ERROR\r\n"}, {"DATA", "OK\r\n"}}},
      {"END without a station", {}, {{"END", "ERROR\r\n"}}},
      // A server of SeedLink 3 alone knows no SLPROTO.
      {"SLPROTO on a SeedLink 3 server", {}, {{"SLPROTO 4.0", "ERROR\r\n"}, {"STATION ABC", "OK\r\n"}}},
      {"SeedLink 4",
       {"--seedlink-v4", "--error-on", "useragent"},
       {{"HELLO", "SeedLink v4.0 (selvadur test server) :: SLPROTO:4.0 SLPROTO:3.1\r\ntest\r\n"},
        {"SLPROTO 5.0", "ERROR UNSUPPORTED unsupported protocol version\r\n"},
        {"SLPROTO 4.0", "OK\r\n"},
        {"USERAGENT probe/1.0", "ERROR UNEXPECTED refused on request\r\n"},
        {"STATION ABC", "ERROR ARGUMENTS STATION needs NET_STA\r\n"},
        {"STATION XX_ABC", "OK\r\n"},
        {"SELECT", "ERROR ARGUMENTS empty SELECT is not allowed in v4\r\n"},
        {"SELECT 00_B_H_Z *_B_H_? --_B_H_N", "OK\r\n"},
        {"DATA ALL yesterday", "ERROR ARGUMENTS Error parsing start time\r\n"},
        {"DATA x1", "ERROR ARGUMENTS Invalid sequence number\r\n"},
        {"DATA ALL 2023-11-14T22:13:25Z 2023-11-14T22:13:30.5Z", "OK\r\n"},
        {"FOO", "ERROR UNSUPPORTED Unrecognized command: FOO\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // --once comes last, after the shared options and each case's own.
    testkit::TestServer server(With(kTwoLocations, With(c.options, {"--once"})));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    for (const Step& step : c.steps) {
      std::string expected = step.reply;
      int lines = static_cast<int>(std::count(expected.begin(), expected.end(), '\n'));
      EXPECT_EQ(client.Command(step.command, lines), expected) << step.command;
    }
  }
}

// Location and channel codes of the records in a SeedLink stream, and
// whether it ended with the end marker.
struct Streamed {
  // Codes in stream order, one per record; sequences line up with them by index.
  std::vector<std::string> codes;  // "LL.CCC", blank location empty
  std::vector<unsigned> sequences;
  bool end_marker = false;
};

// Walks whole 520-byte packets: "SL", six hex digits of sequence ("SL00001F" gives 31), then the
// record, whose location and channel are read from the fixed header. Whatever is left after the
// last whole packet must be nothing or exactly "END".
Streamed ParseStream(const std::string& stream) {
  Streamed s;
  size_t offset = 0;
  for (; offset + kPacketHeaderSize + kRecordSize <= stream.size(); offset += kPacketHeaderSize + kRecordSize) {
    EXPECT_EQ(stream.substr(offset, 2), "SL");
    s.sequences.push_back(static_cast<unsigned>(std::stoul(stream.substr(offset + 2, 6), nullptr, 16)));
    std::string record = stream.substr(offset + kPacketHeaderSize, kRecordSize);
    std::string location = record.substr(kLocationOffset, 2);
    // A blank location is two spaces in the header and is kept as empty, giving codes like ".BHZ".
    if (location == "  ") location.clear();
    s.codes.push_back(location + "." + record.substr(kChannelOffset, 3));
  }
  std::string rest = stream.substr(offset);
  s.end_marker = rest == "END";
  EXPECT_TRUE(rest.empty() || s.end_marker) << rest.size();
  return s;
}

// Checks which streams a dialogue selects, whether the end marker follows and that sequence
// numbers rise strictly through the stream.
TEST(TestServerSeedLink, StreamsWhatWasSelected) {
  struct Case {
    const char* name;
    std::vector<std::string> dialogue;  // commands before the stream starts
    std::set<std::string> codes;
    bool end_marker;
  };
  const Case cases[] = {
      {"one channel, any location", {"STATION ABC", "SELECT BHZ", "DATA", "END"}, {"00.BHZ", ".BHZ"}, false},
      {"location and channel", {"STATION ABC", "SELECT 00BHN", "DATA", "END"}, {"00.BHN"}, false},
      {"blank location", {"STATION ABC", "SELECT --BH?", "DATA", "END"}, {".BHZ", ".BHN"}, false},
      {"all but one", {"STATION ABC", "SELECT !00BHZ", "DATA", "END"}, {".BHZ", "00.BHN", ".BHN"}, false},
      {"selectors add up per station",
       {"STATION ABC", "SELECT BHZ", "DATA", "STATION ABC", "SELECT 00BHN", "DATA", "END"},
       {"00.BHZ", ".BHZ", "00.BHN"},
       false},
      {"window end sends the end marker",
       {"STATION ABC", "SELECT 00BHZ", "DATA", "TIME 2023,11,14,22,13,21 2023,11,14,22,13,25", "END"},
       {"00.BHZ"},
       true},
      {"FETCH sends the end marker", {"STATION ABC", "SELECT 00BHZ", "FETCH", "END"}, {"00.BHZ"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestServer server(With(kTwoLocations, {"--once"}));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // Each command before END waits for its one-line reply; END waits for none, as the data
    // follows it at once.
    for (const std::string& command : c.dialogue) client.Command(command, command == "END" ? 0 : 1);
    Streamed streamed = ParseStream(client.ReadToClose());
    ASSERT_FALSE(streamed.codes.empty());
    EXPECT_EQ(std::set<std::string>(streamed.codes.begin(), streamed.codes.end()), c.codes);
    EXPECT_EQ(streamed.end_marker, c.end_marker);
    // Strictly rising, so a packet sent twice or out of order shows.
    for (size_t i = 1; i < streamed.sequences.size(); ++i) EXPECT_GT(streamed.sequences[i], streamed.sequences[i - 1]);
  }
}

// Without STATION, an action command starts the stream at once; with
// --seedlink-silent-time, TIME after STATION does too, without a reply.
TEST(TestServerSeedLink, StreamsWithoutEndWhenAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> dialogue;
    unsigned first_sequence;
    bool end_marker;
  };
  const std::string window = "TIME 2023,11,14,22,13,22 2023,11,14,22,13,26";
  const Case cases[] = {
      {"uni-station DATA", {}, {"DATA"}, 0, false},
      {"uni-station DATA resumes after a sequence", {}, {"DATA 5"}, 6, false},
      {"uni-station TIME", {}, {window}, 0, true},
      {"silent TIME", {"--seedlink-silent-time"}, {"STATION ABC", "SELECT BHZ", "DATA", window}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestServer server(With(kTwoLocations, With(c.options, {"--once"})));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // Every command but the last must get "OK".
    for (size_t i = 0; i + 1 < c.dialogue.size(); ++i) EXPECT_EQ(client.Command(c.dialogue[i]), "OK\r\n");
    client.Command(c.dialogue.back(), 0);
    Streamed streamed = ParseStream(client.ReadToClose());
    ASSERT_FALSE(streamed.sequences.empty());
    EXPECT_EQ(streamed.end_marker, c.end_marker);
    // "DATA 5" resumes after sequence 5, so the first packet is 6; the first sequence is only
    // checked in the cases without an end marker.
    if (!c.end_marker) {
      EXPECT_EQ(streamed.sequences.front(), c.first_sequence);
    }
  }
}

// --seedlink-standard: TIME is the station's action command in place of
// DATA; after DATA it is ignored without a reply, and DATA streams only
// what enters the ring later (nothing of the records held).
TEST(TestServerSeedLink, StandardModeTakesTimeOnlyInPlaceOfData) {
  // Cases run against a server in --seedlink-standard mode, each with its own dialogue, expected
  // reply and streamed codes.
  struct Case {
    const char* name;
    std::vector<std::string> dialogue;  // each answered "OK" but the last before END
    std::string last_reply;             // what the last command before END gets
    std::set<std::string> codes;        // empty: nothing streamed
    bool end_marker;
  };
  const std::string window = "TIME 2023,11,14,22,13,22 2023,11,14,22,13,26";
  const Case cases[] = {
      {"TIME as action", {"STATION ABC", "SELECT 00BHZ", window}, "OK\r\n", {"00.BHZ"}, true},
      {"TIME as action, network given", {"STATION ABC XX", "SELECT --BHN", window}, "OK\r\n", {".BHN"}, true},
      {"TIME as action, two selectors", {"STATION ABC", "SELECT 00BHZ", "SELECT 00BHN", window}, "OK\r\n",
       {"00.BHZ", "00.BHN"}, true},
      {"TIME after DATA is ignored", {"STATION ABC", "SELECT 00BHZ", "DATA", window}, "", {}, false},
      {"DATA streams only what comes later", {"STATION ABC", "SELECT 00BHZ", "DATA"}, "OK\r\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestServer server(With(kTwoLocations, {"--seedlink-standard", "--once"}));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    for (size_t i = 0; i + 1 < c.dialogue.size(); ++i) EXPECT_EQ(client.Command(c.dialogue[i]), "OK\r\n");
    // A reply that should not come is not waited for; it would show in the stream.
    if (c.last_reply.empty()) {
      client.Command(c.dialogue.back(), 0);
    } else {
      EXPECT_EQ(client.Command(c.dialogue.back()), c.last_reply);
    }
    client.Command("END", 0);
    const std::string stream = client.ReadToClose();
    // With nothing to stream the whole read must be empty, and ParseStream is not run.
    if (c.codes.empty()) {
      EXPECT_EQ(stream, "");
      continue;
    }
    Streamed streamed = ParseStream(stream);
    EXPECT_EQ(std::set<std::string>(streamed.codes.begin(), streamed.codes.end()), c.codes);
    EXPECT_EQ(streamed.end_marker, c.end_marker);
  }
}

// The HELLO organisation text is the operator's; a late refusal comes
// before the answer to the next command.
TEST(TestServerSeedLink, OrganisationTextAndLateRefusal) {
  {
    testkit::TestServer server(With(kTwoLocations, {"--hello-organisation", "SLAC0123 lab", "--once"}));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // Two lines: the fixed identification, then the organisation text as given.
    EXPECT_EQ(client.Command("HELLO", 2), "SeedLink v3.1 (selvadur test server)\r\nSLAC0123 lab\r\n");
  }
  testkit::TestServer server(With(kTwoLocations, {"--late-error-on", "select", "--once"}));
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Command("STATION ABC"), "OK\r\n");
  // The refused SELECT gets no reply yet, so none is read here.
  client.Command("SELECT 00BHZ", 0);
  // The ERROR read after DATA is the refusal of SELECT, held back until the next command; an empty
  // line is then sent so the reply that follows it, "OK", can be read.
  EXPECT_EQ(client.Command("DATA"), "ERROR\r\n");
  EXPECT_EQ(client.Command("", 1), "OK\r\n");
}

// --sent-log: one line per packet, in the order sent, named by the
// packet's SeedLink header and timed by the monotonic clock.
TEST(TestServerSeedLink, SentLogNotesEveryPacket) {
  testkit::TempDir dir("selvadur-testserver");
  const std::string log = dir.File("sent.log");
  testkit::TestServer server(With(kTwoLocations, {"--once", "--slow", "1", "--sent-log", log}));
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  client.Command("DATA", 0);
  const std::string stream = client.ReadToClose();
  // The server has exited before the log is read, so the log is complete and every time in it lies
  // before the clock is read below.
  EXPECT_EQ(server.WaitForExit(), 0);
  Streamed streamed = ParseStream(stream);
  ASSERT_FALSE(streamed.sequences.empty());

  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long now_ns = static_cast<long long>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  std::ifstream in(log);
  std::string tag;
  long long sent_ns = 0, previous_ns = 0;
  size_t lines = 0;
  // ASSERT_LT stops a log with more lines than packets before it indexes past the sequences.
  while (in >> tag >> sent_ns) {
    ASSERT_LT(lines, streamed.sequences.size());
    // Room for "SL", six hex digits and the terminating NUL; uppercase hex as the packet headers
    // use.
    char expected[sizeof "SL000000"];
    std::snprintf(expected, sizeof expected, "SL%06X", streamed.sequences[lines]);
    EXPECT_EQ(tag, expected);
    // Times must not go backwards between lines.
    EXPECT_GE(sent_ns, previous_ns);
    EXPECT_LE(sent_ns, now_ns);
    previous_ns = sent_ns;
    ++lines;
  }
  EXPECT_EQ(lines, streamed.sequences.size());
}

// SeedLink 4 packets: each record whole behind its header, miniSEED 3
// records as format '3', INFO packets between them when asked, and "END"
// after the window.
TEST(TestServerSeedLink, SpeaksSeedLink4) {
  // A miniSEED 3 file is served, so the records reach the client in SeedLink 4 packets with INFO
  // packets between them.
  const std::string vector = SELVADUR_SOURCE_DIR "/decode/testdata/mseed3/steim2_100sps.mseed";
  testkit::TestServer server({"--file", vector, "--seedlink-v4", "--seedlink-v4-info", "--once"});
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  for (const char* command : {"SLPROTO 4.0", "STATION XX_ABC", "SELECT 00_B_H_Z",
                              "DATA ALL 2026-12-16T10:00:30Z 2026-12-16T10:00:40Z"})
    EXPECT_EQ(client.Command(command), "OK\r\n") << command;
  client.Command("END", 0);
  const std::string stream = client.ReadToClose();
  size_t at = 0;
  int data_packets = 0;
  int info_packets = 0;
  double last_start = 0.0;
  // A SeedLink 4 header is 17 bytes: "SE", format and subformat bytes, a 4-byte little-endian
  // payload length from byte 4, and the station id length at byte 16; the station id and then the
  // payload follow.
  while (at + 17 <= stream.size() && stream.compare(at, 2, "SE") == 0) {
    const auto* header = reinterpret_cast<const uint8_t*>(stream.data() + at);
    uint32_t length = 0;
    // Builds the payload length from bytes 7 down to 4, little-endian.
    for (int i = 3; i >= 0; --i) length = (length << 8) | header[4 + i];
    const size_t station_length = header[16];
    const std::string station = stream.substr(at + 17, station_length);
    const std::string payload = stream.substr(at + 17 + station_length, length);
    ASSERT_EQ(payload.size(), length);
    // Format '3' with subformat 'D' is a data packet holding a miniSEED 3 record; anything else
    // must be an INFO packet, 'J' with 'I'.
    if (header[2] == '3' && header[3] == 'D') {
      ++data_packets;
      EXPECT_EQ(station, "XX_ABC");
      EXPECT_EQ(payload.substr(0, 3), std::string("MS\x03", 3));
      // The length must equal the 40-byte fixed header, plus the identifier length at byte 33,
      // plus the data length whose low two bytes, little-endian, sit at bytes 36 and 37.
      EXPECT_EQ(static_cast<size_t>(length), 40u + static_cast<uint8_t>(payload[33]) +
                                                 static_cast<uint8_t>(payload[36]) +
                                                 (static_cast<uint8_t>(payload[37]) << 8));
      last_start = payload[14];  // the second of the record's start
    } else {
      EXPECT_EQ(std::string(1, static_cast<char>(header[2])) + static_cast<char>(header[3]), "JI");
      ++info_packets;
    }
    // Steps over header, station id and payload to the next packet.
    at += 17 + station_length + length;
  }
  // 10 s of 100 sps in records of some 420 samples each.
  EXPECT_GE(data_packets, 3);
  // --seedlink-v4-info gives one INFO packet per data packet.
  EXPECT_EQ(info_packets, data_packets);
  // The window ends at second 40, so no record may start at or after it.
  EXPECT_LT(last_start, 40.0);
  EXPECT_EQ(stream.substr(at), "END");
}

}  // namespace

// ---- Live data -------------------------------------------------------------

// How a live connection's stream ended, and what it carried.
struct LiveStream {
  // kSilent stays when the read ends for want of data or because enough records came.
  enum class End { kClosed, kReset, kSilent } end = End::kSilent;
  std::vector<std::string> records;  // data packets' records, headers removed
  // INFO packets are counted, not kept.
  size_t info_packets = 0;
};

// Reads a live SeedLink stream until the server closes or resets it, the
// client has `records_wanted` records, or nothing comes for `silence_ms`.
LiveStream ReadLive(int fd, size_t records_wanted, int silence_ms) {
  LiveStream live;
  std::string pending;
  for (;;) {
    // Only whole 520-byte packets are taken, and none once enough records are held, so bytes past
    // the wanted count stay unread.
    while (pending.size() >= kPacketHeaderSize + kRecordSize && live.records.size() < records_wanted) {
      if (pending.compare(0, 6, "SLINFO") == 0) {
        ++live.info_packets;
      } else {
        live.records.push_back(pending.substr(kPacketHeaderSize, kRecordSize));
      }
      pending.erase(0, kPacketHeaderSize + kRecordSize);
    }
    // Returns as soon as the wanted count is reached, without waiting for more.
    if (live.records.size() >= records_wanted) return live;
    pollfd p{fd, POLLIN, 0};
    // No data within silence_ms leaves the end as kSilent.
    if (poll(&p, 1, silence_ms) <= 0) return live;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // recv gives 0 when the server closes the connection and a negative value when it resets it.
      live.end = n == 0 ? LiveStream::End::kClosed : LiveStream::End::kReset;
      return live;
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
}

// Opens a live stream of station ABC from `begin` (a SeedLink time text).
bool AskLive(Client& client, const std::string& begin) {
  // Each of the three commands must be answered "OK"; TIME with only a start serves from that time
  // on, without a window end.
  if (!client.connected()) return false;
  for (const std::string& command : {std::string("STATION ABC"), std::string("SELECT 00BHZ"), "TIME " + begin}) {
    if (client.Command(command) != "OK\r\n") return false;
  }
  // END's reply is not waited for, as the stream follows it.
  client.Command("END", 0);
  return true;
}

// The live server serves the asked-for past at once and then follows its
// clock, without end; its records carry the same samples as the data
// written for the same span, also from a server started again on its port
// with the same origin, and INFO packets come where asked.
TEST(TestServerLive, FollowsItsClockAndGoesOnAfterARestart) {
  testkit::TempDir dir("selvadur-testserver-live");
  const std::vector<std::string> data = {"--station", "ABC", "--network", "XX", "--channels", "BHZ",
                                         "--locations", "00", "--signal", "noise"};
  // Writes 600 s of the same data at once, the oracle that the live records are checked against;
  // with no gap it is one segment of 60000 samples.
  ASSERT_EQ(testkit::TestServer::Run(With(data, {"--seconds", "600", "--write-samples", dir.File("oracle"), "--write-mseed", dir.File("oracle.mseed")})), 0);
  const std::vector<Segment> oracle = ReadSamplesFile(dir.File("oracle") + "/ABC.00.BHZ.txt");
  ASSERT_EQ(oracle.size(), 1u);
  // The data's clock stands 100 s after the start when the test begins
  // and runs 100 times faster than real time.
  const double origin = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 1.0;
  char origin_text[32];
  std::snprintf(origin_text, sizeof origin_text, "%.3f", origin);
  const std::vector<std::string> live = With(data, {"--live", "--pace", "100", "--live-origin", origin_text,
                                                    "--info-every", "7"});
  auto server = std::make_unique<testkit::TestServer>(live);
  const int port = server->port();
  ASSERT_NE(port, 0);
  std::vector<std::string> records;
  {
    Client client(port);
    ASSERT_TRUE(AskLive(client, "2023,11,14,22,13,30"));  // 10 s after the start
    // 90 s of the past at once (a record per second), then more as the
    // clock goes on.
    LiveStream first = ReadLive(client.fd(), 120, kClientWaitMs);
    ASSERT_EQ(first.records.size(), 120u);
    // An INFO packet after each 7th record gives 120 / 7 = 17 before the 120th record.
    EXPECT_EQ(first.info_packets, 120u / 7);
    records = first.records;
  }
  // The server is killed and started again on the same port with the same origin, so the data
  // clock carries on from where it stands.
  server->Kill();
  server = std::make_unique<testkit::TestServer>(live, testkit::ServerProgram::kNative, port);
  ASSERT_EQ(server->port(), port);
  {
    Client client(port);
    // 200 s after the start, well past the 130 s the first connection reached, so the records of
    // the two connections do not touch.
    ASSERT_TRUE(AskLive(client, "2023,11,14,22,16,40"));  // 200 s after the start
    LiveStream second = ReadLive(client.fd(), 20, kClientWaitMs);
    ASSERT_EQ(second.records.size(), 20u);
    records.insert(records.end(), second.records.begin(), second.records.end());
  }
  const Streams streams = UnpackRecords(records);
  ASSERT_EQ(streams.count("ABC.00.BHZ"), 1u);
  const std::vector<Segment>& got = streams.at("ABC.00.BHZ");
  // UnpackRecords joins records that continue each other, so 10–130 s and 200–220 s come out as
  // two segments.
  ASSERT_EQ(got.size(), 2u) << "the stretch before the restart and the one after";
  const Segment& whole = oracle[0];
  for (const Segment& segment : got) {
    // At 100 sps a segment from 200 s after the oracle's start sits 20000 samples into it.
    const auto offset = static_cast<size_t>(std::llround((segment.start - whole.start) * 100.0));
    ASSERT_LE(offset + segment.samples.size(), whole.samples.size());
    EXPECT_TRUE(std::equal(segment.samples.begin(), segment.samples.end(), whole.samples.begin() + offset))
        << "samples from " << segment.start;
  }
  EXPECT_DOUBLE_EQ(got[0].start, kDataStart + 10);
  EXPECT_DOUBLE_EQ(got[1].start, kDataStart + 200);
}

// Each kind of fault ends one connection, in turn, after a few records.
TEST(TestServerLive, FaultsEndConnectionsInTurn) {
  // --live-faults makes the connections meet close, reset and stall in turn; --fault-count 3
  // leaves none after the third.
  const std::vector<std::string> live = {"--station",     "ABC",         "--channels",  "BHZ",    "--locations",
                                         "00",            "--live",      "--pace",      "1000",   "--live-faults",
                                         "close,reset,stall", "--fault-after", "5", "--fault-count", "3"};
  testkit::TestServer server(live);
  ASSERT_NE(server.port(), 0);
  const LiveStream::End ends[] = {LiveStream::End::kClosed, LiveStream::End::kReset, LiveStream::End::kSilent};
  for (const LiveStream::End expected : ends) {
    Client client(server.port());
    ASSERT_TRUE(AskLive(client, "2023,11,14,22,13,20"));
    // Reads until the stream ends, with one second of silence counting as a stall.
    const LiveStream stream = ReadLive(client.fd(), 1000, 1000);
    EXPECT_EQ(stream.end, expected);
    // Each faulted connection still got at least one record and no more than ten.
    EXPECT_GE(stream.records.size(), 1u);
    EXPECT_LE(stream.records.size(), 10u);
  }
  // No faults are left: the stream goes on.
  Client client(server.port());
  ASSERT_TRUE(AskLive(client, "2023,11,14,22,13,20"));
  // A fourth connection, with the faults used up, gets 50 records without the stream ending.
  EXPECT_EQ(ReadLive(client.fd(), 50, kClientWaitMs).records.size(), 50u);
}
