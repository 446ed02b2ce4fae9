// selvadur-fdsnws: fdsnws-dataselect 1 and fdsnws-availability 1 over an
// archive, read only, on libmicrohttpd (a pool of worker threads, each with
// its own catalogue connection; responses streamed from a callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/archive_settings.h"
#include "platform/clock.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace fdsnws {

struct ServiceSettings {
  ArchiveSettings archive;
  // The network code of stations whose group in the INI file names none.
  std::string network = "XX";
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port (see FdsnService::port)
  unsigned threads = 4;
  // A dataselect request that would return more samples than this (counted
  // from the catalogue rows) is refused with 413; about 4 GB of FLOAT32.
  int64_t max_samples = 1000000000;
  // A POST body longer than this is refused with 413 (before "100
  // Continue" when the client announces it).
  size_t max_body_bytes = 1 << 20;
  // Connections one client address may hold at once; more are refused at
  // once, so that one client cannot take every connection.
  unsigned connections_per_address = 32;
  // A request must arrive whole (line, headers, body) within this time of
  // its first byte, however it trickles in; else its connection is closed.
  double receive_seconds = 30.0;
  // The clock of that limit and of the error log's rate limit.
  platform::Clock* clock = &platform::SystemClock();
};

class ConnectionWatch;
class ErrorLog;

class FdsnService {
 public:
  // The catalogue connections it makes are read-only, whatever `settings` say.
  explicit FdsnService(ServiceSettings settings);
  // Stops the service.
  ~FdsnService();
  FdsnService(const FdsnService&) = delete;
  FdsnService& operator=(const FdsnService&) = delete;

  // Listens and serves until Stop. False, with a message in `error`, when
  // the address cannot be used.
  bool Start(std::string* error);
  // Stops listening, ends every response and joins the workers. A request
  // in the making sees stopping() and gives up, so that stopping does not
  // wait for long answers.
  void Stop();
  bool stopping() const { return stopping_; }
  // The port listened on (the one chosen when settings gave 0).
  int port() const { return port_; }
  const ServiceSettings& settings() const { return settings_; }

  // Prints "selvadur-fdsnws: LINE" on standard error the first time this
  // service meets it: a bad row or an overlap is named once per run, not
  // again on every request that reads it.
  void ReportOnce(const std::string& line) const;
  // Prints "selvadur-fdsnws: LINE" on standard error, at most once a minute
  // for each cause; the lines held back are counted.
  void LogError(const std::string& cause, const std::string& line) const;
  // The connection-time limit's work, for tests on a clock of their own:
  // closes the connections whose request has not arrived in time. The
  // service runs it by itself every quarter of a second.
  void CloseLateConnections() const;

  // A connection's course, as the libmicrohttpd callbacks report it.
  void ConnectionOpened(MHD_Connection* connection, int fd) const;
  void RequestArrived(MHD_Connection* connection) const;
  void RequestAnswered(MHD_Connection* connection) const;
  void ConnectionClosed(MHD_Connection* connection) const;

 private:
  ServiceSettings settings_;
  std::unique_ptr<ErrorLog> error_log_;
  std::unique_ptr<ConnectionWatch> watch_;
  mutable std::mutex reported_mutex_;
  mutable std::set<std::string> reported_;
  std::atomic<bool> stopping_{false};
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

// Dataselect answers in progress in this process: each holds open files
// and buffers until its response ends or its client goes away.
int LiveDataselectAnswers();

// The whole program: arguments as main gets them, the exit status back.
int RunFdsnws(int argc, const char* const* argv);

}  // namespace fdsnws
