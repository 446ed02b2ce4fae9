#include "tools/testkit/link_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {
namespace {

constexpr int kReadChunk = 4096;
constexpr int kPollStepMs = 2;
constexpr long kNanosecondsPerMillisecond = 1000000L;

// True only when data, or an end of stream, is waiting before the timeout; an interrupted poll is
// retried with the full timeout again.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

LinkPeer::LinkPeer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  // The zeroed port lets the kernel pick a free one, read back by getsockname.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listen_fd_, 1) == 0 &&
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
}

LinkPeer::~LinkPeer() {
  CloseClient();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool LinkPeer::Accept(int timeout_ms) {
  if (!WaitReadable(listen_fd_, timeout_ms)) return false;
  client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_fd_ < 0) return false;
  // Small sends go out at once, each as the test wrote it.
  int one = 1;
  setsockopt(client_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Loops until every byte is written; MSG_NOSIGNAL makes a closed peer a false return rather than a
// SIGPIPE.
bool LinkPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(client_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool LinkPeer::ReadSome(int timeout_ms) {
  if (client_fd_ < 0 || !WaitReadable(client_fd_, timeout_ms)) return false;
  char chunk[kReadChunk];
  ssize_t n = recv(client_fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  received_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Returns the next whole line with its newline; received_ keeps all bytes, so ReadLine and direct
// reads of received_ see the same data.
bool LinkPeer::ReadLine(std::string* line, int timeout_ms) {
  for (;;) {
    size_t end = received_.find('\n', lines_taken_);
    if (end != std::string::npos) {
      *line = received_.substr(lines_taken_, end + 1 - lines_taken_);
      lines_taken_ = end + 1;
      return true;
    }
    if (!ReadSome(timeout_ms)) return false;
  }
}

// True on an orderly close or a connection reset; false on a timeout or any other error.
bool LinkPeer::ReadUntilClosed(int timeout_ms) {
  if (client_fd_ < 0) return false;
  char chunk[kReadChunk];
  for (;;) {
    if (!WaitReadable(client_fd_, timeout_ms)) return false;
    ssize_t n = recv(client_fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    received_.append(chunk, static_cast<size_t>(n));
  }
}

bool LinkPeer::ClientQuiet(int ms) { return client_fd_ >= 0 && !WaitReadable(client_fd_, ms); }

void LinkPeer::CloseClient() {
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = -1;
}

// Checks FIONREAD every 2 ms; a timeout of 10 ms makes six checks (0, 2, …, 10) before giving up.
bool WaitForReadableBytes(int fd, long count, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) return false;
    if (available >= count) return true;
    timespec step{0, kPollStepMs * kNanosecondsPerMillisecond};
    nanosleep(&step, nullptr);
  }
  return false;
}

}  // namespace testkit
