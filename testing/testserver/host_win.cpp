// Windows side of host.h: Windows Sockets 2. Socket handles travel as int,
// as in the logger's own platform layer: they are small numbers in practice
// and INVALID_SOCKET becomes -1.
#include "testing/testserver/host.h"

#include <direct.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace host {
namespace {

SOCKET Native(int fd) { return static_cast<SOCKET>(fd); }
int Portable(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

// Winsock counts bytes in int; a stream socket may move fewer than asked.
int Chunk(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

bool Startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The server starts no processes: which sockets they would inherit does not
// matter here.
int OpenTcpSocket() { return Portable(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }

int Accept(int listen_fd) { return Portable(accept(Native(listen_fd), nullptr, nullptr)); }

void CloseSocket(int fd) { closesocket(Native(fd)); }

bool SetOption(int fd, int level, int name, int value) {
  return setsockopt(Native(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

void ShutdownSending(int fd) { shutdown(Native(fd), SD_SEND); }

void ResetAndClose(int fd) {
  const linger abort_on_close{1, 0};
  setsockopt(Native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
  closesocket(Native(fd));
}

long SendSome(int fd, const void* data, size_t length) {
  return send(Native(fd), static_cast<const char*>(data), Chunk(length), 0);
}

long ReceiveSome(int fd, void* data, size_t length) {
  return recv(Native(fd), static_cast<char*>(data), Chunk(length), 0);
}

// WSAPoll reports a peer's orderly close as POLLHUP alone: readable too,
// the next receive returns 0.
int WaitReadable(int fd, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = Native(fd);
  p.events = POLLRDNORM;
  int rc = WSAPoll(&p, 1, timeout_ms);
  return rc > 0 ? 1 : rc;
}

// The C library here sleeps on the monotonic clock only for a span: sleep
// what is left until it is used up.
void SleepUntilMonotonic(const timespec& due) {
  constexpr long kNanosecondsPerSecond = 1000000000L;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{due.tv_sec - now.tv_sec, due.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += kNanosecondsPerSecond;
    }
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0)) return;
    nanosleep(&left, nullptr);
  }
}

bool MakeDirectory(const std::string& path) { return _mkdir(path.c_str()) == 0 || errno == EEXIST; }

time_t UtcToEpoch(std::tm* calendar) { return _mkgmtime(calendar); }

}  // namespace host
