// The C library's errno values to the codes of the socket error table: on
// POSIX systems every socket call reports through errno, on Windows the few
// calls that do not report through WSAGetLastError.
#include <cerrno>

#include "platform/socket.h"

namespace platform {

int MapErrnoToSocketError(int e) {
  switch (e) {
    case 0: return kSocketErrorNone;
    case EINTR: return kSocketErrorInterrupted;
    case EACCES: return kSocketErrorAccess;
    case EFAULT: return kSocketErrorFault;
    case EINVAL: return kSocketErrorInvalid;
    case EMFILE: case ENFILE: return kSocketErrorTooManyFiles;
    case EWOULDBLOCK: return kSocketErrorWouldBlock;  // EAGAIN is the same value on Linux
    case EINPROGRESS: return kSocketErrorInProgress;
    case EALREADY: return kSocketErrorAlready;
    case ENOTSOCK: case EBADF: return kSocketErrorNotSocket;
    case EMSGSIZE: return kSocketErrorMessageSize;
    case EPROTOTYPE: return kSocketErrorProtocolType;
    case EPROTONOSUPPORT: return kSocketErrorNoProtocol;
#ifdef ESOCKTNOSUPPORT  // not in every C library (mingw-w64 has none)
    case ESOCKTNOSUPPORT: return kSocketErrorNoSocketType;
#endif
    case EOPNOTSUPP: return kSocketErrorNoOperation;
    case EAFNOSUPPORT: return kSocketErrorNoFamily;
    case EADDRINUSE: return kSocketErrorAddressInUse;
    case EADDRNOTAVAIL: return kSocketErrorAddressNotAvail;
    case ENETDOWN: return kSocketErrorNetDown;
    case ENETUNREACH: return kSocketErrorNetUnreachable;
    case ENETRESET: return kSocketErrorNetReset;
    case ECONNABORTED: return kSocketErrorConnAborted;
    case ECONNRESET: return kSocketErrorConnReset;
    case ENOBUFS: case ENOMEM: return kSocketErrorNoBuffers;
    case EISCONN: return kSocketErrorIsConnected;
    case ENOTCONN: return kSocketErrorNotConnected;
    case EPIPE: return kSocketErrorShutdown;
#ifdef ESHUTDOWN
    case ESHUTDOWN: return kSocketErrorShutdown;
#endif
    case ETIMEDOUT: return kSocketErrorTimedOut;
    case ECONNREFUSED: return kSocketErrorRefused;
    case EHOSTUNREACH: return kSocketErrorHostUnreachable;
#ifdef EHOSTDOWN
    case EHOSTDOWN: return kSocketErrorHostUnreachable;
#endif
    default: return kSocketErrorUnmappedBase + e;  // not in the table: "Unknown error"
  }
}

}  // namespace platform
