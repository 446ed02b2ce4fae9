#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
thread_local int g_last_error = 0;

void RecordError() { g_last_error = MapErrnoToSocketError(errno); }
}  // namespace

bool SocketStartup() { return true; }
void SocketCleanup() {}

int LastSocketError() { return g_last_error; }
void ClearSocketError() { g_last_error = 0; }

// POSIX errno values to the codes of the socket error table.
int MapErrnoToSocketError(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EWOULDBLOCK: return 10035;  // EAGAIN is the same value on Linux
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: case EBADF: return 10038;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE: case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: case EHOSTDOWN: return 10065;
    default: return 20000 + e;  // not in the table: "Unknown error"
  }
}

void Socket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = kInvalidSocket;
  }
}

SocketHandle CreateTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RecordError();
  return fd;
}

void CloseSocket(SocketHandle handle) {
  if (handle >= 0) ::close(handle);
}

bool ResolveIPv4(const std::string& host, uint32_t* address) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

uint32_t DottedIPv4(const std::string& host) { return inet_addr(host.c_str()); }

bool LookupServicePort(const std::string& service, const std::string& protocol, int* port) {
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr)
    return false;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

bool ConnectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  int rc;
  do {
    rc = ::connect(handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RecordError();
  return rc == 0;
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
  ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
  if (n < 0) RecordError();
  return n;
}

long ReceiveSome(SocketHandle handle, void* data, size_t length) {
  ssize_t n = ::recv(handle, data, length, 0);
  if (n < 0) RecordError();
  return n;
}

long PeekSome(SocketHandle handle, void* data, size_t length) {
  ssize_t n = ::recv(handle, data, length, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) RecordError();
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
