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

// Socket error codes, numbered as the Windows Sockets codes. The errno
// mapping (MapErrnoToSocketError) and the message table
// (link/socket_errors.cpp) both use these names, so a code is written once.
enum SocketError : int {
  kSocketErrorNone = 0,
  kSocketErrorInterrupted = 10004,       // WSAEINTR
  kSocketErrorAccess = 10013,            // WSAEACCES
  kSocketErrorFault = 10014,             // WSAEFAULT
  kSocketErrorInvalid = 10022,           // WSAEINVAL
  kSocketErrorTooManyFiles = 10024,      // WSAEMFILE
  kSocketErrorWouldBlock = 10035,        // WSAEWOULDBLOCK
  kSocketErrorInProgress = 10036,        // WSAEINPROGRESS
  kSocketErrorAlready = 10037,           // WSAEALREADY
  kSocketErrorNotSocket = 10038,         // WSAENOTSOCK
  kSocketErrorMessageSize = 10040,       // WSAEMSGSIZE
  kSocketErrorProtocolType = 10041,      // WSAEPROTOTYPE
  kSocketErrorNoProtocol = 10043,        // WSAEPROTONOSUPPORT
  kSocketErrorNoSocketType = 10044,      // WSAESOCKTNOSUPPORT
  kSocketErrorNoOperation = 10045,       // WSAEOPNOTSUPP
  kSocketErrorNoFamily = 10047,          // WSAEAFNOSUPPORT
  kSocketErrorAddressInUse = 10048,      // WSAEADDRINUSE
  kSocketErrorAddressNotAvail = 10049,   // WSAEADDRNOTAVAIL
  kSocketErrorNetDown = 10050,           // WSAENETDOWN
  kSocketErrorNetUnreachable = 10051,    // WSAENETUNREACH
  kSocketErrorNetReset = 10052,          // WSAENETRESET
  kSocketErrorConnAborted = 10053,       // WSAECONNABORTED
  kSocketErrorConnReset = 10054,         // WSAECONNRESET
  kSocketErrorNoBuffers = 10055,         // WSAENOBUFS
  kSocketErrorIsConnected = 10056,       // WSAEISCONN
  kSocketErrorNotConnected = 10057,      // WSAENOTCONN
  kSocketErrorShutdown = 10058,          // WSAESHUTDOWN
  kSocketErrorTimedOut = 10060,          // WSAETIMEDOUT
  kSocketErrorRefused = 10061,           // WSAECONNREFUSED
  kSocketErrorHostUnreachable = 10065,   // WSAEHOSTUNREACH
  kSocketErrorNotInitialised = 10093,    // WSANOTINITIALISED
  // An errno value the table does not hold is mapped to this plus errno,
  // which no table entry matches ("Unknown error").
  kSocketErrorUnmappedBase = 20000,
};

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

// Host name to IPv4 address (network byte order) through the resolver.
bool ResolveIPv4(const std::string& host, uint32_t* address);
// Dotted-decimal text to an IPv4 address, as inet_addr reads it; INADDR_NONE
// (0xFFFFFFFF) when the text is not an address.
uint32_t DottedIPv4(const std::string& host);
// Service name to port, for the protocol text ("tcp").
bool LookupServicePort(const std::string& service, const std::string& protocol, int* port);

// How a connect begun without blocking stands.
enum class ConnectStart {
  kConnected,  // made at once; the socket blocks as before
  kUnderWay,   // the handshake goes on: wait with Clock::WaitWritable, then FinishConnect
  kFailed,     // LastSocketError says why
};
// Begins connecting `handle` to `address`:`port` without blocking, so that
// a server that never answers costs no more than the caller's wait. Until
// FinishConnect the socket does not block.
ConnectStart StartConnectIPv4(SocketHandle handle, uint32_t address, uint16_t port);
// Once the wait for a connect under way has ended: true when the connection
// is made (the socket blocks again), false with the connect's error in
// LastSocketError.
bool FinishConnect(SocketHandle handle);
void SetKeepAlive(SocketHandle handle);
void SetSendBufferSize(SocketHandle handle, int bytes);
void SetReceiveBufferSize(SocketHandle handle, int bytes);

// One send call; never raises SIGPIPE. Bytes sent, or -1 (LastSocketError).
long SendSome(SocketHandle handle, const void* data, size_t length);
// One receive call. Bytes received, 0 when the peer closed, -1 on failure.
long ReceiveSome(SocketHandle handle, void* data, size_t length);
// Bytes readable without blocking (FIONREAD). False when the query fails.
bool BytesReadable(SocketHandle handle, long* count);

}  // namespace platform
