/*
 * Turns a LinkResult into the text the operator reads, choosing the wording by its reason. Socket
 * failures and refusals put the socket error table's text for socket_error before their own line,
 * and timeouts name the limit in seconds.
 */
#include "link/link_result.h"

#include "link/socket_errors.h"
#include "link/tcp_socket.h"

namespace {

// Gives "Link to host:port lost: why" and a line feed; every lost-link wording goes through it.
std::string Lost(const LinkResult& result, const std::string& why) {
  return "Link to " + result.endpoint + " lost: " + why + "\n";
}

}  // namespace

std::string LinkResultText(const LinkResult& result) {
  // Looked up once before the switch, though only some reasons use it.
  const std::string system_text = SocketErrorText(result.socket_error);
  switch (result.reason) {
    case LinkReason::kNone:
    case LinkReason::kStopped:
    case LinkReason::kEndOfData:
    case LinkReason::kSocketLayer:
    case LinkReason::kUnknownServerKind:
      // These five give an empty string; kServerClosed, though an ending, still gets a line.
      return "";
    case LinkReason::kServerClosed:
      // During the opening the socket table's text comes first, as for any
      // failed opening.
      return (result.status == LinkStatus::kFailed ? system_text : "") +
             Lost(result, "the server closed the connection");
    case LinkReason::kTimedOut:
      // With seconds 60 this gives "Link to host:port lost: no data for 60 s".
      return Lost(result, "no data for " + std::to_string(result.seconds) + " s");
    case LinkReason::kConnectionReset:
      return system_text + Lost(result, "connection reset");
    case LinkReason::kSocketError:
      return system_text + Lost(result, "the connection failed");
    case LinkReason::kCannotConnect:
      return system_text + "Cannot connect to " + result.endpoint + "\n";
    case LinkReason::kConnectTimedOut:
      return "Cannot connect to " + result.endpoint + ": no answer within " + std::to_string(result.seconds) + " s\n";
    case LinkReason::kFramingLost: {
      // With a record length of 8192 and most_bytes 4096 the line reads "framing lost: a header
      // declared a record of 8192 bytes, more than the 4096 one can have".
      const bool record = result.declared == LinkResult::Declared::kRecordLength;
      return Lost(result, std::string("framing lost: a header declared ") +
                              (record ? "a record of " : "a station identifier of ") +
                              std::to_string(result.declared_bytes) + " bytes, more than the " +
                              std::to_string(result.most_bytes) + " one can have");
    }
    case LinkReason::kRefused:
      return system_text + "The server refused " + result.command + ": " + result.reply + "\n";
    case LinkReason::kLateRefusal:
      return system_text + "The server refused a command after the opening: " + result.reply + "\n";
    case LinkReason::kXferError:
      // A failed receive and a broken connection share one wording; any other code is printed as
      // its number.
      if (result.xfer_code == kLinkErrorReceiveFailed || result.xfer_code == kLinkErrorConnectionBroken)
        return Lost(result, "the connection failed, closed or fell silent");
      return Lost(result, "xfer error " + std::to_string(result.xfer_code));
    case LinkReason::kXferRefused:
      return "The xfer server " + result.endpoint + " refused the request: status " +
             std::to_string(result.xfer_code) + "\n";
  }
  // Reached only for a value outside the listed reasons.
  return "";
}
