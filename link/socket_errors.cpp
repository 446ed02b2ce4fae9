#include "link/socket_errors.h"

namespace {

struct SocketErrorEntry {
  int code;
  const char* text;
};

constexpr SocketErrorEntry kSocketErrors[] = {
    {10004, /* WSAEINTR */
     "The (blocking) Windows Socket 1.1 call was canceled through WSACancelBlockingCall\n"},
    {10013, /* WSAEACCES */
     "Attempt to connect datagram socket to broadcast address failed because setsockopt option SO_BROADCAST is not enabled\n"},
    {10014, /* WSAEFAULT */
     "The parameter is not a valid part of the user address space\n"},
    {10022, /* WSAEINVAL */
     "The parameter s is a listening socket, or the destination address specified is not consistent with that of the constrained group the socket belongs to\n"},
    {10024, /* WSAEMFILE */
     "No more socket descriptors are available\n"},
    {10035, /* WSAEWOULDBLOCK */
     "The socket is marked as nonblocking and the connection cannot be completed immediately\n"},
    {10036, /* WSAEINPROGRESS */
     "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a callback function\n"},
    {10037, /* WSAEALREADY */
     "A nonblocking connect call is in progress on the specified socket\n"},
    {10038, /* WSAENOTSOCK */
     "The descriptor is not a socket\n"},
    {10040, /* WSAEMSGSIZE */
     "The socket is message oriented, and the message is larger than the maximum supported by the underlying transport\n"},
    {10041, /* WSAEPROTOTYPE */
     "The specified protocol is the wrong type for this socket\n"},
    {10043, /* WSAEPROTONOSUPPORT */
     "The specified protocol is not supported\n"},
    {10044, /* WSAESOCKTNOSUPPORT */
     "The specified socket type is not supported in this address family\n"},
    {10045, /* WSAEOPNOTSUPP */
     "MSG_OOB was specified, but the socket is not stream-style such as type SOCK_STREAM, out-of-band data is not supported in the communication domain associated with this socket, or the socket is unidirectional and supports only receive operations\n"},
    {10047, /* WSAEAFNOSUPPORT */
     "Addresses in the specified family cannot be used with this socket\n"},
    {10048, /* WSAEADDRINUSE */
     "The socket's local address is already in use and the socket was not marked to allow address reuse with SO_REUSEADDR. This error usually occurs when executing bind, but could be delayed until this function if the bind was to a partially wild-card address (involving ADDR_ANY) and if a specific address needs to be committed at the time of this function\n"},
    {10049, /* WSAEADDRNOTAVAIL */
     "The remote address is not a valid address (such as ADDR_ANY)\n"},
    {10050, /* WSAENETDOWN */
     "The network subsystem has failed\n"},
    {10051, /* WSAENETUNREACH */
     "The network cannot be reached from this host at this time\n"},
    {10052, /* WSAENETRESET */
     "The connection has been broken due to the \"keep-alive\" activity detecting a failure while the operation was in progress\n"},
    {10053, /* WSAECONNABORTED */
     "The virtual circuit was terminated due to a time-out or other failure. The application should close the socket as it is no longer usable\n"},
    {10054, /* WSAECONNRESET */
     "The virtual circuit was reset by the remote side executing a \"hard\" or \"abortive\" close. For UPD sockets, the remote host was unable to deliver a previously sent UDP datagram and responded with a \"Port Unreachable\" ICMP packet. The application should close the socket as it is no longer usable\n"},
    {10055, /* WSAENOBUFS */
     "No buffer space is available. The socket cannot be connected\n"},
    {10056, /* WSAEISCONN */
     "The socket is already connected (connection-oriented sockets only)\n"},
    {10057, /* WSAENOTCONN */
     "The socket is not connected\n"},
    {10058, /* WSAESHUTDOWN */
     "The socket has been shut down\n"},
    {10060, /* WSAETIMEDOUT */
     "Attempt to connect timed out without establishing a connection\n"},
    {10061, /* WSAECONNREFUSED */
     "The attempt to connect was forcefully rejected\n"},
    {10065, /* WSAEHOSTUNREACH */
     "The remote host cannot be reached from this host at this time\n"},
    {10093, /* WSANOTINITIALISED */
     "struct WSADATA not initialized\n"},
};

constexpr const char* kUnknownSocketError = "Unknown error\n";

}  // namespace

const char* SocketErrorText(int code) {
  for (const SocketErrorEntry& entry : kSocketErrors) {
    if (entry.code == code) return entry.text;
  }
  return kUnknownSocketError;
}
