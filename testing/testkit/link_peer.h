// A hand-driven TCP server on 127.0.0.1 for tests of the server link: it
// takes one client and sends and reads exactly what the test says.
#pragma once

#include <string>

namespace testkit {

// Longest a peer waits for its client; only reached when a test fails.
constexpr int kPeerWaitMs = 10000;

class LinkPeer {
 public:
  // Listens on a free port; port() is 0 when that failed.
  LinkPeer();
  ~LinkPeer();
  LinkPeer(const LinkPeer&) = delete;
  LinkPeer& operator=(const LinkPeer&) = delete;

  int port() const { return port_; }
  bool Accept(int timeout_ms = kPeerWaitMs);
  bool Send(const std::string& bytes);
  // Reads one line, line feed included, into `line`; false when the client
  // closed or nothing came in time.
  bool ReadLine(std::string* line, int timeout_ms = kPeerWaitMs);
  // Reads until the client closes; false when it does not in time.
  bool ReadUntilClosed(int timeout_ms = kPeerWaitMs);
  // Everything read from the client so far.
  const std::string& received() const { return received_; }
  // Bytes read from the client but not yet handed out by ReadLine.
  size_t unread() const { return received_.size() - lines_taken_; }
  // True when the client sends nothing within `ms` milliseconds.
  bool ClientQuiet(int ms);
  // Closes the client connection (the listening socket stays).
  void CloseClient();

 private:
  // Reads once into the pending bytes; false on close, error or timeout.
  bool ReadSome(int timeout_ms);

  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
  std::string received_;
  size_t lines_taken_ = 0;  // bytes of received_ already handed out as lines
};

// Waits until `fd` has at least `count` bytes to read, so that a test on
// virtual time knows what the server has sent before it starts waiting.
bool WaitForReadableBytes(int fd, long count, int timeout_ms = kPeerWaitMs);

}  // namespace testkit
