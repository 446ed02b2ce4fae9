/*
 * POSIX implementation of the socket layer: thin wrappers over the BSD socket calls. On failure a
 * call maps errno to the Windows-numbered codes and stores the result in a per-thread slot that
 * LastSocketError reads. Connecting takes two steps: StartConnectIPv4 makes the socket
 * non-blocking and begins the connect, and after the caller's wait FinishConnect reads the outcome
 * and restores blocking mode. Startup and cleanup have nothing to do here.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
// Thread-local, so one thread's failure never replaces the code another thread is about to read;
// calls that succeed leave it as it is.
thread_local int g_last_error = 0;

void RecordError() { g_last_error = MapErrnoToSocketError(errno); }

bool SetBlocking(int fd, bool blocking) {
  // The flags are read first so that only O_NONBLOCK changes and every other flag is kept.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
}  // namespace

bool SocketStartup() { return true; }
void SocketCleanup() {}

int LastSocketError() { return g_last_error; }
void ClearSocketError() { g_last_error = 0; }

void Socket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = kInvalidSocket;
  }
}

SocketHandle CreateTcpSocket() {
  // SOCK_CLOEXEC keeps the handle out of programs started through exec.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RecordError();
  return fd;
}

bool LookupServicePort(const std::string& service, const std::string& protocol, int* port) {
  servent entry;
  servent* found = nullptr;
  // The reentrant lookup stores the entry's strings in this buffer; a name it does not know leaves
  // found null even when the call returns 0.
  char scratch[1024];
  if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr)
    return false;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

ConnectStart StartConnectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  if (!SetBlocking(handle, false)) {
    RecordError();
    return ConnectStart::kFailed;
  }
  if (::connect(handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    // A connection made at once whose blocking mode cannot be restored falls through and is
    // reported as failed.
    if (SetBlocking(handle, true)) return ConnectStart::kConnected;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // A signal during a connect that does not block leaves it under way too.
    return ConnectStart::kUnderWay;
  }
  RecordError();
  return ConnectStart::kFailed;
}

bool FinishConnect(SocketHandle handle) {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the connect's own outcome as a value, mapped directly below; a failing query or
  // mode change reports through errno instead.
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || !SetBlocking(handle, true)) {
    RecordError();
    return false;
  }
  if (error != 0) {
    g_last_error = MapErrnoToSocketError(error);
    return false;
  }
  return true;
}

void SetKeepAlive(SocketHandle handle) {
  int one = 1;
  setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}
void SetSendBufferSize(SocketHandle handle, int bytes) {
  setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}
void SetReceiveBufferSize(SocketHandle handle, int bytes) {
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

long SendSome(SocketHandle handle, const void* data, size_t length) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
  ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
  if (n < 0) RecordError();
  return n;
}

long ReceiveSome(SocketHandle handle, void* data, size_t length) {
  ssize_t n = ::recv(handle, data, length, 0);
  if (n < 0) RecordError();
  return n;
}

bool BytesReadable(SocketHandle handle, long* count) {
  int available = 0;
  if (ioctl(handle, FIONREAD, &available) != 0) {
    RecordError();
    return false;
  }
  *count = available;
  return true;
}

}  // namespace platform
