/*
 * Drives one loopback client by hand: the constructor listens with a backlog of one, and Accept
 * takes the client. Every read appends to received_, which keeps the whole history, while ReadLine
 * hands lines out of it through the lines_taken_ cursor.
 */
#include "testing/testkit/link_peer.h"

#include <string>

#include "testing/testkit/test_sockets.h"

namespace testkit {
namespace {

constexpr int kReadChunk = 4096;
constexpr int kPollStepMs = 2;

bool WaitReadable(int fd, int timeout_ms) { return PollReadable(fd, timeout_ms); }

}  // namespace

LinkPeer::LinkPeer() { listen_fd_ = ListenLoopback(1, &port_); }

LinkPeer::~LinkPeer() {
  CloseClient();
  CloseSocketFd(listen_fd_);
}

bool LinkPeer::Accept(int timeout_ms) {
  if (!WaitReadable(listen_fd_, timeout_ms)) return false;
  // Small sends go out at once, each as the test wrote it.
  client_fd_ = AcceptClient(listen_fd_);
  return client_fd_ >= 0;
}

bool LinkPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Loops because a send may take only part of the bytes; a failure or a zero count gives false.
    long n = SendBytes(client_fd_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool LinkPeer::ReadSome(int timeout_ms) {
  if (client_fd_ < 0 || !WaitReadable(client_fd_, timeout_ms)) return false;
  char chunk[kReadChunk];
  long n = ReceiveBytes(client_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  received_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool LinkPeer::ReadLine(std::string* line, int timeout_ms) {
  for (;;) {
    size_t end = received_.find('\n', lines_taken_);
    if (end != std::string::npos) {
      *line = received_.substr(lines_taken_, end + 1 - lines_taken_);
      lines_taken_ = end + 1;
      return true;
    }
    // Each read may wait the full timeout, so a line that arrives in pieces can take longer than
    // timeout_ms in all.
    if (!ReadSome(timeout_ms)) return false;
  }
}

bool LinkPeer::ReadUntilClosed(int timeout_ms) {
  if (client_fd_ < 0) return false;
  char chunk[kReadChunk];
  for (;;) {
    if (!WaitReadable(client_fd_, timeout_ms)) return false;
    long n = ReceiveBytes(client_fd_, chunk, sizeof chunk);
    if (n == 0) return true;
    // A reset by the client counts as a close, as an orderly end of stream does.
    if (n < 0) return errno == ECONNRESET;
    received_.append(chunk, static_cast<size_t>(n));
  }
}

// A close also makes the socket readable, so a client that has closed is not quiet.
bool LinkPeer::ClientQuiet(int ms) { return client_fd_ >= 0 && !WaitReadable(client_fd_, ms); }

void LinkPeer::CloseClient() {
  CloseSocketFd(client_fd_);
  client_fd_ = -1;
}

bool WaitForReadableBytes(int fd, long count, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    long available = 0;
    // Only counts what is pending and reads nothing, so the bytes stay there for the code under
    // test.
    if (!PendingBytes(fd, &available)) return false;
    if (available >= count) return true;
    SleepMilliseconds(kPollStepMs);
  }
  return false;
}

}  // namespace testkit
