// selvadur-fdsnws: fdsnws-dataselect 1 and fdsnws-availability 1 over an
// archive, read only, on libmicrohttpd (a pool of worker threads, each with
// its own catalogue connection; responses streamed from a callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "app/archive_settings.h"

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
  // A POST body longer than this is refused with 413.
  size_t max_body_bytes = 1 << 20;
};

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

 private:
  ServiceSettings settings_;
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
