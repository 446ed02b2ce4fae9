/*
 * Turns a socket error code into a fixed line of text. It does this by a linear search of a
 * constant table and falls back to a shared "Unknown error" line for any code the table lacks. The
 * table and the fallback sit in an anonymous namespace, so SocketErrorText is the only way to
 * reach them. Every pointer it returns is a string literal with static storage, so callers must
 * not free it and may keep it as long as they like.
 */
#include "link/socket_errors.h"

#include "platform/socket.h"

namespace {

// One code-to-text pair. The text is a literal, so the pointer stays valid for the whole run.
struct SocketErrorEntry {
  int code;
  const char* text;
};

// Entries are searched in the order written here, so if two platform constants shared a value, the
// earlier entry's text would be the one returned. Every text ends in a line feed, so a caller can
// print it as a whole line with nothing added.
constexpr SocketErrorEntry kSocketErrors[] = {
    {platform::kSocketErrorInterrupted,
     "The (blocking) Windows Socket 1.1 call was canceled through WSACancelBlockingCall\n"},
    {platform::kSocketErrorAccess,
     "Attempt to connect datagram socket to broadcast address failed because setsockopt option SO_BROADCAST is not enabled\n"},
    {platform::kSocketErrorFault,
     "The parameter is not a valid part of the user address space\n"},
    {platform::kSocketErrorInvalid,
     "The parameter s is a listening socket, or the destination address specified is not consistent with that of the constrained group the socket belongs to\n"},
    {platform::kSocketErrorTooManyFiles,
     "No more socket descriptors are available\n"},
    {platform::kSocketErrorWouldBlock,
     "The socket is marked as nonblocking and the connection cannot be completed immediately\n"},
    {platform::kSocketErrorInProgress,
     "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a callback function\n"},
    {platform::kSocketErrorAlready,
     "A nonblocking connect call is in progress on the specified socket\n"},
    {platform::kSocketErrorNotSocket,
     "The descriptor is not a socket\n"},
    {platform::kSocketErrorMessageSize,
     "The socket is message oriented, and the message is larger than the maximum supported by the underlying transport\n"},
    {platform::kSocketErrorProtocolType,
     "The specified protocol is the wrong type for this socket\n"},
    {platform::kSocketErrorNoProtocol,
     "The specified protocol is not supported\n"},
    {platform::kSocketErrorNoSocketType,
     "The specified socket type is not supported in this address family\n"},
    {platform::kSocketErrorNoOperation,
     "MSG_OOB was specified, but the socket is not stream-style such as type SOCK_STREAM, out-of-band data is not supported in the communication domain associated with this socket, or the socket is unidirectional and supports only receive operations\n"},
    {platform::kSocketErrorNoFamily,
     "Addresses in the specified family cannot be used with this socket\n"},
    {platform::kSocketErrorAddressInUse,
     "The socket's local address is already in use and the socket was not marked to allow address reuse with SO_REUSEADDR. This error usually occurs when executing bind, but could be delayed until this function if the bind was to a partially wild-card address (involving ADDR_ANY) and if a specific address needs to be committed at the time of this function\n"},
    {platform::kSocketErrorAddressNotAvail,
     "The remote address is not a valid address (such as ADDR_ANY)\n"},
    {platform::kSocketErrorNetDown,
     "The network subsystem has failed\n"},
    {platform::kSocketErrorNetUnreachable,
     "The network cannot be reached from this host at this time\n"},
    {platform::kSocketErrorNetReset,
     "The connection has been broken due to the \"keep-alive\" activity detecting a failure while the operation was in progress\n"},
    {platform::kSocketErrorConnAborted,
     "The virtual circuit was terminated due to a time-out or other failure. The application should close the socket as it is no longer usable\n"},
    {platform::kSocketErrorConnReset,
     "The virtual circuit was reset by the remote side executing a \"hard\" or \"abortive\" close. For UPD sockets, the remote host was unable to deliver a previously sent UDP datagram and responded with a \"Port Unreachable\" ICMP packet. The application should close the socket as it is no longer usable\n"},
    {platform::kSocketErrorNoBuffers,
     "No buffer space is available. The socket cannot be connected\n"},
    {platform::kSocketErrorIsConnected,
     "The socket is already connected (connection-oriented sockets only)\n"},
    {platform::kSocketErrorNotConnected,
     "The socket is not connected\n"},
    {platform::kSocketErrorShutdown,
     "The socket has been shut down\n"},
    {platform::kSocketErrorTimedOut,
     "Attempt to connect timed out without establishing a connection\n"},
    {platform::kSocketErrorRefused,
     "The attempt to connect was forcefully rejected\n"},
    {platform::kSocketErrorHostUnreachable,
     "The remote host cannot be reached from this host at this time\n"},
    {platform::kSocketErrorNotInitialised,
     "struct WSADATA not initialized\n"},
};

// Given for every code that has no entry, including 0. It ends in a line feed like the table
// texts, so a caller prints both cases the same way.
constexpr const char* kUnknownSocketError = "Unknown error\n";

}  // namespace

// Never returns null. At most 30 comparisons are made, one per table entry, before the fallback is
// returned.
const char* SocketErrorText(int code) {
  for (const SocketErrorEntry& entry : kSocketErrors) {
    // The first match ends the search.
    if (entry.code == code) return entry.text;
  }
  // Reached only when no entry's code equals `code`.
  return kUnknownSocketError;
}
