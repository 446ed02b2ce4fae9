/*
 * Opens TCP connections and moves bytes over them with bounded waits on a caller's clock.
 * OpenTcpConnection checks its arguments, resolves the host and port, sets up a new socket and
 * hands it to ConnectWithin, which waits out a connect that is still under way. ReceiveExact calls
 * WaitReadable before each receive, so a silent peer costs at most the wait limit per chunk, while
 * SendAll loops on sends without waiting. On failure `*code` is written only on the failing path;
 * success leaves it as it was.
 */
#include "link/tcp_socket.h"

#include <cmath>
#include <string>

namespace {

// Protocol used for the service lookup when the caller passes an empty one.
constexpr std::string_view kDefaultProtocol = "tcp";

// Errors that mean the connection is gone. SendAll reports these as kLinkErrorConnectionBroken and
// any other error as kLinkErrorReceiveFailed.
bool IsBrokenConnection(int socket_error) {
  return socket_error == platform::kSocketErrorConnReset ||
         socket_error == platform::kSocketErrorShutdown ||
         socket_error == platform::kSocketErrorNotConnected;
}

}  // namespace

int OpenTcpConnection(std::string_view host, std::string_view service, int port,
                      std::string_view protocol, int send_buffer_size, int receive_buffer_size,
                      int timeout, int32_t* code, platform::Clock& clock, int connect_limit_seconds) {
  // Checked first, so an empty host returns before any lookup, before `*code` is touched and
  // before a socket is made.
  if (host.empty()) return kOpenNoHostOrTimeout;

  uint32_t address = 0;
  // A failed resolution is the only open failure that writes `*code`.
  if (!platform::ResolveIPv4(std::string(host), &address)) {
    *code = kLinkErrorHostUnknown;
    return kOpenHostUnresolved;
  }

  int target_port = port;
  // A named service replaces `port` entirely, so a lookup failure returns kOpenServiceUnknown even
  // when `port` is valid. Without a service only `port <= 0` is refused; a larger value is not
  // checked and is cut to 16 bits, so 70000 becomes 4464.
  if (!service.empty()) {
    const std::string_view lookup_protocol = protocol.empty() ? kDefaultProtocol : protocol;
    if (!platform::LookupServicePort(std::string(service), std::string(lookup_protocol), &target_port))
      return kOpenServiceUnknown;
  } else if (port <= 0) {
    return kOpenBadPort;
  }

  // Only the sign of `timeout` is checked, and only after the host and port checks, so an
  // unresolvable host is reported ahead of a zero timeout.
  if (timeout <= 0) return kOpenNoHostOrTimeout;

  // The wrapper owns the handle, so each early return below closes the socket. Only the kConnected
  // path gives ownership to the caller.
  platform::Socket socket(platform::CreateTcpSocket());
  if (!socket.valid()) return kOpenSocketFailed;
  // The results of these option setters are not checked; a failure here does not stop the connect.
  platform::SetKeepAlive(socket.get());
  if (send_buffer_size > 0) platform::SetSendBufferSize(socket.get(), send_buffer_size);
  if (receive_buffer_size > 0) platform::SetReceiveBufferSize(socket.get(), receive_buffer_size);

  // Only the low 16 bits of a port number mean anything on the wire.
  switch (ConnectWithin(clock, socket.get(), address, static_cast<uint16_t>(target_port), connect_limit_seconds)) {
    case Connecting::kConnected:
      return socket.Release();
    case Connecting::kTimedOut:
      return kOpenConnectTimedOut;
    case Connecting::kStopped:
      return kOpenStopped;
    case Connecting::kFailed:
      // Shares the final return with any result the switch does not list.
      break;
  }
  return kOpenConnectFailed;
}

Connecting ConnectWithin(platform::Clock& clock, platform::SocketHandle socket, uint32_t address, uint16_t port,
                         int limit_seconds) {
  // A connect that completes or fails at once returns without reading the clock.
  switch (platform::StartConnectIPv4(socket, address, port)) {
    case platform::ConnectStart::kConnected:
      return Connecting::kConnected;
    case platform::ConnectStart::kFailed:
      return Connecting::kFailed;
    case platform::ConnectStart::kUnderWay:
      break;
  }
  // The deadline is in clock seconds. With a limit of 0 the first check below already times out.
  const double deadline = clock.Now() + limit_seconds;
  for (;;) {
    const double remaining = deadline - clock.Now();
    if (remaining <= 0.0) return Connecting::kTimedOut;
    // Rounded up so that a leftover fraction still waits. For example, 0.0004 s remaining becomes
    // a 1 ms wait instead of 0.
    const int wait_ms = static_cast<int>(std::ceil(remaining * platform::kMillisecondsPerSecond));
    switch (clock.WaitWritable(socket, wait_ms)) {
      case platform::WaitResult::kWritable:
        // Writability only ends the wait; FinishConnect's answer decides between connected and
        // failed.
        return platform::FinishConnect(socket) ? Connecting::kConnected : Connecting::kFailed;
      case platform::WaitResult::kTimeout:
        // A timed-out wait loops back to recompute what remains; the loop is left through the
        // deadline check.
        break;
      case platform::WaitResult::kStopped:
        return Connecting::kStopped;
      case platform::WaitResult::kReadable:  // not waited for
      case platform::WaitResult::kError:
        return Connecting::kFailed;
    }
  }
}

// Because the deadline is floored, the wait runs a little longer than the limit. At Now 10.7 with
// a limit of 60 the deadline is 71, so the wait lasts 60.3 s; at Now 10.0 it lasts 61 s.
bool WaitReadable(platform::Clock& clock, platform::SocketHandle socket, int limit_seconds) {
  // The limit counts whole seconds of the clock, so the wait ends once the
  // second after the limit has begun.
  const double deadline = std::floor(clock.Now()) + limit_seconds + 1;
  for (;;) {
    long available = 0;
    // Asked before each wait, so bytes already buffered return true without waiting on the clock.
    // A failed query, as on an invalid socket, returns false.
    if (!platform::BytesReadable(socket, &available)) return false;
    if (available > 0) return true;
    const double remaining = deadline - clock.Now();
    if (remaining <= 0) return false;
    const int wait_ms = static_cast<int>(std::ceil(remaining * platform::kMillisecondsPerSecond));
    switch (clock.WaitReadable(socket, wait_ms)) {
      case platform::WaitResult::kReadable:
        // Nothing counted yet readable: the peer has closed or an error is
        // pending. The receive that follows reports which.
        return true;
      case platform::WaitResult::kTimeout:
        break;
      case platform::WaitResult::kStopped:
      case platform::WaitResult::kError:
      case platform::WaitResult::kWritable:  // not waited for
        return false;
    }
  }
}

// With `n` of 0 the loop never runs: the socket and clock are untouched and `*code` stays as it
// was. Each chunk gets a fresh wait limit, so a peer that keeps sending slowly has no overall
// bound. A failed wait returns -1 even when some bytes have already arrived.
long ReceiveExact(platform::Clock& clock, platform::SocketHandle socket, uint8_t* buffer, long n,
                  int32_t* code) {
  long received = 0;
  while (received < n) {
    if (!WaitReadable(clock, socket, kReceiveWaitLimitSeconds)) {
      *code = kLinkErrorReceiveFailed;
      return -1;
    }
    // Asks only for the remainder, so bytes beyond `n` stay queued in the socket.
    const long got = platform::ReceiveSome(socket, buffer + received, static_cast<size_t>(n - received));
    if (got > 0) {
      received += got;
    } else if (got < 0 && platform::LastSocketError() == platform::kSocketErrorInterrupted) {
      // An interrupted receive goes back through WaitReadable before trying again.
      continue;
    } else {
      *code = kLinkErrorReceiveFailed;
      // A 0 result (peer closed) or any other error ends the loop with the count so far. For
      // example, 3 bytes followed by a close gives 3.
      break;
    }
  }
  return received;
}

// Never waits; each send asks for whatever part of the buffer is still unsent.
long SendAll(platform::SocketHandle socket, const uint8_t* buffer, long n, int32_t* code) {
  long sent = 0;
  while (sent < n) {
    const long put = platform::SendSome(socket, buffer + sent, static_cast<size_t>(n - sent));
    if (put > 0) {
      sent += put;
      continue;
    }
    // A zero return is treated as error 0, which is not a broken connection, so it is reported as
    // kLinkErrorReceiveFailed without asking LastSocketError.
    const int error = put < 0 ? platform::LastSocketError() : 0;
    // An interrupted send is retried at once with the same remainder.
    if (error == platform::kSocketErrorInterrupted) continue;
    *code = IsBrokenConnection(error) ? kLinkErrorConnectionBroken : kLinkErrorReceiveFailed;
    break;
  }
  return sent;
}
