/*
 * Serves units to a test-server client over TCP and ends the connection in the ways the fault
 * options ask for. ListenTcp and AcceptClient open the connection. SendUnits paces and sends each
 * unit, optionally noting when it left in a sent log. FinishClient or WaitForClientClose end the
 * connection by draining what the client still sends. LineReader buffers received bytes and hands
 * them out one line at a time. All timing uses the monotonic clock.
 */
#include "testing/testserver/connection.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "testing/testserver/host.h"

namespace {

constexpr int kListenBacklog = 8;
constexpr int kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000L;
// How long our close waits for the client's.
constexpr int kCloseWaitMs = 2000;
constexpr size_t kReadChunk = 1024;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
// Bytes of a unit that name it in the sent log: a SeedLink packet's header.
constexpr int kSentLogTagBytes = 8;

double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Reads and discards what the client sends until it closes or `timeout_ms`
// passes. True when the client closed.
bool DrainUntilClosed(int fd, int timeout_ms) {
  // The deadline is absolute, so reading time counts against the timeout: with 2000 ms, a read 500
  // ms in leaves 1500 ms.
  const double deadline = NowSeconds() + timeout_ms / static_cast<double>(kMillisecondsPerSecond);
  char scratch[kReadChunk];
  for (;;) {
    int left_ms = static_cast<int>((deadline - NowSeconds()) * kMillisecondsPerSecond);
    // A negative timeout never expires; the wait below then gets -1 and blocks until data or a
    // close.
    if (left_ms <= 0 && timeout_ms >= 0) return false;
    if (host::WaitReadable(fd, timeout_ms < 0 ? -1 : left_ms) <= 0) return false;
    // Both a receive of 0 and a failed receive count as the client's close; data is discarded and
    // the wait repeats.
    if (host::ReceiveSome(fd, scratch, sizeof scratch) <= 0) return true;
  }
}

void PauseMs(int milliseconds) {
  timespec ts{milliseconds / kMillisecondsPerSecond, (milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond};
  // nanosleep writes the time still left into ts, so after a signal the sleep resumes with the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

int ListenTcp(int port, int* bound_port) {
  int fd = host::OpenTcpSocket();
  if (fd < 0) return -1;
  host::SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, kListenBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    host::CloseSocket(fd);
    return -1;
  }
  *bound_port = ntohs(address.sin_port);
  return fd;
}

int AcceptClient(int listen_fd) { return host::Accept(listen_fd); }

bool SendAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    long n = host::SendSome(fd, bytes, length);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Where --sent-log notes each unit that went out; a no-op without it.
class SentLog {
 public:
  // An empty path leaves file_ null, which makes Note a no-op; appending lets several runs share
  // one log.
  explicit SentLog(const std::string& path) : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}
  ~SentLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  SentLog(const SentLog&) = delete;
  SentLog& operator=(const SentLog&) = delete;

  void Note(const std::string& unit) {
    if (file_ == nullptr) return;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t nanoseconds = static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
    std::fprintf(file_, "%.*s %lld\n", kSentLogTagBytes, unit.c_str(), static_cast<long long>(nanoseconds));
  }

 private:
  std::FILE* file_;
};

namespace {

// Waits until `seconds` after `origin` on the monotonic clock.
void PauseUntil(const timespec& origin, double seconds) {
  // Adding field by field can push nanoseconds past a second: origin 5.9 s plus 0.3 s gives 5 s
  // and 1.2e9 ns, normalised below to 6 s and 0.2e9 ns.
  const int64_t offset = static_cast<int64_t>(seconds * kNanosecondsPerSecond);
  timespec due{origin.tv_sec + static_cast<time_t>(offset / kNanosecondsPerSecond),
               origin.tv_nsec + static_cast<long>(offset % kNanosecondsPerSecond)};
  if (due.tv_nsec >= kNanosecondsPerSecond) {
    due.tv_sec += 1;
    due.tv_nsec -= kNanosecondsPerSecond;
  }
  host::SleepUntilMonotonic(due);
}

}  // namespace

StreamOutcome SendUnits(int fd, const std::vector<std::string>& units, const std::vector<double>& ready_times,
                        const ServerOptions& options) {
  SentLog sent_log(options.sent_log);
  timespec paced_from{};
  clock_gettime(CLOCK_MONOTONIC, &paced_from);
  if (!options.sent_log.empty()) {
    // Each unit leaves as soon as it is sent, not when the client has
    // acknowledged the one before: the time noted is when it left.
    host::SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const int sent = static_cast<int>(i);
    // The checks compare the count already sent: stall_after 3 sends units 0 to 2 and then goes
    // silent.
    if (sent == options.stall_after) {
      // Silent but open until the client gives up.
      DrainUntilClosed(fd, -1);
      return StreamOutcome::kCut;
    }
    if (sent == options.close_mid_unit_after) {
      // Half the unit goes out, so the client is left with a truncated unit when the stream is
      // cut.
      SendAll(fd, units[i].data(), units[i].size() / 2);
      return StreamOutcome::kCut;
    }
    if (i > 0 && options.slow_ms > 0) PauseMs(options.slow_ms);
    // Unit i waits until (ready_times[i] - ready_times[0]) / pace seconds after the start. With
    // ready times 100 and 110 and pace 2, the second unit leaves 5 s in. Units without a ready
    // time go out unpaced.
    if (i > 0 && options.pace > 0.0 && i < ready_times.size())
      PauseUntil(paced_from, (ready_times[i] - ready_times[0]) / options.pace);
    if (!SendText(fd, units[i])) return StreamOutcome::kClientGone;
    sent_log.Note(units[i]);
  }
  return StreamOutcome::kAllSent;
}

void FinishClient(int fd, double linger_seconds) {
  bool client_closed = false;
  if (linger_seconds > 0.0)
    client_closed = DrainUntilClosed(fd, static_cast<int>(linger_seconds * kMillisecondsPerSecond));
  if (!client_closed) {
    // Shutting down sending first shows the client our end while its late data is still read, so
    // the close that follows does not cause a reset.
    host::ShutdownSending(fd);
    DrainUntilClosed(fd, kCloseWaitMs);
  }
  host::CloseSocket(fd);
}

void WaitForClientClose(int fd) { DrainUntilClosed(fd, -1); }

bool LineReader::Next(std::string* line) {
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    char chunk[kReadChunk];
    long n = host::ReceiveSome(fd_, chunk, sizeof chunk);
    // A last line without a line feed is never returned: on a close or failure, Next returns
    // false.
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}
