/*
 * Implements stop handling and waiting on POSIX systems. SIGINT and SIGTERM set a shared atomic
 * flag and write one byte into a pipe. Every PollOnce watches that pipe's read end beside its own
 * handle, so a stop ends a poll at once. InstallStopHandlers must run first for the pipe to exist,
 * and ClearStopRequest empties both the flag and the pipe.
 */
#include "platform/clock.h"
#include "platform/system_clock.h"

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

}  // namespace

double WallClockSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void SleepUnlessStopped(int milliseconds) {
  // A wait of 1500 ms gives {1 s, 500000000 ns}.
  timespec ts{milliseconds / kMillisecondsPerSecond,
              (milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond};
  // nanosleep writes the time left back into ts, so a signal that asked for no stop resumes the
  // rest of the sleep, while a stop ends it early.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !g_stop.load()) {
  }
}

// The stop pipe wakes the poll.
PollOutcome PollOnce(int handle, int timeout_ms, bool writing) {
  pollfd fds[2] = {{handle, static_cast<short>(writing ? POLLOUT : POLLIN), 0}, {g_stop_pipe[0], POLLIN, 0}};
  PollOutcome outcome;
  outcome.ready = poll(fds, g_stop_pipe[0] >= 0 ? 2 : 1, timeout_ms);
  outcome.interrupted = outcome.ready < 0 && errno == EINTR;
  outcome.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  outcome.writable = (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
  outcome.invalid = (fds[0].revents & POLLNVAL) != 0;
  return outcome;
}

void InstallStopHandlers() {
  if (g_stop_pipe[0] < 0 && pipe(g_stop_pipe) == 0) {
    // Both ends are nonblocking, so the handler's write never blocks on a full pipe and the drain
    // loop ends once the pipe is empty.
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
