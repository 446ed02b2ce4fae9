// POSIX side of host.h.
#include "testing/testserver/host.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host {
namespace {
constexpr mode_t kDirectoryMode = 0755;
}  // namespace

bool Startup() {
  // With SIGPIPE ignored, a send to a closed peer fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int OpenTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int Accept(int listen_fd) {
  for (;;) {
    // accept4 sets close-on-exec together with the accept; a signal interrupt retries, and any
    // other failure returns -1.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void CloseSocket(int fd) { close(fd); }

bool SetOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

void ShutdownSending(int fd) { shutdown(fd, SHUT_WR); }

void ResetAndClose(int fd) {
  // Linger on with a zero timeout makes close discard unsent data and send a reset.
  const linger abort_on_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

long SendSome(int fd, const void* data, size_t length) {
  for (;;) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long ReceiveSome(int fd, void* data, size_t length) {
  for (;;) {
    ssize_t n = recv(fd, data, length, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int WaitReadable(int fd, int timeout_ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms);
    // Any positive count becomes 1, since only one descriptor is polled.
    if (rc >= 0 || errno != EINTR) return rc > 0 ? 1 : rc;
  }
}

void SleepUntilMonotonic(const timespec& due) {
  // clock_nanosleep returns its error instead of setting errno. With an absolute due time, a retry
  // after a signal does not stretch the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), kDirectoryMode) == 0 || errno == EEXIST; }

time_t UtcToEpoch(std::tm* calendar) { return timegm(calendar); }

}  // namespace host
