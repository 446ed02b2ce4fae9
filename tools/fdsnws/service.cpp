#include "tools/fdsnws/service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "catalogue/catalogue_db.h"
#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/miniseed_writer.h"
#include "tools/archive_tools/stream_reader.h"
#include "tools/archive_tools/tool_arguments.h"
#include "tools/fdsnws/availability.h"
#include "tools/fdsnws/error_log.h"
#include "tools/fdsnws/fdsn_request.h"

namespace fdsnws {
namespace {

constexpr const char* kDataselectVersion = "1.1.0";
constexpr const char* kAvailabilityVersion = "1.0.0";
constexpr const char* kMiniSeedType = "application/vnd.fdsn.mseed";
constexpr int kRecordLength = 512;
// Bytes libmicrohttpd asks the dataselect callback for at most.
constexpr size_t kResponseBlockBytes = 32 * 1024;
// Samples a dataselect answer reads at a time: with the records made of
// them and the block above, what a client that stops reading holds.
constexpr size_t kAnswerChunkSamples = 8192;
// A connection idle this long is closed, so that a stalled client does not
// keep its files open.
constexpr unsigned kIdleSeconds = 300;
// Each connection's memory for the request's line and headers and the
// answer's head; what the two limits below leave room for.
constexpr size_t kConnectionMemoryBytes = 64 * 1024;
// The longest request target (path and query) and the most header bytes
// answered; longer ones get 414 and 431 in the FDSN form.
constexpr size_t kLongestTargetBytes = 8 * 1024;
constexpr size_t kMostHeaderBytes = 16 * 1024;
// How often the connection-time limit is looked at.
constexpr int kWatchIntervalMs = 250;
// Methods of the resources: the queries, the other documents, a preflight
// for the whole server ("OPTIONS *").
constexpr const char* kQueryMethods = "GET, HEAD, POST, OPTIONS";
constexpr const char* kDocumentMethods = "GET, HEAD, OPTIONS";

constexpr const char* kUsage =
    "usage: selvadur-fdsnws [listen=127.0.0.1:8080] [network=XX] [threads=4] [maxsamples=1000000000]\n"
    "                       [odbc=DSN] [user=USER] [password=PW] [data=DIR] [ini=PATH]\n"
    "Serves the archive, read only, as fdsnws-dataselect 1 (miniSEED 2) and fdsnws-availability 1\n"
    "under http://LISTEN/fdsnws/. A station's network code is NETWORK= of its group in the INI\n"
    "file, else network=. A dataselect request for more than maxsamples samples is refused (413).\n"
    "Runs until SIGINT or SIGTERM. Exit status: 0 stopped, 2 cannot run.\n";

struct ServiceText {
  const char* path;  // under /fdsnws/
  const char* version;
};

// The state of one HTTP exchange, from its first call to its completion.
struct Exchange {
  std::string body;
  bool body_too_large = false;
  bool answered = false;  // answered before its body came (413 and the like)
};

std::string StatusText(int status) {
  switch (status) {
    case MHD_HTTP_BAD_REQUEST:
      return "Bad Request";
    case MHD_HTTP_NOT_FOUND:
      return "Not Found";
    case MHD_HTTP_METHOD_NOT_ALLOWED:
      return "Method Not Allowed";
    case MHD_HTTP_CONTENT_TOO_LARGE:
      return "Request Entity Too Large";
    case MHD_HTTP_URI_TOO_LONG:
      return "URI Too Long";
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
      return "Request Header Fields Too Large";
    case MHD_HTTP_SERVICE_UNAVAILABLE:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Every answer, errors included, may be read by a page of any origin: the
// archive is open, and a browser hides from a page what lacks the header.
enum MHD_Result Queue(MHD_Connection* connection, int status, MHD_Response* response) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
  const enum MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

// Extra headers of an answer, name and value.
using Headers = std::vector<std::pair<const char*, std::string>>;

enum MHD_Result Respond(MHD_Connection* connection, int status, const std::string& body, const char* type,
                        const Headers& headers = {}) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (type != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value.c_str());
  return Queue(connection, status, response);
}

// The FDSN error body: status line, details, where the usage is described,
// the request, when it came and the service's version.
enum MHD_Result RespondError(MHD_Connection* connection, int status, const std::string& details,
                             const std::string& request_text, const ServiceText& service, const Headers& headers = {}) {
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const std::string body = "Error " + std::to_string(status) + ": " + StatusText(status) + "\n\n" + details +
                           "\n\nUsage details are available from http://" + (host != nullptr ? host : "localhost") +
                           "/fdsnws/" + service.path + "/application.wadl\n\nRequest:\n" + request_text +
                           "\n\nRequest Submitted:\n" + FormatIsoTime(Now()) + "\n\nService version:\n" +
                           service.version + "\n";
  return Respond(connection, status, body, "text/plain", headers);
}

enum MHD_Result RespondNoData(MHD_Connection* connection, int nodata, const std::string& request_text,
                              const ServiceText& service) {
  if (nodata == MHD_HTTP_NOT_FOUND)
    return RespondError(connection, MHD_HTTP_NOT_FOUND, "No data matches the selection", request_text, service);
  return Respond(connection, MHD_HTTP_NO_CONTENT, "", "text/plain");
}

std::string Wadl(const std::string& service, bool dataselect) {
  std::string params;
  auto param = [&](const char* name, const char* type) {
    params += std::string("        <param name=\"") + name + "\" style=\"query\" type=\"" + type + "\"/>\n";
  };
  for (const char* name : {"starttime", "start", "endtime", "end"}) param(name, "xs:dateTime");
  for (const char* name : {"network", "net", "station", "sta", "location", "loc", "channel", "cha", "quality", "format"})
    param(name, "xs:string");
  param("nodata", "xs:int");
  if (dataselect) {
    param("minimumlength", "xs:float");
    param("longestonly", "xs:boolean");
  } else {
    param("merge", "xs:string");
    param("mergegaps", "xs:float");
    param("limit", "xs:int");
    param("includerestricted", "xs:boolean");
    param("orderby", "xs:string");
  }
  std::string resources;
  for (const char* path : dataselect ? std::vector<const char*>{"query"} : std::vector<const char*>{"query", "extent"}) {
    resources += std::string("    <resource path=\"") + path + "\">\n      <method name=\"GET\">\n        <request>\n" +
                 params + "        </request>\n        <response status=\"200\"><representation mediaType=\"" +
                 (dataselect ? kMiniSeedType : "text/plain") +
                 "\"/></response>\n        <response status=\"204 400 404 413 500\"/>\n      </method>\n"
                 "      <method name=\"HEAD\"/>\n      <method name=\"POST\"/>\n    </resource>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<application xmlns=\"http://wadl.dev.java.net/2009/02\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
         "  <resources base=\"/fdsnws/" + service + "/1/\">\n" + resources +
         "    <resource path=\"version\"><method name=\"GET\"/></resource>\n"
         "    <resource path=\"application.wadl\"><method name=\"GET\"/></resource>\n"
         "  </resources>\n</application>\n";
}

// Each worker thread keeps its own catalogue connection, made at its first
// request and released when the thread ends.
struct WorkerCatalogue {
  const FdsnService* service = nullptr;
  std::unique_ptr<CatalogueDb> catalogue;
};
thread_local WorkerCatalogue worker_catalogue;

// The rows of `station` (all when empty) that may hold samples of the
// request's windows.
bool ReadRows(const FdsnService& service, const std::string& station, const Request& request,
              std::vector<FileListRow>* rows, std::string* error) {
  double begin = HUGE_VAL, end = -HUGE_VAL;
  for (const Selection& selection : request.selections) {
    begin = std::min(begin, selection.begin);
    end = std::max(end, selection.end);
  }
  const ArchiveSettings& settings = service.settings().archive;
  WorkerCatalogue& worker = worker_catalogue;
  if (worker.service != &service) worker.catalogue.reset();
  worker.service = &service;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (worker.catalogue == nullptr) {
      worker.catalogue = std::make_unique<CatalogueDb>(settings.catalogue);
      if (!worker.catalogue->Connect()) {
        worker.catalogue.reset();
        continue;
      }
    }
    const CatalogueStatus status = archivetools::ReadWindowRows(worker.catalogue.get(), station, begin, end, rows);
    if (status == CatalogueStatus::kOk) return true;
    if (status == CatalogueStatus::kNoRow) {
      rows->clear();
      return true;
    }
    // A connection that went away (a restarted server) is made anew once.
    worker.catalogue.reset();
  }
  *error = "cannot read FILELIST of database " + settings.catalogue.data_source + " (" + settings.catalogue.user + ")";
  return false;
}

// The station code to ask the catalogue for, or empty for all stations.
std::string OneStation(const Request& request) {
  if (request.selections.size() != 1 || request.selections[0].stations.size() != 1) return "";
  const std::string& station = request.selections[0].stations[0];
  return station.find_first_of("?*") == std::string::npos ? station : "";
}

// The catalogue's streams with the network code of their stations.
struct ArchiveStreams {
  std::vector<archivetools::StreamRows> streams;
  std::vector<std::string> networks;
};

ArchiveStreams StreamsOf(const FdsnService& service, const std::vector<FileListRow>& rows) {
  ArchiveStreams found;
  // Only rows that pass the row check are answered from; the others are
  // named where the service's messages go.
  archivetools::Selection selection = archivetools::SelectStreams(service.settings().archive.data_dir, rows, {}, {});
  for (const std::string& bad : selection.bad_rows) service.ReportOnce(bad);
  found.streams = std::move(selection.streams);
  std::map<std::string, std::string> network_of;
  for (const archivetools::StreamRows& stream : found.streams) {
    const std::string& station = stream.rows.front().station;
    auto known = network_of.find(station);
    if (known == network_of.end()) {
      std::string network = archivetools::IniNetworkOfStation(service.settings().archive.ini_path, station);
      known = network_of.emplace(station, network.empty() ? service.settings().network : network).first;
    }
    found.networks.push_back(known->second);
  }
  return found;
}

bool Selects(const Selection& selection, const std::string& network, const FileListRow& row) {
  return MatchesCodes(selection.networks, network, false) && MatchesCodes(selection.stations, row.station, false) &&
         MatchesCodes(selection.locations, row.location, true) && MatchesCodes(selection.channels, row.channel, false);
}

// One stream over one window of a dataselect answer.
struct Job {
  size_t stream = 0;
  archivetools::ReadWindowTimes window;
};

// The samples the rows (checked by SelectStreams) hold in the window, as
// far as the rows tell.
int64_t RowSamplesIn(const archivetools::StreamRows& stream, const archivetools::ReadWindowTimes& window) {
  double samples = 0.0;
  for (const FileListRow& row : stream.rows) {
    const double end = row.begin + archivetools::RowSampleCount(row) / row.sample_rate;
    const double overlap = std::min(end, window.end) - std::max(row.begin, window.begin);
    if (overlap > 0.0) samples += overlap * row.sample_rate + 1.0;
  }
  return static_cast<int64_t>(std::min(samples, 9e18));
}

std::atomic<int> live_answers{0};

// A dataselect answer made while it is sent: one stream at a time is read
// in chunks and packed into records; what waits to be sent is at most the
// records of one chunk.
class DataselectAnswer {
 public:
  DataselectAnswer(const FdsnService& service, ArchiveStreams streams, std::vector<Job> jobs)
      : service_(service), streams_(std::move(streams)), jobs_(std::move(jobs)) {
    ++live_answers;
  }
  ~DataselectAnswer() { --live_answers; }
  DataselectAnswer(const DataselectAnswer&) = delete;
  DataselectAnswer& operator=(const DataselectAnswer&) = delete;

  // Reads up to the first samples. False when there are none (or the read
  // failed: failed()).
  bool Prime() {
    while (job_ < jobs_.size()) {
      if (!Open()) return false;
      const bool read = reader_->Next(&chunk_);
      Notices();
      if (read) {
        have_chunk_ = true;
        primed_ = true;
        return true;
      }
      Close();
    }
    return false;
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  ssize_t Read(char* buffer, size_t most) {
    if (service_.stopping()) return MHD_CONTENT_READER_END_WITH_ERROR;
    while (out_at_ == out_.size()) {
      out_.clear();
      out_at_ = 0;
      if (!Produce()) return failed_ ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
    }
    const size_t count = std::min(most, out_.size() - out_at_);
    std::memcpy(buffer, out_.data() + out_at_, count);
    out_at_ += count;
    return static_cast<ssize_t>(count);
  }

 private:
  bool Open() {
    if (reader_ != nullptr) return true;
    const Job& job = jobs_[job_];
    const archivetools::StreamRows& stream = streams_.streams[job.stream];
    const FileListRow& first = stream.rows.front();
    reader_ = std::make_unique<archivetools::StreamReader>(service_.settings().archive.data_dir, stream, job.window,
                                                           kAnswerChunkSamples);
    reader_->TestStretches(archivetools::IsSteim2Whole);
    writer_ = std::make_unique<archivetools::RecordWriter>(
        archivetools::RecordCodes{streams_.networks[job.stream], first.station,
                                  archivetools::LocationCode(first.location), first.channel},
        archivetools::Encoding::kSteim2ForWholeStretches, kRecordLength, [this](const char* record, size_t length) {
          out_.append(record, length);
          return true;
        });
    return true;
  }

  void Close() {
    reader_.reset();
    writer_.reset();
    ++job_;
  }

  bool Fail() {
    failed_ = true;
    service_.LogError("answer broken", error_);
    return false;
  }

  // Overlaps, and rows whose files could not be read after all. Before the
  // answer's head is sent such a row is left out like one the row check
  // refused; once samples are on their way a file that shrank or went
  // breaks the answer: the client must not take the rest for all there is.
  bool Notices() {
    for (const std::string& notice : reader_->TakeNotices()) service_.ReportOnce(notice);
    for (const std::string& bad : reader_->TakeBadRows()) {
      service_.ReportOnce(bad);
      if (primed_) {
        error_ = "answer broken off: " + bad;
        return false;
      }
    }
    return true;
  }

  // Adds records to out_; false at the end or on failure.
  bool Produce() {
    while (out_.empty()) {
      if (failed_ || job_ >= jobs_.size()) return false;
      Open();
      if (!have_chunk_) {
        const bool read = reader_->Next(&chunk_);
        if (!Notices()) return Fail();
        if (!read) {
          if (!writer_->Finish(&error_)) return Fail();
          Close();
          continue;
        }
      }
      have_chunk_ = false;
      if (!writer_->Add(chunk_, &error_)) return Fail();
    }
    return true;
  }

  // Outlives the answer: the service ends every answer before it stops.
  const FdsnService& service_;
  ArchiveStreams streams_;
  std::vector<Job> jobs_;
  size_t job_ = 0;
  std::unique_ptr<archivetools::StreamReader> reader_;
  std::unique_ptr<archivetools::RecordWriter> writer_;
  archivetools::SampleChunk chunk_;
  bool have_chunk_ = false;
  bool primed_ = false;  // samples found: the answer's head goes out
  std::string out_;
  size_t out_at_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Nothing thrown leaves a libmicrohttpd callback: the answer ends broken.
ssize_t ReadAnswer(void* context, uint64_t, char* buffer, size_t most) {
  try {
    return static_cast<DataselectAnswer*>(context)->Read(buffer, most);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "selvadur-fdsnws: internal fault while answering: %s\n", fault.what());
  } catch (...) {
    std::fprintf(stderr, "selvadur-fdsnws: internal fault while answering\n");
  }
  return MHD_CONTENT_READER_END_WITH_ERROR;
}

// Called when the response ends, also when the client went away midway:
// the files and buffers of the answer go with it.
void FreeAnswer(void* context) { delete static_cast<DataselectAnswer*>(context); }

const ServiceText kDataselectText{"dataselect/1", kDataselectVersion};
const ServiceText kAvailabilityText{"availability/1", kAvailabilityVersion};

// Where a request target leads. "/" is one place of its own, so that a page
// can take it; what is under a service's "/1/" is its resource.
enum class Place { kRoot, kDataselect, kAvailability, kNowhere };
struct Route {
  Place place = Place::kNowhere;
  std::string resource;
};

Route RouteOf(const std::string& target) {
  if (target == "/") return {Place::kRoot, ""};
  const std::pair<const char*, Place> services[] = {{"/fdsnws/dataselect/1/", Place::kDataselect},
                                                    {"/fdsnws/availability/1/", Place::kAvailability}};
  for (const auto& [prefix, place] : services) {
    const std::string_view start(prefix);
    if (target.size() >= start.size() && target.compare(0, start.size(), start) == 0)
      return {place, target.substr(start.size())};
  }
  return {};
}

// The headers and parameters as sent, NULs kept (a C string would end at
// one and change what the request says).
enum MHD_Result CollectValue(void* context, enum MHD_ValueKind, const char* key, size_t key_size, const char* value,
                             size_t value_size) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(
      std::string(key != nullptr ? key : "", key != nullptr ? key_size : 0),
      std::string(value != nullptr ? value : "", value != nullptr ? value_size : 0));
  return MHD_YES;
}

std::vector<std::pair<std::string, std::string>> ValuesOf(MHD_Connection* connection, enum MHD_ValueKind kind) {
  std::vector<std::pair<std::string, std::string>> values;
  MHD_get_connection_values_n(connection, kind, CollectValue, &values);
  return values;
}

class Handler {
 public:
  Handler(const FdsnService& service, MHD_Connection* connection, const std::string& url, const std::string& method,
          Exchange* exchange)
      : service_(service), connection_(connection), url_(url), method_(method), exchange_(exchange) {
    request_text_ = RequestText();
  }

  // On the request's first call, its line and headers read: what can be
  // refused before its body comes. MHD_YES with nothing queued lets the
  // body come (and "100 Continue" go out when the client waits for it).
  enum MHD_Result Screen() {
    const ServiceText& service = TextOf(RouteOf(url_).place);
    // libmicrohttpd hands the path and the query apart: the target is both.
    size_t target_bytes = url_.size();
    for (const auto& [name, value] : ValuesOf(connection_, MHD_GET_ARGUMENT_KIND)) target_bytes += name.size() + value.size() + 2;
    if (target_bytes > kLongestTargetBytes) {
      return RespondEarly(MHD_HTTP_URI_TOO_LONG,
                          "The request target is longer than " + std::to_string(kLongestTargetBytes) + " bytes", service);
    }
    size_t header_bytes = 0;
    for (const auto& [name, value] : ValuesOf(connection_, MHD_HEADER_KIND)) header_bytes += name.size() + value.size() + 4;
    if (header_bytes > kMostHeaderBytes) {
      return RespondEarly(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                          "The request's headers hold more than " + std::to_string(kMostHeaderBytes) + " bytes", service);
    }
    const char* length = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != nullptr) {
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(length, &end, 10);
      if (end != length && bytes > service_.settings().max_body_bytes) return RespondEarly(MHD_HTTP_CONTENT_TOO_LARGE, BodyTooLong(), service);
    }
    return MHD_YES;
  }

  // The whole request has arrived.
  enum MHD_Result Handle() {
    if (method_ == MHD_HTTP_METHOD_OPTIONS && url_ == "*") return Preflight(kQueryMethods);
    const Route route = RouteOf(url_);
    const ServiceText& service = TextOf(route.place);
    if (route.place == Place::kRoot) return Root();
    if (route.place == Place::kNowhere)
      return RespondError(connection_, MHD_HTTP_NOT_FOUND, "No such service: " + url_, request_text_, service);
    const bool dataselect = route.place == Place::kDataselect;
    const std::string& resource = route.resource;
    if (resource == "version" || resource == "application.wadl") {
      if (method_ == MHD_HTTP_METHOD_OPTIONS) return Preflight(kDocumentMethods);
      if (!ReadsLikeGet()) return MethodNotAllowed(service, kDocumentMethods);
      return resource == "version" ? Respond(connection_, MHD_HTTP_OK, std::string(service.version) + "\n", "text/plain")
                                   : Respond(connection_, MHD_HTTP_OK, Wadl(dataselect ? "dataselect" : "availability", dataselect),
                                             "application/xml");
    }
    const bool query = resource == "query" || (!dataselect && resource == "extent");
    if (!query) return RespondError(connection_, MHD_HTTP_NOT_FOUND, "No such resource: " + url_, request_text_, service);
    if (method_ == MHD_HTTP_METHOD_OPTIONS) return Preflight(kQueryMethods);
    if (!ReadsLikeGet() && method_ != MHD_HTTP_METHOD_POST) return MethodNotAllowed(service, kQueryMethods);
    if (exchange_->body_too_large) return RespondError(connection_, MHD_HTTP_CONTENT_TOO_LARGE, BodyTooLong(), request_text_, service);
    const Service kind = dataselect ? Service::kDataselect
                                    : resource == "extent" ? Service::kAvailabilityExtent : Service::kAvailabilityQuery;
    Request request;
    RequestError refused;
    const bool parsed = method_ == MHD_HTTP_METHOD_POST
                            ? ParsePost(kind, exchange_->body, &request, &refused)
                            : ParseQuery(kind, ValuesOf(connection_, MHD_GET_ARGUMENT_KIND), &request, &refused);
    if (!parsed) return RespondError(connection_, refused.status, refused.message, request_text_, service);
    std::vector<FileListRow> rows;
    std::string error;
    if (service_.stopping()) return MHD_NO;
    if (!ReadRows(service_, OneStation(request), request, &rows, &error)) {
      service_.LogError("catalogue unreadable", error);
      return RespondError(connection_, MHD_HTTP_SERVICE_UNAVAILABLE, error, request_text_, service);
    }
    ArchiveStreams streams = StreamsOf(service_, rows);
    return dataselect ? Dataselect(request, std::move(streams), service)
                      : Availability(request, streams, kind == Service::kAvailabilityExtent, service);
  }

  // A fault in the service itself (an exception from the code below).
  enum MHD_Result Fault(const std::string& what) {
    service_.LogError("internal fault", "internal fault: " + what + " (" + method_ + " " + url_.substr(0, 200) + ")");
    return RespondError(connection_, MHD_HTTP_INTERNAL_SERVER_ERROR, "An internal fault of the service: " + what,
                        request_text_, TextOf(RouteOf(url_).place), {{MHD_HTTP_HEADER_CONNECTION, "close"}});
  }

 private:
  static const ServiceText& TextOf(Place place) {
    return place == Place::kAvailability ? kAvailabilityText : kDataselectText;
  }

  // HEAD is answered as GET is, without the body (libmicrohttpd leaves it out).
  bool ReadsLikeGet() const { return method_ == MHD_HTTP_METHOD_GET || method_ == MHD_HTTP_METHOD_HEAD; }

  std::string BodyTooLong() const {
    return "The POST body is longer than " + std::to_string(service_.settings().max_body_bytes) + " bytes";
  }

  // An answer before the body: the connection closes after it, so that the
  // body is not read at all.
  enum MHD_Result RespondEarly(int status, const std::string& details, const ServiceText& service) {
    exchange_->answered = true;
    return RespondError(connection_, status, details, request_text_, service, {{MHD_HTTP_HEADER_CONNECTION, "close"}});
  }

  // The base URL. Nothing is there yet: a status page will be.
  enum MHD_Result Root() {
    if (method_ == MHD_HTTP_METHOD_OPTIONS) return Preflight(kDocumentMethods);
    return RespondError(connection_, MHD_HTTP_NOT_FOUND,
                        "No page here: the services are under /fdsnws/dataselect/1/ and /fdsnws/availability/1/",
                        request_text_, kDataselectText);
  }

  // A browser asks before a request a page may not send unasked (a POST
  // with other headers, say): every method offered, every header asked.
  enum MHD_Result Preflight(const char* methods) {
    Headers headers = {{MHD_HTTP_HEADER_ALLOW, methods},
                       {MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_METHODS, methods},
                       {MHD_HTTP_HEADER_ACCESS_CONTROL_MAX_AGE, "86400"}};
    const char* asked = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND,
                                                    MHD_HTTP_HEADER_ACCESS_CONTROL_REQUEST_HEADERS);
    if (asked != nullptr) headers.emplace_back(MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_HEADERS, asked);
    return Respond(connection_, MHD_HTTP_NO_CONTENT, "", nullptr, headers);
  }

  enum MHD_Result MethodNotAllowed(const ServiceText& service, const char* methods) {
    return RespondError(connection_, MHD_HTTP_METHOD_NOT_ALLOWED, "Method " + method_ + " is not offered here",
                        request_text_, service, {{MHD_HTTP_HEADER_ALLOW, methods}});
  }

  std::string RequestText() const {
    std::string text = url_;
    const std::vector<std::pair<std::string, std::string>> parameters = ValuesOf(connection_, MHD_GET_ARGUMENT_KIND);
    for (size_t i = 0; i < parameters.size(); ++i)
      text += (i == 0 ? "?" : "&") + parameters[i].first + "=" + parameters[i].second;
    if (method_ == MHD_HTTP_METHOD_POST) text += "\n" + exchange_->body.substr(0, 4096);
    // A NUL sent in a parameter is shown, not carried into the answer.
    std::replace(text.begin(), text.end(), '\0', '?');
    return text.substr(0, kLongestTargetBytes + 4096);
  }

  enum MHD_Result Dataselect(const Request& request, ArchiveStreams streams, const ServiceText& service) {
    std::vector<Job> jobs;
    for (size_t i = 0; i < streams.streams.size(); ++i) {
      if (service_.stopping()) return MHD_NO;
      std::vector<archivetools::ReadWindowTimes> windows;
      for (const Selection& selection : request.selections) {
        if (Selects(selection, streams.networks[i], streams.streams[i].rows.front()))
          windows.push_back({selection.begin, selection.end, true});
      }
      // Windows of one stream that overlap are read once.
      std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
      for (const archivetools::ReadWindowTimes& window : windows) {
        if (!jobs.empty() && jobs.back().stream == i && window.begin <= jobs.back().window.end) {
          jobs.back().window.end = std::max(jobs.back().window.end, window.end);
        } else {
          jobs.push_back({i, window});
        }
      }
    }
    if (request.minimum_length > 0.0 || request.longest_only) jobs = TracesKept(request, streams, jobs);
    int64_t samples = 0;
    for (const Job& job : jobs) samples += RowSamplesIn(streams.streams[job.stream], job.window);
    if (samples > service_.settings().max_samples) {
      return RespondError(connection_, MHD_HTTP_CONTENT_TOO_LARGE,
                          "The selection holds about " + std::to_string(samples) + " samples, more than the " +
                              std::to_string(service_.settings().max_samples) + " one request may return",
                          request_text_, service);
    }
    auto answer = std::make_unique<DataselectAnswer>(service_, std::move(streams), std::move(jobs));
    if (!answer->Prime()) {
      if (answer->failed())
        return RespondError(connection_, MHD_HTTP_INTERNAL_SERVER_ERROR, answer->error(), request_text_, service);
      return RespondNoData(connection_, request.nodata, request_text_, service);
    }
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kResponseBlockBytes, ReadAnswer, answer.get(), FreeAnswer);
    if (response == nullptr) return MHD_NO;
    answer.release();  // FreeAnswer owns it now
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kMiniSeedType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, "attachment; filename=\"selvadur.mseed\"");
    return Queue(connection_, MHD_HTTP_OK, response);
  }

  // The continuous traces of the jobs (as the rows tell: the spans an
  // availability query lists) that are at least minimumlength long, and
  // with longestonly each stream's longest of them alone.
  static std::vector<Job> TracesKept(const Request& request, const ArchiveStreams& streams, const std::vector<Job>& jobs) {
    std::map<size_t, std::vector<Job>> kept;
    for (const Job& job : jobs) {
      Request one;
      Selection window;
      window.begin = job.window.begin;
      window.end = job.window.end;
      one.selections.push_back(window);
      for (const Span& span : AvailableSpans({{streams.networks[job.stream], streams.streams[job.stream].rows}}, one)) {
        if (span.end - span.begin >= request.minimum_length)
          kept[job.stream].push_back({job.stream, {span.begin, span.end, job.window.end_inclusive && span.end >= job.window.end}});
      }
    }
    std::vector<Job> traces;
    for (auto& [stream, stream_traces] : kept) {
      if (request.longest_only) {
        const auto longest = std::max_element(stream_traces.begin(), stream_traces.end(), [](const Job& a, const Job& b) {
          return a.window.end - a.window.begin < b.window.end - b.window.begin;
        });
        traces.push_back(*longest);
      } else {
        traces.insert(traces.end(), stream_traces.begin(), stream_traces.end());
      }
    }
    return traces;
  }

  enum MHD_Result Availability(const Request& request, const ArchiveStreams& streams, bool extent,
                               const ServiceText& service) {
    std::vector<NetworkRows> network_rows;
    for (size_t i = 0; i < streams.streams.size(); ++i)
      network_rows.push_back({streams.networks[i], streams.streams[i].rows});
    const std::vector<Span> spans = AvailableSpans(network_rows, request);
    if (spans.empty()) return RespondNoData(connection_, request.nodata, request_text_, service);
    const char* type = request.format == "json" ? "application/json" : request.format == "geocsv" ? "text/csv" : "text/plain";
    return Respond(connection_, MHD_HTTP_OK, FormatAvailability(spans, request, extent, Now()), type);
  }

  const FdsnService& service_;
  MHD_Connection* connection_;
  std::string url_;
  std::string method_;
  Exchange* exchange_;
  std::string request_text_;
};

enum MHD_Result Serve(const FdsnService& service, MHD_Connection* connection, const char* url, const char* method,
                      const char* upload_data, size_t* upload_data_size, void** exchange_slot) {
  if (*exchange_slot == nullptr) {
    auto* exchange = new Exchange;
    *exchange_slot = exchange;
    return Handler(service, connection, url, method, exchange).Screen();
  }
  auto* exchange = static_cast<Exchange*>(*exchange_slot);
  if (*upload_data_size > 0) {
    if (exchange->answered) {
      // Answered already: what still comes is dropped.
    } else if (exchange->body.size() + *upload_data_size > service.settings().max_body_bytes) {
      exchange->body_too_large = true;
      exchange->body.clear();
    } else if (!exchange->body_too_large) {
      exchange->body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (exchange->answered) return MHD_YES;
  service.RequestArrived(connection);
  return Handler(service, connection, url, method, exchange).Handle();
}

// Nothing thrown leaves a request's handling: the fault is answered with
// 500 and logged, and the service goes on.
enum MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                       const char* upload_data, size_t* upload_data_size, void** exchange_slot) {
  const auto& service = *static_cast<const FdsnService*>(context);
  std::string fault;
  try {
    return Serve(service, connection, url, method, upload_data, upload_data_size, exchange_slot);
  } catch (const std::exception& thrown) {
    fault = thrown.what();
  } catch (...) {
    fault = "an unknown exception";
  }
  try {
    if (*exchange_slot == nullptr) *exchange_slot = new Exchange;
    auto* exchange = static_cast<Exchange*>(*exchange_slot);
    exchange->answered = true;
    *upload_data_size = 0;
    return Handler(service, connection, url, method, exchange).Fault(fault);
  } catch (...) {
    return MHD_NO;  // the connection is closed
  }
}

void Completed(void* context, MHD_Connection* connection, void** exchange_slot, enum MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*exchange_slot);
  *exchange_slot = nullptr;
  static_cast<const FdsnService*>(context)->RequestAnswered(connection);
}

void ConnectionNotice(void* context, MHD_Connection* connection, void**, enum MHD_ConnectionNotificationCode code) {
  const auto& service = *static_cast<const FdsnService*>(context);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) service.ConnectionOpened(connection, info->connect_fd);
  } else {
    service.ConnectionClosed(connection);
  }
}

// libmicrohttpd's own error messages (a refused connection, a malformed
// request), rate-limited like the service's: the message's form is its
// cause.
void LibraryMessage(void* context, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  static_cast<const FdsnService*>(context)->LogError(format, line);
}

}  // namespace

// The connections and when each must have its request: a request must
// arrive whole within receive_seconds of the connection's first byte (or
// of the previous answer's end); a byte now and then does not extend it.
// A late connection is shut down: its worker sees it end and frees it.
class ConnectionWatch {
 public:
  ConnectionWatch(platform::Clock& clock, double limit_seconds) : clock_(clock), limit_seconds_(limit_seconds) {}

  void Opened(MHD_Connection* connection, int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_[connection] = {fd, clock_.Now() + limit_seconds_, true};
  }
  void Arrived(MHD_Connection* connection) { SetWaiting(connection, false); }
  void Answered(MHD_Connection* connection) { SetWaiting(connection, true); }
  // Called before libmicrohttpd closes the socket: no shutdown can reach a
  // descriptor used anew.
  void Closed(MHD_Connection* connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(connection);
  }

  int CloseLate() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const double now = clock_.Now();
    int closed = 0;
    for (auto& [connection, entry] : waiting_) {
      if (!entry.waiting || now < entry.deadline) continue;
      shutdown(entry.fd, SHUT_RDWR);
      entry.waiting = false;
      ++closed;
    }
    return closed;
  }

  void Start(const FdsnService& service) {
    stop_ = false;
    thread_ = std::thread([this, &service] {
      std::unique_lock<std::mutex> lock(thread_mutex_);
      while (!stop_) {
        wake_.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs));
        if (stop_) break;
        lock.unlock();
        service.CloseLateConnections();
        lock.lock();
      }
    });
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(thread_mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    int fd = -1;
    double deadline = 0.0;
    bool waiting = true;  // for a request (not being answered)
  };
  void SetWaiting(MHD_Connection* connection, bool waiting) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto found = waiting_.find(connection);
    if (found == waiting_.end()) return;
    found->second.waiting = waiting;
    found->second.deadline = clock_.Now() + limit_seconds_;
  }

  platform::Clock& clock_;
  const double limit_seconds_;
  std::mutex mutex_;
  std::map<MHD_Connection*, Entry> waiting_;
  std::mutex thread_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

int LiveDataselectAnswers() { return live_answers; }

FdsnService::FdsnService(ServiceSettings settings) : settings_(std::move(settings)) {
  // Each worker's connection only reads: the database refuses any change
  // through it, whatever a fault in the service might try.
  settings_.archive.catalogue.read_only = true;
  error_log_ = std::make_unique<ErrorLog>(*settings_.clock, [](const std::string& line) {
    std::fprintf(stderr, "selvadur-fdsnws: %s\n", line.c_str());
  });
  watch_ = std::make_unique<ConnectionWatch>(*settings_.clock, settings_.receive_seconds);
}

void FdsnService::LogError(const std::string& cause, const std::string& line) const { error_log_->Report(cause, line); }

void FdsnService::CloseLateConnections() const {
  const int closed = watch_->CloseLate();
  if (closed > 0) {
    LogError("late requests", std::to_string(closed) + " connection(s) closed: no whole request within " +
                                  std::to_string(static_cast<int>(settings_.receive_seconds)) + " s");
  }
}

void FdsnService::ConnectionOpened(MHD_Connection* connection, int fd) const { watch_->Opened(connection, fd); }
void FdsnService::RequestArrived(MHD_Connection* connection) const { watch_->Arrived(connection); }
void FdsnService::RequestAnswered(MHD_Connection* connection) const { watch_->Answered(connection); }
void FdsnService::ConnectionClosed(MHD_Connection* connection) const { watch_->Closed(connection); }

void FdsnService::ReportOnce(const std::string& line) const {
  {
    const std::lock_guard<std::mutex> lock(reported_mutex_);
    if (!reported_.insert(line).second) return;
  }
  std::fprintf(stderr, "selvadur-fdsnws: %s\n", line.c_str());
}

FdsnService::~FdsnService() { Stop(); }

bool FdsnService::Start(std::string* error) {
  sockaddr_in address4{};
  sockaddr_in6 address6{};
  sockaddr* address = nullptr;
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
  if (inet_pton(AF_INET, settings_.host.c_str(), &address4.sin_addr) == 1) {
    address4.sin_family = AF_INET;
    address4.sin_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<sockaddr*>(&address4);
  } else if (inet_pton(AF_INET6, settings_.host.c_str(), &address6.sin6_addr) == 1) {
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<sockaddr*>(&address6);
    flags |= MHD_USE_IPv6;
  } else {
    *error = "listen= needs a numeric address and a port, such as 127.0.0.1:8080";
    return false;
  }
  daemon_ = MHD_start_daemon(
      flags, static_cast<uint16_t>(settings_.port), nullptr, nullptr, Answer, this, MHD_OPTION_EXTERNAL_LOGGER,
      LibraryMessage, this, MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_THREAD_POOL_SIZE, settings_.threads, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, Completed, this, MHD_OPTION_NOTIFY_CONNECTION, ConnectionNotice, this,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.connections_per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemoryBytes, MHD_OPTION_LISTENING_ADDRESS_REUSE,
      1u, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : settings_.port;
  watch_->Start(*this);
  return true;
}

void FdsnService::Stop() {
  stopping_ = true;
  watch_->Stop();
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  error_log_->Flush();
}

int RunFdsnws(int argc, const char* const* argv) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "selvadur-fdsnws: %s\n", message.c_str());
    return archivetools::kExitCannotRun;
  };
  archivetools::ToolArguments arguments;
  std::string error;
  if (!archivetools::ParseToolArguments(argc, argv, {"listen=", "network=", "threads=", "maxsamples="}, &arguments,
                                        &error)) {
    std::fputs(kUsage, stderr);
    return fail(error);
  }
  if (arguments.help) {
    archivetools::PrintHelp("selvadur-fdsnws", kUsage);
    return archivetools::kExitOk;
  }
  if (!arguments.station.empty() || arguments.window_given || !arguments.channels.empty() ||
      !arguments.locations.empty())
    return fail("station=, chan=, lcode= and tw= are the requests' to give (--help for more)");
  ServiceSettings settings;
  settings.archive = arguments.settings;
  settings.network = arguments.Option("network=", archivetools::kDefaultNetwork);
  if (settings.network.empty() || settings.network.size() > 2)
    return fail("network= is a code of one or two characters");
  const std::string listen = arguments.Option("listen=", "127.0.0.1:8080");
  const size_t colon = listen.rfind(':');
  int port = 0;
  if (colon == std::string::npos || !archivetools::ParsePositive(listen.substr(colon + 1), &port) || port > 65535)
    return fail("listen= is HOST:PORT, such as 127.0.0.1:8080");
  settings.host = listen.substr(0, colon);
  if (settings.host.size() > 2 && settings.host.front() == '[' && settings.host.back() == ']')
    settings.host = settings.host.substr(1, settings.host.size() - 2);
  settings.port = port;
  int threads = static_cast<int>(settings.threads);
  if (arguments.options.count("threads=") != 0 &&
      (!archivetools::ParsePositive(arguments.Option("threads="), &threads) || threads > 256))
    return fail("threads= is a number from 1 to 256");
  settings.threads = static_cast<unsigned>(threads);
  if (arguments.options.count("maxsamples=") != 0) {
    char* end = nullptr;
    const std::string text = arguments.Option("maxsamples=");
    const long long most = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || most <= 0) return fail("maxsamples= is a whole number above 0");
    settings.max_samples = most;
  }

  FdsnService service(settings);
  // The catalogue is tried once before serving, as the workers will reach
  // it, so that a wrong setting shows at the start and not in the first
  // answer.
  {
    CatalogueDb catalogue(service.settings().archive.catalogue);
    std::vector<FileListRow> rows;
    if (!archivetools::ReadCatalogueRows(service.settings().archive, "-", &catalogue, &rows, &error))
      return fail(error);
  }

  // SIGINT and SIGTERM are waited for, not handled: blocked before the
  // workers start, so that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!service.Start(&error)) return fail(error);
  std::printf("selvadur-fdsnws: serving http://%s:%d/fdsnws/ from %s, database %s (%s)\n", listen.substr(0, colon).c_str(),
              service.port(), settings.archive.data_dir.c_str(), settings.archive.catalogue.data_source.c_str(),
              settings.archive.catalogue.user.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  service.Stop();
  std::printf("selvadur-fdsnws: stopped\n");
  return archivetools::kExitOk;
}

}  // namespace fdsnws
