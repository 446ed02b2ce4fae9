/*
 * Builds and exchanges xfer wire messages in tests. WireBytes appends big-endian fields, Message
 * and StatusMessages frame bodies behind a 4-byte length, and WriteAll and ReadMessageBody move
 * them over a socket. LoopbackPeer hands each accepted connection, in turn, to a handler on its
 * own thread and closes it afterwards. PeerClock waits a little real time for a peer's data before
 * letting virtual time run out. SocketPair holds both ends of a local stream.
 */
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/xfer_peer.h"

#include "testing/testkit/test_sockets.h"

namespace xfertest {
namespace {

constexpr int kNameBytes = 8;
constexpr int kAcceptPollMs = 10;
constexpr int kBacklog = 8;

void PutBigEndian(Bytes& out, uint32_t value, int width) {
  // The top byte goes first: 0x0102 with width 2 pushes 0x01, then 0x02; bytes above the width are
  // dropped.
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool ReadAll(int fd, uint8_t* out, size_t count) {
  // A zero count succeeds without touching the socket; a short read (end of stream or failure)
  // fails.
  return count == 0 || testkit::ReceiveBytes(fd, out, count, true) == static_cast<long>(count);
}

}  // namespace

WireBytes& WireBytes::U16(uint16_t value) {
  PutBigEndian(bytes_, value, 2);
  return *this;
}
WireBytes& WireBytes::U32(uint32_t value) {
  PutBigEndian(bytes_, value, 4);
  return *this;
}
WireBytes& WireBytes::Name(std::string_view text) {
  for (int i = 0; i < kNameBytes; ++i)
    bytes_.push_back(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : 0);
  return *this;
}
WireBytes& WireBytes::Time(int32_t seconds, uint32_t microseconds) {
  return U32(static_cast<uint32_t>(seconds)).U32(microseconds);
}
WireBytes& WireBytes::Raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
WireBytes& WireBytes::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes Message(const Bytes& body) {
  return WireBytes().U32(static_cast<uint32_t>(body.size())).Raw(body).bytes();
}

Bytes StatusMessages(uint32_t code) {
  // The empty message is a bare zero length, with no body, ahead of the framed status code.
  return WireBytes().U32(0).Raw(Message(WireBytes().U32(code).bytes())).bytes();
}

bool WriteAll(int fd, const Bytes& bytes) {
  // A blocking stream send returns once every byte is queued.
  return bytes.empty() || testkit::SendBytes(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

Bytes ReadMessageBody(int fd) {
  uint8_t prefix[4];
  if (!ReadAll(fd, prefix, sizeof prefix)) return {};
  const uint32_t length = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                          (uint32_t{prefix[2]} << 8) | prefix[3];
  Bytes body(length);
  if (!ReadAll(fd, body.data(), body.size())) return {};
  return body;
}

LoopbackPeer::LoopbackPeer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = testkit::ListenLoopback(kBacklog, &port_);
  // Without a listening socket no thread starts, so the destructor has nothing to join.
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Run sees stop_ within one poll interval, unless a handler is still running; the join then
  // waits for that handler.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  testkit::CloseSocketFd(listen_fd_);
}

void LoopbackPeer::Run() {
  while (!stop_.load()) {
    // The short poll lets the loop check stop_ every 10 ms instead of blocking in accept.
    if (!testkit::PollReadable(listen_fd_, kAcceptPollMs)) continue;
    int fd = testkit::AcceptClient(listen_fd_);
    if (fd < 0) continue;
    // Connections are numbered from 0 in accept order, and the count rises before the handler
    // runs.
    const int index = connections_.fetch_add(1);
    handler_(fd, index);
    testkit::CloseSocketFd(fd);
  }
}

int UnusedPort() {
  int port = 0;
  testkit::CloseSocketFd(testkit::ListenLoopback(0, &port));
  return port;
}

void PeerClock::SleepMs(int milliseconds) {
  pauses.push_back(milliseconds);
  ManualClock::SleepMs(milliseconds);
}

platform::WaitResult PeerClock::WaitReadable(int handle, int timeout_ms) {
  // A zero-time look stays a look: the logger asks whether data is already
  // there (to commit before it would wait), not for data to come.
  if (handle >= 0 && patience_ms > 0 && timeout_ms != 0) {
    if (testkit::PollReadable(handle, patience_ms)) return platform::WaitResult::kReadable;
  }
  return ManualClock::WaitReadable(handle, timeout_ms);
}

SocketPair::SocketPair() {
  if (!testkit::ConnectedPair(fds_)) fds_[0] = fds_[1] = -1;
}

SocketPair::~SocketPair() {
  CloseTheirs();
  testkit::CloseSocketFd(fds_[0]);
}

void SocketPair::ResetTheirs() {
  constexpr int kResetWaitMs = 2000;
  testkit::ResetSocketFd(fds_[1]);
  fds_[1] = -1;
  // The wait ensures the reset has reached our end before the test goes on to read from it.
  testkit::PeerClosed(fds_[0], kResetWaitMs);
}

void SocketPair::CloseTheirs() {
  testkit::CloseSocketFd(fds_[1]);
  fds_[1] = -1;
}

int OpenDescriptorCount() { return testkit::OpenHandleCount(); }

}  // namespace xfertest
