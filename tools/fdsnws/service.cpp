#include "tools/fdsnws/service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "catalogue/catalogue_db.h"
#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/miniseed_writer.h"
#include "tools/archive_tools/stream_reader.h"
#include "tools/archive_tools/tool_arguments.h"
#include "tools/fdsnws/availability.h"
#include "tools/fdsnws/fdsn_request.h"

namespace fdsnws {
namespace {

constexpr const char* kDataselectVersion = "1.1.0";
constexpr const char* kAvailabilityVersion = "1.0.0";
constexpr const char* kMiniSeedType = "application/vnd.fdsn.mseed";
constexpr int kRecordLength = 512;
// Bytes libmicrohttpd asks the dataselect callback for at most.
constexpr size_t kResponseBlockBytes = 64 * 1024;
// A connection idle this long is closed, so that a stalled client does not
// keep its files open.
constexpr unsigned kIdleSeconds = 300;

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

enum MHD_Result Respond(MHD_Connection* connection, int status, const std::string& body, const char* type) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  const enum MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

// The FDSN error body: status line, details, where the usage is described,
// the request, when it came and the service's version.
enum MHD_Result RespondError(MHD_Connection* connection, int status, const std::string& details,
                             const std::string& request_text, const ServiceText& service) {
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const std::string body = "Error " + std::to_string(status) + ": " + StatusText(status) + "\n\n" + details +
                           "\n\nUsage details are available from http://" + (host != nullptr ? host : "localhost") +
                           "/fdsnws/" + service.path + "/application.wadl\n\nRequest:\n" + request_text +
                           "\n\nRequest Submitted:\n" + FormatIsoTime(Now()) + "\n\nService version:\n" +
                           service.version + "\n";
  return Respond(connection, status, body, "text/plain");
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
  if (!dataselect) {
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
                 "      <method name=\"POST\"/>\n    </resource>\n";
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
    reader_ = std::make_unique<archivetools::StreamReader>(service_.settings().archive.data_dir, stream, job.window);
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
    std::fprintf(stderr, "selvadur-fdsnws: %s\n", error_.c_str());
    return false;
  }

  // Overlaps, and rows whose files could not be read after all (the others
  // are sent).
  void Notices() {
    for (const std::string& notice : reader_->TakeNotices()) service_.ReportOnce(notice);
    for (const std::string& bad : reader_->TakeBadRows()) service_.ReportOnce(bad);
  }

  // Adds records to out_; false at the end or on failure.
  bool Produce() {
    while (out_.empty()) {
      if (failed_ || job_ >= jobs_.size()) return false;
      Open();
      if (!have_chunk_) {
        const bool read = reader_->Next(&chunk_);
        Notices();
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
  std::string out_;
  size_t out_at_ = 0;
  bool failed_ = false;
  std::string error_;
};

ssize_t ReadAnswer(void* context, uint64_t, char* buffer, size_t most) {
  return static_cast<DataselectAnswer*>(context)->Read(buffer, most);
}

// Called when the response ends, also when the client went away midway:
// the files and buffers of the answer go with it.
void FreeAnswer(void* context) { delete static_cast<DataselectAnswer*>(context); }

class Handler {
 public:
  Handler(const FdsnService& service, MHD_Connection* connection, const std::string& url, const std::string& method,
          Exchange* exchange)
      : service_(service), connection_(connection), url_(url), method_(method), exchange_(exchange) {}

  enum MHD_Result Handle() {
    static const ServiceText kDataselect{"dataselect/1", kDataselectVersion};
    static const ServiceText kAvailability{"availability/1", kAvailabilityVersion};
    const bool dataselect = url_.rfind("/fdsnws/dataselect/1/", 0) == 0;
    const bool availability = url_.rfind("/fdsnws/availability/1/", 0) == 0;
    const ServiceText& service = availability ? kAvailability : kDataselect;
    const std::string resource = url_.substr(url_.find("/1/") + 3);
    request_text_ = RequestText();
    if (!dataselect && !availability)
      return RespondError(connection_, MHD_HTTP_NOT_FOUND, "No such service: " + url_, request_text_, service);
    const bool query = resource == "query" || (availability && resource == "extent");
    if (resource == "version" || resource == "application.wadl") {
      if (method_ != "GET") return MethodNotAllowed(service);
      return resource == "version" ? Respond(connection_, MHD_HTTP_OK, std::string(service.version) + "\n", "text/plain")
                                   : Respond(connection_, MHD_HTTP_OK, Wadl(dataselect ? "dataselect" : "availability", dataselect),
                                             "application/xml");
    }
    if (!query) return RespondError(connection_, MHD_HTTP_NOT_FOUND, "No such resource: " + url_, request_text_, service);
    if (method_ != "GET" && method_ != "POST") return MethodNotAllowed(service);
    if (exchange_->body_too_large) {
      return RespondError(connection_, MHD_HTTP_CONTENT_TOO_LARGE,
                          "The POST body is longer than " + std::to_string(service_.settings().max_body_bytes) + " bytes",
                          request_text_, service);
    }
    const Service kind = dataselect ? Service::kDataselect
                                    : resource == "extent" ? Service::kAvailabilityExtent : Service::kAvailabilityQuery;
    Request request;
    RequestError refused;
    const bool parsed = method_ == "POST" ? ParsePost(kind, exchange_->body, &request, &refused)
                                          : ParseQuery(kind, Parameters(), &request, &refused);
    if (!parsed) return RespondError(connection_, MHD_HTTP_BAD_REQUEST, refused.message, request_text_, service);
    std::vector<FileListRow> rows;
    std::string error;
    if (service_.stopping()) return MHD_NO;
    if (!ReadRows(service_, OneStation(request), request, &rows, &error))
      return RespondError(connection_, MHD_HTTP_SERVICE_UNAVAILABLE, error, request_text_, service);
    ArchiveStreams streams = StreamsOf(service_, rows);
    return dataselect ? Dataselect(request, std::move(streams), service)
                      : Availability(request, streams, kind == Service::kAvailabilityExtent, service);
  }

 private:
  enum MHD_Result MethodNotAllowed(const ServiceText& service) {
    return RespondError(connection_, MHD_HTTP_METHOD_NOT_ALLOWED, "Method " + method_ + " is not offered here",
                        request_text_, service);
  }

  static enum MHD_Result Collect(void* context, enum MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(key, value != nullptr ? value : "");
    return MHD_YES;
  }

  std::vector<std::pair<std::string, std::string>> Parameters() const {
    std::vector<std::pair<std::string, std::string>> parameters;
    MHD_get_connection_values(connection_, MHD_GET_ARGUMENT_KIND, Collect, &parameters);
    return parameters;
  }

  std::string RequestText() const {
    std::string text = url_;
    const std::vector<std::pair<std::string, std::string>> parameters = Parameters();
    for (size_t i = 0; i < parameters.size(); ++i)
      text += (i == 0 ? "?" : "&") + parameters[i].first + "=" + parameters[i].second;
    if (method_ == "POST") text += "\n" + exchange_->body.substr(0, 4096);
    return text;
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
    const enum MHD_Result queued = MHD_queue_response(connection_, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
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

enum MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                       const char* upload_data, size_t* upload_data_size, void** exchange_slot) {
  const auto& service = *static_cast<const FdsnService*>(context);
  if (*exchange_slot == nullptr) {
    *exchange_slot = new Exchange;
    return MHD_YES;
  }
  auto* exchange = static_cast<Exchange*>(*exchange_slot);
  if (*upload_data_size > 0) {
    if (exchange->body.size() + *upload_data_size > service.settings().max_body_bytes) {
      exchange->body_too_large = true;
      exchange->body.clear();
    } else if (!exchange->body_too_large) {
      exchange->body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  return Handler(service, connection, url, method, exchange).Handle();
}

void Completed(void*, MHD_Connection*, void** exchange_slot, enum MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*exchange_slot);
  *exchange_slot = nullptr;
}

}  // namespace

int LiveDataselectAnswers() { return live_answers; }

FdsnService::FdsnService(ServiceSettings settings) : settings_(std::move(settings)) {
  // Each worker's connection only reads: the database refuses any change
  // through it, whatever a fault in the service might try.
  settings_.archive.catalogue.read_only = true;
}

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
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(settings_.port), nullptr, nullptr, Answer, this,
                             MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_THREAD_POOL_SIZE, settings_.threads,
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED, Completed,
                             nullptr, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : settings_.port;
  return true;
}

void FdsnService::Stop() {
  stopping_ = true;
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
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
