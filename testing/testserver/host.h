// The operating-system calls of the test server that differ between POSIX
// and Windows (host.cpp, host_win.cpp). The rest of its code uses only what
// both share: socket, bind, listen, getsockname and the byte-order helpers
// through the headers included here, and the C library's monotonic clock.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace host {

// Readies the socket layer (Windows Sockets) and makes a send to a closed
// connection fail instead of ending the program (POSIX SIGPIPE). False when
// sockets cannot be used.
bool Startup();

// A TCP socket (on POSIX closed across exec); -1 on failure.
int OpenTcpSocket();
// The next connection on `listen_fd`; -1 on failure.
int Accept(int listen_fd);
void CloseSocket(int fd);
// An int-valued socket option; false when the system refuses it.
bool SetOption(int fd, int level, int name, int value);
// Sends our end of the stream (the client then reads 0); reading goes on.
void ShutdownSending(int fd);
// Closes the socket with a reset instead of an orderly close.
void ResetAndClose(int fd);

// One send or receive call, repeated when a signal interrupts it. Bytes
// moved, 0 from ReceiveSome when the peer has closed, -1 on failure.
long SendSome(int fd, const void* data, size_t length);
long ReceiveSome(int fd, void* data, size_t length);

// Waits up to `timeout_ms` (negative: without limit) for `fd` to become
// readable; a peer's close counts as readable. 1 readable, 0 timed out, -1
// failed.
int WaitReadable(int fd, int timeout_ms);

// Sleeps until the monotonic clock (clock_gettime CLOCK_MONOTONIC) reads
// `due`.
void SleepUntilMonotonic(const timespec& due);

// Creates the directory; true also when it exists already.
bool MakeDirectory(const std::string& path);

// A broken-down UTC time to seconds since 1970 (timegm).
time_t UtcToEpoch(std::tm* calendar);

}  // namespace host
