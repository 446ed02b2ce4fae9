// What one operation of the server link brought, as a value: a unit (or,
// for an opening, a ready link), the link's end, or its failure, with the
// reason the caller prints and decides on. The link itself prints no
// failure.
#pragma once

#include <cstdint>
#include <string>

enum class LinkStatus {
  kOk,      // ReceiveNext: a unit was received; Open: the link is ready
  kEnded,   // the link ended in order; nothing more comes on this connection
  kFailed,  // the link failed or could not be opened
};

// Why a link ended or failed. Every reason says what the caller does next:
// an operator's stop and a refusal end the run whatever the mode; the
// others are losses that a live run recovers from by connecting again.
enum class LinkReason {
  kNone,               // kOk
  kStopped,            // kEnded: the operator asked the program to stop
  kEndOfData,          // kEnded: the server's end of the data (SeedLink "END", xfer end of data)
  kServerClosed,       // kEnded: the server closed the connection
  kTimedOut,           // kFailed: nothing came within the receive limit
  kConnectionReset,    // kFailed: the connection was reset
  kSocketError,        // kFailed: another socket call failed
  kCannotConnect,      // kFailed: the connection could not be made
  kConnectTimedOut,    // kFailed: the server did not answer the connect within the receive limit
  kFramingLost,        // kFailed: a unit's header declared a length no unit has; nothing after it can be framed
  kRefused,            // kFailed: the server refused a command of the opening
  kLateRefusal,        // kFailed: the server refused a command after the opening
  kXferError,          // kFailed: the xfer exchange failed (xfer_code says how)
  kXferRefused,        // kFailed: the xfer server refused the request (xfer_code is its status)
  kSocketLayer,        // kFailed: the socket layer could not be started
  kUnknownServerKind,  // kFailed: the configured server type is none of the three
};

struct LinkResult {
  LinkStatus status = LinkStatus::kOk;
  LinkReason reason = LinkReason::kNone;
  // The server as "host:port", for the lines that name it.
  std::string endpoint;
  // The socket layer's error code when the failure happened (Windows
  // Sockets numbering; 0 when none was pending): its text is the one the
  // operator has always seen first.
  int socket_error = 0;
  // kXferError, kXferRefused: the xfer code (xfer/xfer_codes.h).
  int32_t xfer_code = 0;
  // kRefused: the command refused (without its line end); kRefused and
  // kLateRefusal: the server's reply.
  std::string command;
  std::string reply;
  // kTimedOut, kConnectTimedOut: the limit in seconds.
  int seconds = 0;
  // kFramingLost: which length the header declared, that length and the
  // most it can be.
  enum class Declared { kRecordLength, kStationIdLength };
  Declared declared = Declared::kRecordLength;
  uint64_t declared_bytes = 0;
  uint64_t most_bytes = 0;

  bool ok() const { return status == LinkStatus::kOk; }
  explicit operator bool() const { return ok(); }
  // The server refused what the configuration asks for: connecting again
  // would be refused again.
  bool refused() const {
    return reason == LinkReason::kRefused || reason == LinkReason::kLateRefusal || reason == LinkReason::kXferRefused;
  }

  static LinkResult Ok() { return {}; }
  static LinkResult Ended(LinkReason why) { return Of(LinkStatus::kEnded, why); }
  static LinkResult Failed(LinkReason why) { return Of(LinkStatus::kFailed, why); }

 private:
  static LinkResult Of(LinkStatus status, LinkReason why) {
    LinkResult result;
    result.status = status;
    result.reason = why;
    return result;
  }
};

// What the operator is told of `result`, ending in a line feed, or empty
// for a unit, an operator's stop and the server's end of the data. A socket
// failure and a refusal of the opening begin with the socket error table's
// text (as they always have), then one line names the reason: the refused
// command and the server's reply, or the lost or unreachable server by
// host and port.
std::string LinkResultText(const LinkResult& result);
