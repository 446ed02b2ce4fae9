// Blocking TCP utilities of the xfer connection: open by host and service or
// port, wait for readable bytes, receive an exact count, send a whole buffer.
// Failures are reported by the result and by a failure code the caller
// keeps with its connection (`*code`, set on failure only); nothing is
// printed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "platform/socket.h"

// Failure codes set here (the xfer layer's own follow in xfer/xfer_codes.h).
constexpr int32_t kLinkErrorConnectionBroken = 15;  // send: the peer has closed the connection
constexpr int32_t kLinkErrorReceiveFailed = 16;     // other send or receive failure, or silence
constexpr int32_t kLinkErrorHostUnknown = 17;       // the host name does not resolve

// OpenTcpConnection results other than a socket handle.
constexpr int kOpenNoHostOrTimeout = -1;
constexpr int kOpenHostUnresolved = -2;
constexpr int kOpenServiceUnknown = -3;
constexpr int kOpenBadPort = -4;
constexpr int kOpenSocketFailed = -5;
constexpr int kOpenConnectFailed = -6;
constexpr int kOpenConnectTimedOut = -7;  // no answer within the limit
constexpr int kOpenStopped = -8;          // an operator's stop came during the connect

// Seconds a receive waits for the next chunk of data.
constexpr int kReceiveWaitLimitSeconds = 60;

// How ConnectWithin went; kFailed: LastSocketError says why.
enum class Connecting { kConnected, kFailed, kTimedOut, kStopped };
// Connects `socket` to `address`:`port`, waiting on `clock` at most
// `limit_seconds` for the server's answer: a server that never answers
// (its host down, its backlog full, a network that drops the packets)
// costs that much and no more, and the clock's other duties (a status
// line, a stop) go on meanwhile.
Connecting ConnectWithin(platform::Clock& clock, platform::SocketHandle socket, uint32_t address, uint16_t port,
                         int limit_seconds);

// Opens a TCP connection to `host` (a name or a dotted-decimal address).
// The port is that of `service` when one is named (looked up for `protocol`,
// "tcp" when empty), else `port`. Buffer sizes above 0 are applied to the
// socket. `timeout` only has to be positive: one connection attempt is made,
// waiting on `clock` at most `connect_limit_seconds` for the answer.
// Returns the connected handle, which the caller owns, or one of the
// negative kOpen* results (kLinkErrorHostUnknown in `*code` for a name that
// does not resolve).
int OpenTcpConnection(std::string_view host, std::string_view service, int port,
                      std::string_view protocol, int send_buffer_size, int receive_buffer_size,
                      int timeout, int32_t* code, platform::Clock& clock, int connect_limit_seconds);

// True as soon as a receive on `socket` will not block: bytes are there, or
// the peer has closed (the receive then reports it). False when the query
// fails, an operator stop arrives, or more than `limit_seconds` whole seconds
// pass.
bool WaitReadable(platform::Clock& clock, platform::SocketHandle socket, int limit_seconds);

// Receives exactly `n` bytes. Returns n, or the count received before a
// receive failed or the peer closed (kLinkErrorReceiveFailed), or -1 when no
// data came within the wait limit (kLinkErrorReceiveFailed).
long ReceiveExact(platform::Clock& clock, platform::SocketHandle socket, uint8_t* buffer, long n,
                  int32_t* code);

// Sends `n` bytes. Returns n, or the count sent before a failure
// (kLinkErrorConnectionBroken for a broken connection, else
// kLinkErrorReceiveFailed).
long SendAll(platform::SocketHandle socket, const uint8_t* buffer, long n, int32_t* code);
