// The server side of a SeedLink or LISS connection played from arbitrary
// bytes: the link opens (the SeedLink dialogue reads its replies from the
// input), then receives units until the input runs out.
//
// Byte 0 of the input sets up the link: bits 0-1 the number of channels
// (0 to 3), bit 2 a window begin, bit 3 a window end, bit 4 LISS instead of
// SeedLink. The rest is what the server sends, then it closes its side.
//
// Single-threaded and on virtual time: the clock pushes the input into the
// server's end of a loopback connection whenever the link waits, and a
// wait that finds nothing to read ends at once with the whole time passed.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/server_link.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

constexpr uint8_t kChannelCountMask = 3;
constexpr uint8_t kWindowBeginBit = 4;
constexpr uint8_t kWindowEndBit = 8;
constexpr uint8_t kLissBit = 16;
constexpr const char* kChannels[] = {"BHZ", "BHN", "BHE"};
// More units than any input of the fuzzer's length can hold.
constexpr int kMostUnits = 1000;

// A listening socket on 127.0.0.1 for the whole fuzzing run.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, SOMAXCONN) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      abort();
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }
  // The next waiting connection, or -1.
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }
  // Drops connections left over from an earlier input.
  void DropWaiting() {
    for (int fd; (fd = Accept()) >= 0;) close(fd);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Virtual time; every wait first hands the server's next bytes over.
class ServerClock : public platform::ManualClock {
 public:
  ServerClock(Listener& listener, const uint8_t* data, size_t size)
      : listener_(listener), next_(data), end_(data + size) {}
  ~ServerClock() override {
    if (server_fd_ >= 0) close(server_fd_);
  }

  // Never waits for real: what the server has to say is there at once.
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override {
    Feed();
    pollfd p{handle, POLLIN, 0};
    if (handle >= 0 && poll(&p, 1, 0) > 0) return platform::WaitResult::kReadable;
    Advance(static_cast<double>(timeout_ms) / platform::kMillisecondsPerSecond);
    return platform::WaitResult::kTimeout;
  }

 private:
  // Writes as much of the input as the connection takes; once all of it is
  // out, closes the sending side.
  void Feed() {
    if (server_fd_ < 0) server_fd_ = listener_.Accept();
    if (server_fd_ < 0 || finished_) return;
    while (next_ < end_) {
      ssize_t n = send(server_fd_, next_, static_cast<size_t>(end_ - next_), MSG_NOSIGNAL);
      if (n <= 0) return;
      next_ += n;
    }
    // Not close: commands the server never read would turn it into a reset.
    shutdown(server_fd_, SHUT_WR);
    finished_ = true;
  }

  Listener& listener_;
  const uint8_t* next_;
  const uint8_t* end_;
  int server_fd_ = -1;
  bool finished_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Socket error texts go to standard output; keep the fuzzer's log clean.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  if (size == 0) return 0;
  listener.DropWaiting();

  const uint8_t setup = data[0];
  ServerClock clock(listener, data + 1, size - 1);
  auto link = std::make_unique<ServerLink>(clock);
  link->server_type = (setup & kLissBit) != 0 ? "liss" : "seed";
  link->server_host = "127.0.0.1";
  link->port = listener.port();
  link->station = "ANMO";
  for (int c = 0; c < (setup & kChannelCountMask); ++c) link->channel_codes.push_back(kChannels[c]);
  if ((setup & kWindowBeginBit) != 0) link->window_begin = "2024,01,02,03,04,05";
  if ((setup & kWindowEndBit) != 0) link->window_end = "2024,01,02,04,04,05";

  if (!link->Open()) return 0;
  for (int i = 0; i < kMostUnits; ++i) {
    if (link->ReceiveNext() != 0) break;
    // LISS units are 512 bytes; a SeedLink unit is a packet header and a
    // record of 512 to 4096 bytes, and never begins anywhere but at "SL".
    if ((setup & kLissBit) != 0) {
      if (link->record_size != kLissRecordSize) abort();
    } else if (link->record_size < kSeedLinkPacketSize || link->record_size > kRecordBufferSize ||
               link->record_buffer[0] != 'S' || link->record_buffer[1] != 'L') {
      abort();
    }
  }
  return 0;
}
