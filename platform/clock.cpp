#include "platform/clock.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr long kNanosecondsPerMillisecond = 1000000L;

std::atomic<bool> g_stop{false};
int g_stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  g_stop.store(true);
  if (g_stop_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(g_stop_pipe[1], &byte, 1);
    (void)ignored;
  }
}

// Polls `handle` together with the stop pipe.
WaitResult PollWithStop(int handle, int timeout_ms) {
  if (g_stop.load()) return WaitResult::kStopped;
  pollfd fds[2];
  int count = 0;
  if (handle >= 0) fds[count++] = {handle, POLLIN, 0};
  if (g_stop_pipe[0] >= 0) fds[count++] = {g_stop_pipe[0], POLLIN, 0};
  int rc = poll(fds, count, timeout_ms < 0 ? 0 : timeout_ms);
  if (g_stop.load()) return WaitResult::kStopped;
  if (rc < 0) return errno == EINTR ? WaitResult::kTimeout : WaitResult::kError;
  if (rc == 0) return WaitResult::kTimeout;
  if (handle >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return WaitResult::kReadable;
  if (handle >= 0 && (fds[0].revents & POLLNVAL) != 0) return WaitResult::kError;
  return WaitResult::kTimeout;
}

class RealClock : public Clock {
 public:
  double Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
  }
  void SleepMs(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec ts{milliseconds / kMillisecondsPerSecond,
                (milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !g_stop.load()) {
    }
  }
  WaitResult WaitReadable(int handle, int timeout_ms) override {
    if (handle < 0) {
      SleepMs(timeout_ms);
      return g_stop.load() ? WaitResult::kStopped : WaitResult::kTimeout;
    }
    return PollWithStop(handle, timeout_ms);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

void InstallStopHandlers() {
  if (g_stop_pipe[0] < 0 && pipe(g_stop_pipe) == 0) {
    for (int fd : g_stop_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked calls return at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop.load(); }

void RequestStop() { OnStopSignal(0); }

void ClearStopRequest() {
  g_stop.store(false);
  if (g_stop_pipe[0] >= 0) {
    char drain[64];
    while (read(g_stop_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

}  // namespace platform
