// The few socket calls the test peers make, on POSIX sockets and on
// Windows Sockets alike. Handles are ints, as the logger's platform layer
// carries them; -1 is no socket.
#pragma once

#include <cstddef>
#include <string>

namespace testkit {

// A TCP socket bound to 127.0.0.1 on a free port and listening with
// `backlog` (0: bound only); its port in *port. -1 on failure.
int ListenLoopback(int backlog, int* port);
// The next client of a listening socket, with small sends going out at once
// (TCP_NODELAY); -1 on failure.
int AcceptClient(int listen_fd);
// A TCP connection to 127.0.0.1:`port`; -1 on failure.
int ConnectLoopback(int port);
void CloseSocketFd(int fd);
// Closes with a reset instead of the orderly end, as a peer that crashed.
void ResetSocketFd(int fd);

// True when `fd` has something to read (or the peer closed) within
// `timeout_ms`.
bool PollReadable(int fd, int timeout_ms);
// Waits up to `timeout_ms` for any of `count` sockets to have something to
// read (or to see its peer close); ready[i] tells which. -1 when the wait
// fails, else how many are ready.
int PollReadable(const int fds[], bool ready[], int count, int timeout_ms);
// One send that never raises SIGPIPE; bytes sent or -1.
long SendBytes(int fd, const void* data, size_t length);
// One receive; with `whole`, waits for all `length` bytes (or the end).
// Bytes received, 0 at the end, -1 on failure.
long ReceiveBytes(int fd, void* data, size_t length, bool whole = false);
// One line of at most `longest` bytes into *line, without its line feed
// (or carriage return and line feed), read a byte at a time so that
// nothing after it is taken; waits up to `timeout_ms` for each byte. False
// on close, failure, timeout or a longer line.
bool ReceiveLine(int fd, std::string* line, size_t longest, int timeout_ms);
// Bytes readable without blocking; false when the query fails.
bool PendingBytes(int fd, long* count);
// True when the last failed call of this thread was a reset connection.
bool LastFailureWasReset();

// True once the peer's close has reached `fd` (within `timeout_ms`).
// Windows shows a close only once the data before it is read; there, data
// waiting counts as the close reached, which on loopback (the peer closed
// right after sending) it has.
bool PeerClosed(int fd, int timeout_ms);

// Both ends of a connected local stream; false on failure.
bool ConnectedPair(int fds[2]);

// Pauses this thread.
void SleepMilliseconds(int milliseconds);

// Handles open in this process (file descriptors, or Windows handles), to
// see that a call leaves none behind; -1 when unknown.
int OpenHandleCount();

}  // namespace testkit
