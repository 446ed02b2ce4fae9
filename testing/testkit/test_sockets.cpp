/*
 * Wraps sockets behind int descriptors so tests make the same calls on Windows and POSIX. Each
 * platform branch defines Started, Handle, Native, kNoSignal and kCloseOnExec. The shared code
 * below uses them unchanged for listening, accepting, connecting, sending, receiving and
 * resetting. On Windows Started brings up Winsock once; on POSIX it does nothing.
 */
#include "testing/testkit/test_sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>

namespace testkit {

#ifdef _WIN32
namespace {

using socklen_t = int;
// Windows send raises no SIGPIPE and has no close-on-exec socket flag, so both add nothing to the
// flags.
constexpr int kNoSignal = 0;
constexpr int kCloseOnExec = 0;

// Winsock must be started once before the first socket of the test program.
bool Started() {
  // The function-local static runs WSAStartup once, on the first call, and every later call
  // returns that first result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A SOCKET is narrowed to int so both platforms share one descriptor type; INVALID_SOCKET maps to
// -1.
int Handle(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
SOCKET Native(int fd) { return static_cast<SOCKET>(fd); }

}  // namespace

void CloseSocketFd(int fd) {
  if (fd >= 0) closesocket(Native(fd));
}

bool PollReadable(int fd, int timeout_ms) {
  WSAPOLLFD p{Native(fd), POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

// A peer's orderly close shows as POLLHUP alone: any event is readable.
int PollReadable(const int fds[], bool ready[], int count, int timeout_ms) {
  // The poll entries live in a fixed array of four; a larger count returns -1 without polling.
  constexpr int kMost = 4;
  if (count > kMost) return -1;
  WSAPOLLFD p[kMost];
  for (int i = 0; i < count; ++i) p[i] = {Native(fds[i]), POLLRDNORM, 0};
  const int rc = WSAPoll(p, static_cast<ULONG>(count), timeout_ms);
  // On a timeout or error (rc <= 0), every entry is marked not ready.
  for (int i = 0; i < count; ++i) ready[i] = rc > 0 && p[i].revents != 0;
  return rc;
}

bool PendingBytes(int fd, long* count) {
  u_long available = 0;
  if (ioctlsocket(Native(fd), FIONREAD, &available) != 0) return false;
  *count = static_cast<long>(available);
  return true;
}

bool LastFailureWasReset() {
  const int e = WSAGetLastError();
  return e == WSAECONNRESET || e == WSAECONNABORTED;
}

void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

// WSAPoll shows a peer's orderly close as POLLHUP.
bool PeerClosed(int fd, int timeout_ms) {
  constexpr int kStepMs = 2;
  // Each round polls without waiting and then sleeps 2 ms: a timeout_ms of 10 gives six checks
  // (waited 0 to 10) over about 12 ms.
  for (int waited = 0; waited <= timeout_ms; waited += kStepMs) {
    WSAPOLLFD p{Native(fd), POLLRDNORM, 0};
    if (WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDNORM)) != 0) return true;
    Sleep(kStepMs);
  }
  return false;
}

// This counts every handle of the process, not only sockets; it is -1 when the count cannot be
// read.
int OpenHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

#else
namespace {

// MSG_NOSIGNAL turns a send on a closed connection into an EPIPE error rather than SIGPIPE.
// SOCK_CLOEXEC keeps sockets out of spawned children such as the test server.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kCloseOnExec = SOCK_CLOEXEC;
constexpr long kNanosecondsPerMillisecond = 1000000L;

bool Started() { return true; }
int Handle(int fd) { return fd; }
int Native(int fd) { return fd; }

}  // namespace

void CloseSocketFd(int fd) {
  if (fd >= 0) close(fd);
}

bool PollReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  // After a signal the poll restarts with the full timeout.
  do {
    rc = poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

int PollReadable(const int fds[], bool ready[], int count, int timeout_ms) {
  constexpr int kMost = 4;
  if (count > kMost) return -1;
  pollfd p[kMost];
  for (int i = 0; i < count; ++i) p[i] = {fds[i], POLLIN, 0};
  int rc;
  do {
    rc = poll(p, static_cast<nfds_t>(count), timeout_ms);
  } while (rc < 0 && errno == EINTR);
  for (int i = 0; i < count; ++i) ready[i] = rc > 0 && p[i].revents != 0;
  return rc;
}

bool PendingBytes(int fd, long* count) {
  int available = 0;
  if (ioctl(fd, FIONREAD, &available) != 0) return false;
  *count = available;
  return true;
}

bool LastFailureWasReset() { return errno == ECONNRESET; }

bool PeerClosed(int fd, int timeout_ms) {
  // POLLRDHUP is reported once the peer has closed or shut down its writing side, even while data
  // are still unread.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

void SleepMilliseconds(int milliseconds) {
  // Splits the time, e.g. 1500 ms into 1 s and 500000000 ns. After an interrupt nanosleep writes
  // the time left back into step, so the loop sleeps only the rest.
  timespec step{milliseconds / 1000, (milliseconds % 1000) * kNanosecondsPerMillisecond};
  while (nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

int OpenHandleCount() {
  int count = 0;
  // Each entry is one open descriptor. The count also takes in "." and ".." and the descriptor
  // opendir holds, so only the difference between two counts says how many were opened.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

#endif

void ResetSocketFd(int fd) {
  if (fd < 0) return;
  // Linger on with a zero timeout makes the close send a reset instead of an orderly FIN.
  linger abort{1, 0};
  setsockopt(Native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  CloseSocketFd(fd);
}

namespace {

// A new TCP socket; -1 on failure.
int StreamSocket() { return Started() ? Handle(socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0)) : -1; }

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // htons puts the port in network byte order; port 0 lets bind pick any free port.
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

int ListenLoopback(int backlog, int* port) {
  int fd = StreamSocket();
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  // A backlog of 0 skips listen and leaves a socket that is bound but not listening. The port bind
  // chose is read back with getsockname.
  if (bind(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog > 0 && listen(Native(fd), backlog) != 0) ||
      getsockname(Native(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocketFd(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int AcceptClient(int listen_fd) {
  int fd = Handle(accept(Native(listen_fd), nullptr, nullptr));
  if (fd < 0) return -1;
  int one = 1;
  // TCP_NODELAY sends small writes at once instead of holding them back to combine them.
  setsockopt(Native(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return fd;
}

long SendBytes(int fd, const void* data, size_t length) {
  // The length is cast to int because the Windows send takes int; the result is the byte count or
  // -1.
  return static_cast<long>(send(Native(fd), static_cast<const char*>(data), static_cast<int>(length), kNoSignal));
}

long ReceiveBytes(int fd, void* data, size_t length, bool whole) {
  // With whole, MSG_WAITALL makes recv wait for all length bytes unless the connection ends or
  // fails first.
  return static_cast<long>(
      recv(Native(fd), static_cast<char*>(data), static_cast<int>(length), whole ? MSG_WAITALL : 0));
}

bool ReceiveLine(int fd, std::string* line, size_t longest, int timeout_ms) {
  line->clear();
  char c = 0;
  // Each byte gets its own poll of up to timeout_ms, so the limit applies per byte, not per line.
  // Reading stops once the line has grown past longest.
  while (line->size() <= longest && PollReadable(fd, timeout_ms) && ReceiveBytes(fd, &c, 1) == 1) {
    if (c == '\n') {
      // A trailing carriage return is dropped, so "ok\r\n" reads as "ok".
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return line->size() <= longest;
    }
    line->push_back(c);
  }
  // A timeout, a closed connection, a read error or a line longer than longest all end here.
  return false;
}

int ConnectLoopback(int port) {
  int fd = StreamSocket();
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  if (connect(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  CloseSocketFd(fd);
  return -1;
}

#ifdef _WIN32
// Windows has no socketpair: a loopback connection plays it.
bool ConnectedPair(int fds[2]) {
  int port = 0;
  // A backlog of 1 is enough for the single connection made next.
  int listener = ListenLoopback(1, &port);
  if (listener < 0) return false;
  const int client = ConnectLoopback(port);
  int server = -1;
  if (client >= 0) server = AcceptClient(listener);
  // The listener is closed whether or not the pair came up; only the two connected ends are kept.
  CloseSocketFd(listener);
  if (server < 0) {
    CloseSocketFd(client);
    return false;
  }
  fds[0] = client;
  fds[1] = server;
  return true;
}

#else
// Both ends are close-on-exec Unix stream sockets, so they do not pass into child processes.
bool ConnectedPair(int fds[2]) { return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }
#endif

}  // namespace testkit
