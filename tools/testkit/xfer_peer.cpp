/*
 * Builds and reads xfer wire bytes for tests. WireBytes chains big-endian integers, 8-byte names
 * and raw bytes; Message frames a body with its 4-byte length, and ReadMessageBody reads one frame
 * back. LoopbackPeer listens on a kernel-chosen loopback port, and its thread hands each accepted
 * connection and its index to a handler, one at a time. PeerClock records each pause. Given a
 * handle and positive patience_ms, it first waits in real time for data before deferring to
 * ManualClock.
 */
#include "tools/testkit/manual_clock.h"
#include "tools/testkit/xfer_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace xfertest {
namespace {

constexpr int kNameBytes = 8;
constexpr int kAcceptPollMs = 10;

void PutBigEndian(Bytes& out, uint32_t value, int width) {
  // Pushes the low `width` bytes, most significant first: 0x1234 at width 2 gives 0x12 then 0x34.
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool ReadAll(int fd, uint8_t* out, size_t count) {
  // MSG_WAITALL blocks until every byte arrives, so a short count means the peer closed or an
  // error occurred.
  return count == 0 || recv(fd, out, count, MSG_WAITALL) == static_cast<ssize_t>(count);
}

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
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
  // A negative seconds value keeps its two's-complement bit pattern on the wire.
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
  // A zero-length message followed by a message whose body is the 4-byte code, which is the pair
  // the client reads as a status.
  return WireBytes().U32(0).Raw(Message(WireBytes().U32(code).bytes())).bytes();
}

bool WriteAll(int fd, const Bytes& bytes) {
  // A blocking stream send returns once every byte is queued.
  return bytes.empty() || send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

Bytes ReadMessageBody(int fd) {
  uint8_t prefix[4];
  if (!ReadAll(fd, prefix, sizeof prefix)) return {};
  const uint32_t length = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                          (uint32_t{prefix[2]} << 8) | prefix[3];
  // The body is sized to whatever the prefix announces; a zero length gives an empty body.
  Bytes body(length);
  if (!ReadAll(fd, body.data(), body.size())) return {};
  return body;
}

LoopbackPeer::LoopbackPeer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ListenLoopback(&port_);
  // The thread starts only when binding and listen succeeded; otherwise the peer accepts nothing.
  if (listen_fd_ >= 0 && listen(listen_fd_, 8) == 0) thread_ = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  // Run sees the flag within one 10 ms poll, but a handler already running must return before join
  // completes.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void LoopbackPeer::Run() {
  while (!stop_.load()) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int index = connections_.fetch_add(1);
    // Connections are served one after another on this thread, and the index counts accepted
    // connections from 0.
    handler_(fd, index);
    close(fd);
  }
}

// Frees a port the kernel just handed out, so a connection to it is normally refused.
int UnusedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

void PeerClock::SleepMs(int milliseconds) {
  pauses.push_back(milliseconds);
  ManualClock::SleepMs(milliseconds);
}

platform::WaitResult PeerClock::WaitReadable(int handle, int timeout_ms) {
  if (handle >= 0 && patience_ms > 0) {
    pollfd waiting{handle, POLLIN, 0};
    if (poll(&waiting, 1, patience_ms) > 0) return platform::WaitResult::kReadable;
  }
  return ManualClock::WaitReadable(handle, timeout_ms);
}

SocketPair::SocketPair() {
  // On failure both ends are -1, which CloseTheirs and the destructor skip.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
}

SocketPair::~SocketPair() {
  CloseTheirs();
  if (fds_[0] >= 0) close(fds_[0]);
}

void SocketPair::CloseTheirs() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

// The count includes . and .., plus the descriptor opendir holds, so only the difference between
// two counts is meaningful.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

}  // namespace xfertest
