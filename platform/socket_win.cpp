// Windows Sockets 2 implementation of platform/socket.h. The error codes
// come from WSAGetLastError as they are, so they index the socket error
// table without a mapping.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
namespace {
thread_local int g_last_error = 0;

void RecordError() { g_last_error = WSAGetLastError(); }

// Winsock handles are small numbers on 32-bit Windows; the portable
// interface carries them as int, with INVALID_SOCKET as -1.
SOCKET Native(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Winsock counts in int; longer buffers go in int-sized pieces, which a
// stream socket allows (a call may transfer fewer bytes than asked).
int ChunkLength(size_t length) { return length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length); }
}  // namespace

bool SocketStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
void SocketCleanup() { WSACleanup(); }

int LastSocketError() { return g_last_error; }
void ClearSocketError() {
  g_last_error = 0;
  WSASetLastError(0);
}

void Socket::Close() {
  if (handle_ >= 0) {
    ::closesocket(Native(handle_));
    handle_ = kInvalidSocket;
  }
}

SocketHandle CreateTcpSocket() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    RecordError();
    return kInvalidSocket;
  }
  // Child processes must not inherit the connection.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle handle) {
  if (handle >= 0) ::closesocket(Native(handle));
}

bool LookupServicePort(const std::string& service, const std::string& protocol, int* port) {
  // Winsock keeps the result in storage of the calling thread.
  const servent* found = getservbyname(service.c_str(), protocol.c_str());
  if (found == nullptr) return false;
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

ConnectStart StartConnectIPv4(SocketHandle handle, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  u_long nonblocking = 1;
  if (ioctlsocket(Native(handle), FIONBIO, &nonblocking) != 0) {
    RecordError();
    return ConnectStart::kFailed;
  }
  if (::connect(Native(handle), reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    u_long blocking = 0;
    if (ioctlsocket(Native(handle), FIONBIO, &blocking) == 0) return ConnectStart::kConnected;
    RecordError();
    return ConnectStart::kFailed;
  }
  if (WSAGetLastError() == WSAEWOULDBLOCK) return ConnectStart::kUnderWay;
  RecordError();
  return ConnectStart::kFailed;
}

bool FinishConnect(SocketHandle handle) {
  int error = 0;
  int length = sizeof error;
  u_long blocking = 0;
  if (getsockopt(Native(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
      ioctlsocket(Native(handle), FIONBIO, &blocking) != 0) {
    RecordError();
    return false;
  }
  if (error != 0) {
    g_last_error = error;
    return false;
  }
  return true;
}

void SetKeepAlive(SocketHandle handle) {
  BOOL one = TRUE;
  setsockopt(Native(handle), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
}
void SetSendBufferSize(SocketHandle handle, int bytes) {
  setsockopt(Native(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}
void SetReceiveBufferSize(SocketHandle handle, int bytes) {
  setsockopt(Native(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

long SendSome(SocketHandle handle, const void* data, size_t length) {
  int n = ::send(Native(handle), static_cast<const char*>(data), ChunkLength(length), 0);
  if (n == SOCKET_ERROR) {
    RecordError();
    return -1;
  }
  return n;
}

long ReceiveSome(SocketHandle handle, void* data, size_t length) {
  int n = ::recv(Native(handle), static_cast<char*>(data), ChunkLength(length), 0);
  if (n == SOCKET_ERROR) {
    RecordError();
    return -1;
  }
  return n;
}

long PeekSome(SocketHandle handle, void* data, size_t length) {
  // Winsock has no per-call non-blocking flag: peek only what is there.
  u_long available = 0;
  if (ioctlsocket(Native(handle), FIONREAD, &available) != 0) {
    RecordError();
    return -1;
  }
  if (available == 0) {
    // Nothing pending: either nothing came yet or the peer closed; a
    // zero-timeout poll tells which.
    WSAPOLLFD fd{Native(handle), POLLRDNORM, 0};
    if (WSAPoll(&fd, 1, 0) <= 0 || (fd.revents & (POLLRDNORM | POLLHUP)) == 0) {
      WSASetLastError(WSAEWOULDBLOCK);
      return -1;
    }
  }
  int n = ::recv(Native(handle), static_cast<char*>(data), ChunkLength(length), MSG_PEEK);
  if (n == SOCKET_ERROR) {
    RecordError();
    return -1;
  }
  return n;
}

bool BytesReadable(SocketHandle handle, long* count) {
  u_long available = 0;
  if (ioctlsocket(Native(handle), FIONREAD, &available) != 0) {
    RecordError();
    return false;
  }
  *count = static_cast<long>(available);
  return true;
}

}  // namespace platform
