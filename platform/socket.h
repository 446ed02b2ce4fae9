// The socket layer the server link uses: IPv4 TCP streams with error codes
// numbered as the Windows Sockets codes, so that one error table serves
// every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Socket error codes (Windows Sockets numbering) that callers test for.
constexpr int kSocketErrorInterrupted = 10004;   // WSAEINTR
constexpr int kSocketErrorWouldBlock = 10035;    // WSAEWOULDBLOCK
constexpr int kSocketErrorConnReset = 10054;     // WSAECONNRESET
constexpr int kSocketErrorNotConnected = 10057;  // WSAENOTCONN
constexpr int kSocketErrorShutdown = 10058;      // WSAESHUTDOWN
constexpr int kSocketErrorTimedOut = 10060;      // WSAETIMEDOUT
constexpr int kSocketErrorRefused = 10061;       // WSAECONNREFUSED

// Start and stop the socket layer (WSAStartup, WSACleanup). No-ops on POSIX.
bool SocketStartup();
void SocketCleanup();

// The code of the last failed socket call of this thread, mapped from errno
// (see MapErrnoToSocketError); 0 when none is pending.
int LastSocketError();
void ClearSocketError();
int MapErrnoToSocketError(int errno_value);

// Owns one socket handle; closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle handle) : handle_(handle) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : handle_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  SocketHandle get() const { return handle_; }
  bool valid() const { return handle_ >= 0; }
  SocketHandle Release() {
    SocketHandle h = handle_;
    handle_ = kInvalidSocket;
    return h;
  }
  void Reset(SocketHandle handle = kInvalidSocket) {
    Close();
    handle_ = handle;
  }
  void Close();

 private:
  SocketHandle handle_ = kInvalidSocket;
};

// A TCP stream socket (AF_INET). kInvalidSocket on failure.
SocketHandle CreateTcpSocket();
void CloseSocket(SocketHandle handle);

// Host name to IPv4 address (network byte order) through the resolver.
bool ResolveIPv4(const std::string& host, uint32_t* address);
// Dotted-decimal text to an IPv4 address, as inet_addr reads it; INADDR_NONE
// (0xFFFFFFFF) when the text is not an address.
uint32_t DottedIPv4(const std::string& host);
// Service name to port, for the protocol text ("tcp").
bool LookupServicePort(const std::string& service, const std::string& protocol, int* port);

bool ConnectIPv4(SocketHandle handle, uint32_t address, uint16_t port);
void SetKeepAlive(SocketHandle handle);
void SetSendBufferSize(SocketHandle handle, int bytes);
void SetReceiveBufferSize(SocketHandle handle, int bytes);

// One send call; never raises SIGPIPE. Bytes sent, or -1 (LastSocketError).
long SendSome(SocketHandle handle, const void* data, size_t length);
// One receive call. Bytes received, 0 when the peer closed, -1 on failure.
long ReceiveSome(SocketHandle handle, void* data, size_t length);
// Receive without removing the bytes from the socket.
long PeekSome(SocketHandle handle, void* data, size_t length);
// Bytes readable without blocking (FIONREAD). False when the query fails.
bool BytesReadable(SocketHandle handle, long* count);

}  // namespace platform
