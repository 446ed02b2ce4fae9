// Test helpers for the xfer connection: a scripted peer on 127.0.0.1, a
// builder of big-endian wire bytes, and a virtual clock that records pauses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "testing/testkit/manual_clock.h"

namespace xfertest {

using Bytes = std::vector<uint8_t>;

// A failure code that no code path sets, to see whether a call left it.
constexpr int32_t kUntouchedLinkError = 4242;

// Builds wire bytes field by field, big-endian, for byte-exact fixtures.
class WireBytes {
 public:
  WireBytes& U16(uint16_t value);
  WireBytes& U32(uint32_t value);
  // An 8-byte name: the text, zero-padded (cut to 8 bytes).
  WireBytes& Name(std::string_view text);
  WireBytes& Time(int32_t seconds, uint32_t microseconds);
  WireBytes& Raw(std::initializer_list<uint8_t> bytes);
  WireBytes& Raw(const Bytes& bytes);
  const Bytes& bytes() const { return bytes_; }
  int size() const { return static_cast<int>(bytes_.size()); }

 private:
  Bytes bytes_;
};

// A whole message: the big-endian length, then the body.
Bytes Message(const Bytes& body);
// An empty message followed by a status message carrying `code`.
Bytes StatusMessages(uint32_t code);

bool WriteAll(int fd, const Bytes& bytes);
// Reads one message and returns its body; empty when the connection ends
// first.
Bytes ReadMessageBody(int fd);

// Listens on 127.0.0.1 and hands every accepted connection, one after the
// other, to the handler on the peer's own thread; the connection is closed
// when the handler returns. The destructor stops listening and joins.
class LoopbackPeer {
 public:
  using Handler = std::function<void(int fd, int connection_index)>;
  explicit LoopbackPeer(Handler handler);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void Run();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int UnusedPort();

// A virtual clock for tests against a peer thread: a wait first gives the
// peer `patience_ms` of real time to send (returning as soon as it has), and
// only then lets virtual time run out; a zero-time wait is a mere look.
// Records every pause asked for.
class PeerClock : public testkit::ManualClock {
 public:
  using testkit::ManualClock::ManualClock;
  void SleepMs(int milliseconds) override;
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override;

  std::vector<int> pauses;
  int patience_ms = 2000;
};

// Both ends of a local stream connection, closed on destruction.
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int ours() const { return fds_[0]; }
  int theirs() const { return fds_[1]; }
  void CloseTheirs();
  // Closes their end with a reset and waits until ours has seen it.
  void ResetTheirs();

 private:
  int fds_[2] = {-1, -1};
};

// Open file descriptors of this process.
int OpenDescriptorCount();

}  // namespace xfertest
