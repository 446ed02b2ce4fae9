// The web service on arbitrary requests, two ways:
// - its request reader on arbitrary query strings and POST bodies: it never
//   crashes, and a request it takes holds only windows that end after they
//   begin, codes it can match quickly and the documented choices (nodata
//   204 or 404, a format);
// - whole requests (method, target, headers, body) sent over 127.0.0.1 to
//   the service itself, as a client sends them: the service never ends, an
//   answer of its own carries the CORS header, an error answer is in the
//   FDSN form, and no request meets an internal fault (500).
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit/test_sockets.h"
#include "tools/fdsnws/fdsn_request.h"
#include "tools/fdsnws/service.h"

namespace {

// A query string as the server gets it: "&"-separated, each "name=value".
std::vector<std::pair<std::string, std::string>> QueryParameters(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> parameters;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find('&', from);
    if (to == std::string::npos) to = text.size();
    const std::string item = text.substr(from, to - from);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      parameters.emplace_back(item, "");
    } else {
      parameters.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    from = to + 1;
  }
  return parameters;
}

void CheckCodes(const std::vector<std::string>& patterns, bool location) {
  for (const char* code : {"", "ABC", "BHZ", "00", "XX", "  ", "ABCDE"}) fdsnws::MatchesCodes(patterns, code, location);
}

void ParseOnly(bool post, fdsnws::Service service, const std::string& text) {
  fdsnws::Request request;
  fdsnws::RequestError error;
  const bool taken = post ? fdsnws::ParsePost(service, text, &request, &error)
                          : fdsnws::ParseQuery(service, QueryParameters(text), &request, &error);
  if (!taken) {
    if (error.message.empty()) std::abort();  // a refusal always says why
    if (error.status != 400 && error.status != 413) std::abort();
    return;
  }
  if (request.selections.empty() || request.format.empty()) std::abort();
  if (request.nodata != 204 && request.nodata != 404) std::abort();
  if (post && request.selections.size() > fdsnws::kMostSelectionLines) std::abort();
  for (const fdsnws::Selection& selection : request.selections) {
    if (std::isnan(selection.begin) || std::isnan(selection.end) || !(selection.begin < selection.end)) std::abort();
    CheckCodes(selection.networks, false);
    CheckCodes(selection.stations, false);
    CheckCodes(selection.locations, true);
    CheckCodes(selection.channels, false);
  }
  double t = 0.0;
  if (fdsnws::ParseFdsnTime(text, &t) && !std::isfinite(t)) std::abort();
}

// The service, started once: no catalogue is reachable, so a request that
// gets as far as the catalogue is answered 503 (all before it runs as it
// does in service).
fdsnws::FdsnService& Service() {
  static std::unique_ptr<fdsnws::FdsnService> service = [] {
    fdsnws::ServiceSettings settings;
    settings.archive.TakeArgument("odbc=selvadur_fuzz_no_such_source");
    settings.archive.TakeArgument("data=/nonexistent");
    settings.port = 0;
    settings.threads = 2;
    settings.max_body_bytes = 64 * 1024;
    auto started = std::make_unique<fdsnws::FdsnService>(settings);
    std::string error;
    if (!started->Start(&error)) std::abort();
    return started;
  }();
  return *service;
}

// "METHOD\nTARGET\nHEADER\n...\n\nBODY" as an HTTP/1.1 request; a
// Content-Length is added unless the headers give one (or a chunked body).
std::string RequestBytes(const std::string& text) {
  size_t at = 0;
  auto line = [&]() {
    const size_t end = text.find('\n', at);
    std::string taken = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return taken;
  };
  const std::string method = line();
  const std::string target = line();
  std::string headers;
  bool length_given = false;
  while (at < text.size()) {
    const std::string header = line();
    if (header.empty()) break;
    headers += header + "\r\n";
    const std::string lower = [&] {
      std::string l = header;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower.rfind("content-length", 0) == 0 || lower.rfind("transfer-encoding", 0) == 0) length_given = true;
  }
  const std::string body = text.substr(at);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
  if (!length_given) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

// Sends `request` and reads the answer until the service closes, or
// nothing comes for `wait_ms`.
std::string Exchange(const std::string& request, int wait_ms) {
  const int fd = testkit::ConnectLoopback(Service().port());
  if (fd < 0) std::abort();  // the service is gone
  testkit::SendBytes(fd, request.data(), request.size());
  // Nothing more comes: a request still waiting for bytes ends.
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16384];
  long received;
  while (testkit::PollReadable(fd, wait_ms) && (received = testkit::ReceiveBytes(fd, buffer, sizeof buffer)) > 0) {
    answer.append(buffer, static_cast<size_t>(received));
    if (answer.size() > (1u << 20)) break;
  }
  testkit::CloseSocketFd(fd);
  return answer;
}

void WholeRequest(const std::string& text) {
  const std::string answer = Exchange(RequestBytes(text), 2000);
  if (answer.empty()) {
    // The library closed on what it could not read, or holds a request it
    // takes for unfinished until the service's time to receive one runs
    // out; either way the service must still answer the next client.
    const std::string version =
        Exchange("GET /fdsnws/dataselect/1/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
    if (version.rfind("HTTP/1.1 200", 0) != 0) std::abort();
    return;
  }
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) std::abort();
  const int status = std::atoi(answer.c_str() + 9);
  const size_t head_end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, head_end);
  // Answers without the header are the library's own (a malformed request).
  if (head.find("\r\nAccess-Control-Allow-Origin: *") == std::string::npos) return;
  if (status == 500) std::abort();  // an internal fault
  const bool head_only = text.rfind("HEAD\n", 0) == 0;
  if (status >= 400 && !head_only && head_end != std::string::npos &&
      answer.find("Error " + std::to_string(status) + ": ", head_end) == std::string::npos)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses: with bit 8 a whole request, else the service
  // (0 dataselect, 1 availability query, 2 extent) and, with bit 4, a POST
  // body for the reader alone.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 0x8) != 0) {
    WholeRequest(text);
  } else {
    ParseOnly((data[0] & 0x4) != 0, static_cast<fdsnws::Service>(data[0] % 3), text);
  }
  return 0;
}
