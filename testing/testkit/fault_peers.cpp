/*
 * Plays three faulty peers on the loopback peers of xfer_peer.h, each serving its connection on
 * the peer's own thread. UnitServer runs an optional SeedLink dialogue, sends its units as given,
 * and publishes through atomics when all are out, so a test thread can poll the socket or the
 * kernel's queues. XferRelay and StatementRelay forward traffic between a client and a real server
 * unchanged until a chosen point, then damage, withhold or swallow one exchange; the counts a test
 * reads are kept under a mutex or in atomics.
 */
#include "testing/testkit/fault_peers.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#endif

#include <cstdio>

#include "testing/testkit/test_sockets.h"

namespace testkit {
namespace {

constexpr char kOk[] = "OK\r\n";
constexpr char kHelloReply[] = "SeedLink v3.1 (fault peer)\r\nSelvadur tests\r\n";
constexpr char kHelloCommand[] = "HELLO";
constexpr char kEndCommand[] = "END";
constexpr int kReadChunk = 4096;
constexpr int kPollStepMs = 2;

// Offsets in an xfer data message body (type 1).
constexpr size_t kChannelIndexOffset = 4;
constexpr size_t kSampleCountOffset = 18;
constexpr size_t kDataMessageHeaderSize = 26;
constexpr uint16_t kDataMessageType = 1;
constexpr uint8_t kUnknownMessageType = 0x77;

// The PostgreSQL server's ReadyForQuery message ends every answer: type 'Z',
// length 5, then the transaction status.
constexpr char kReadyForQuery[] = {'Z', 0, 0, 0, 5};
// The five bytes of the message plus the one status byte after them, so the match below looks at
// the last six bytes received.
constexpr size_t kReadyForQuerySize = sizeof kReadyForQuery + 1;
constexpr int kRelayPollMs = 100;

bool SendAll(int fd, const std::string& bytes) { return xfertest::WriteAll(fd, xfertest::Bytes(bytes.begin(), bytes.end())); }

// One command line of the client, without its line end; false when the
// client closed first.
bool ReadCommand(int fd, std::string* command) {
  command->clear();
  char c;
  // One byte at a time, so nothing past the line end is taken from the socket: the next command
  // stays there for the next call.
  while (ReceiveBytes(fd, &c, 1) == 1) {
    if (c == '\n') {
      while (!command->empty() && command->back() == '\r') command->pop_back();
      return true;
    }
    command->push_back(c);
  }
  return false;
}

void WaitUntilClosed(int fd) {
  char chunk[kReadChunk];
  while (ReceiveBytes(fd, chunk, sizeof chunk) > 0) {
  }
}

#ifndef _WIN32
// Bytes the client has not read yet on the connection whose server end is
// `server_fd`, from the kernel's table of TCP sockets; -1 when not found.
long ClientUnread(int server_fd) {
  sockaddr_in server{}, client{};
  socklen_t length = sizeof server;
  if (getsockname(server_fd, reinterpret_cast<sockaddr*>(&server), &length) != 0) return -1;
  length = sizeof client;
  if (getpeername(server_fd, reinterpret_cast<sockaddr*>(&client), &length) != 0) return -1;
  char local[32], remote[32];
  // The raw s_addr value and the port are printed in hex, the way the kernel table writes them;
  // the client's row has the client as local end and the server as remote end, the reverse of this
  // socket's view.
  std::snprintf(local, sizeof local, "%08X:%04X", client.sin_addr.s_addr, ntohs(client.sin_port));
  std::snprintf(remote, sizeof remote, "%08X:%04X", server.sin_addr.s_addr, ntohs(server.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address != local || remote_address != remote) continue;
    // The fifth field is tx_queue:rx_queue in hex; the part after the colon is the client's
    // receive queue, so "00000000:0000002A" gives 42 unread bytes.
    const size_t colon = queues.find(':');
    if (colon == std::string::npos) return -1;
    return std::stol(queues.substr(colon + 1), nullptr, 16);
  }
  return -1;
}
#endif

uint32_t BigEndian(const xfertest::Bytes& body, size_t offset, int width) {
  uint32_t value = 0;
  // Reads `width` bytes most significant first: 00 00 01 2C at width 4 gives 300.
  for (int i = 0; i < width; ++i) value = (value << 8) | body[offset + static_cast<size_t>(i)];
  return value;
}

}  // namespace

std::string SeedLinkPacket(int sequence, const std::string& record) {
  char header[16];
  std::snprintf(header, sizeof header, "SL%06X", sequence);
  return header + record;
}

UnitServer::UnitServer(bool seedlink, std::vector<std::string> units, After after)
    : seedlink_(seedlink), units_(std::move(units)), after_(after), peer_([this](int fd, int) { Serve(fd); }) {
  for (const std::string& unit : units_) unit_bytes_ += static_cast<long>(unit.size());
}

void UnitServer::Serve(int fd) {
  if (seedlink_) {
    // Every command but HELLO is answered with OK; END ends the dialogue unanswered, and the units
    // follow right after it.
    for (std::string command; ReadCommand(fd, &command) && command != kEndCommand;) {
      if (!SendAll(fd, command == kHelloCommand ? kHelloReply : kOk)) return;
    }
  }
  // Set only once the dialogue is over and reset when Serve returns, so WaitUntilTaken inspects
  // the queues only while units are being sent or held.
  client_fd_.store(fd);
  for (const std::string& unit : units_) {
    if (!SendAll(fd, unit)) break;
  }
  all_sent_.store(true);
  if (after_ == After::kHold) WaitUntilClosed(fd);
  client_fd_.store(-1);
}

bool UnitServer::WaitUntilWaitingAt(int client_socket, int timeout_ms) const {
  for (int waited = 0; waited <= timeout_ms; waited += kPollStepMs) {
    long unread = 0;
    // The unread count must equal the total exactly, which holds only while the client has read
    // none of it; sleeps are not counted, so the wait can outlast timeout_ms.
    if (all_sent_.load() && PendingBytes(client_socket, &unread) && unread == unit_bytes_) return true;
    SleepMilliseconds(kPollStepMs);
  }
  return false;
}

#ifndef _WIN32
bool UnitServer::WaitUntilTaken(int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = client_fd_.load();
    int unacknowledged = -1;
    // SIOCOUTQ gives the bytes still in this socket's send queue, unsent or unacknowledged; zero
    // there and zero in the client's receive queue mean the client read everything.
    if (all_sent_.load() && fd >= 0 && ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
        ClientUnread(fd) == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  return false;
}
#endif

XferRelay::XferRelay(int server_port, int data_messages, Fault fault)
    : server_port_(server_port),
      data_messages_(data_messages),
      fault_(fault),
      peer_([this](int fd, int) { Relay(fd); }) {}

std::map<int, size_t> XferRelay::samples_passed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_passed_;
}

void XferRelay::Relay(int client_fd) {
  // The client's request goes to the server re-framed; an empty request, a failed connect or a
  // failed write ends the relay.
  const xfertest::Bytes request = xfertest::ReadMessageBody(client_fd);
  const int server_fd = ConnectLoopback(server_port_);
  if (request.empty() || server_fd < 0 || !xfertest::WriteAll(server_fd, xfertest::Message(request))) {
    CloseSocketFd(server_fd);
    return;
  }
  // The station table, then data messages and status messages (an empty
  // message followed by one carrying the code).
  bool table_passed = false;
  bool status_follows = false;
  int data_passed = 0;
  for (;;) {
    uint8_t prefix[4];
    if (ReceiveBytes(server_fd, prefix, sizeof prefix, true) != sizeof prefix) break;
    const uint32_t length = BigEndian(xfertest::Bytes(prefix, prefix + sizeof prefix), 0, sizeof prefix);
    xfertest::Bytes body(length);
    if (length > 0 && ReceiveBytes(server_fd, body.data(), length, true) != static_cast<long>(length)) break;
    // The first message is the station table, and a message after an empty one is a status, so
    // neither counts as data; status_follows still holds the previous message's value here.
    const bool data_message = table_passed && !status_follows && length >= kDataMessageHeaderSize &&
                              BigEndian(body, 0, 2) == kDataMessageType;
    status_follows = table_passed && length == 0;
    table_passed = true;
    // With data_messages 2 the first two data messages pass whole and the third gets the fault.
    if (data_message && data_passed == data_messages_) {
      xfertest::Bytes message = xfertest::Message(body);
      if (fault_ == Fault::kCloseMidMessage) message.resize(message.size() / 2);
      // Overwrites the first body byte, the high byte of the type, and leaves the length as it
      // was.
      if (fault_ == Fault::kGarbage) message[sizeof prefix] = kUnknownMessageType;
      if (fault_ != Fault::kStall) xfertest::WriteAll(client_fd, message);
      if (fault_ == Fault::kStall) WaitUntilClosed(client_fd);
      break;
    }
    if (!xfertest::WriteAll(client_fd, xfertest::Message(body))) break;
    if (data_message) {
      ++data_passed;
      std::lock_guard<std::mutex> lock(mutex_);
      // Counts samples by the channel index at body offset 4, adding the 4-byte sample count at
      // offset 18.
      samples_passed_[static_cast<int>(BigEndian(body, kChannelIndexOffset, 2))] +=
          BigEndian(body, kSampleCountOffset, 4);
    }
  }
  CloseSocketFd(server_fd);
}

StatementRelay::StatementRelay(int server_port)
    : server_port_(server_port), peer_([this](int fd, int) { Relay(fd); }) {}

void StatementRelay::Relay(int client_fd) {
  const int server_fd = ConnectLoopback(server_port_);
  if (server_fd < 0) return;
  // While dropping: the statement has gone on, and the answer is swallowed
  // until its end shows.
  bool dropping = false;
  std::string swallowed;
  char chunk[kReadChunk];
  const int ends[2] = {client_fd, server_fd};
  for (;;) {
    bool ready[2];
    if (PollReadable(ends, ready, 2, kRelayPollMs) < 0) break;
    if (ready[0]) {
      const long got = ReceiveBytes(client_fd, chunk, sizeof chunk);
      if (got <= 0) break;
      const std::string message(chunk, static_cast<size_t>(got));
      // The first client chunk after arming claims it and is taken as the statement whose answer
      // is swallowed.
      if (armed_.exchange(false)) dropping = true;
      const char* text = armed_text_.load();
      if (text != nullptr && message.find(text) != std::string::npos && armed_text_.compare_exchange_strong(text, nullptr)) {
        dropping = true;
      }
      if (!SendAll(server_fd, message)) break;
    }
    if (ready[1]) {
      const long got = ReceiveBytes(server_fd, chunk, sizeof chunk);
      if (got <= 0) break;
      if (!dropping) {
        if (!SendAll(client_fd, std::string(chunk, static_cast<size_t>(got)))) break;
        continue;
      }
      // Swallowed bytes accumulate across reads, so a ReadyForQuery split over two chunks is still
      // found at the end.
      swallowed.append(chunk, static_cast<size_t>(got));
      if (swallowed.size() >= kReadyForQuerySize &&
          swallowed.compare(swallowed.size() - kReadyForQuerySize, sizeof kReadyForQuery, kReadyForQuery,
                            sizeof kReadyForQuery) == 0) {
        dropped_.fetch_add(1);
        break;
      }
    }
  }
  CloseSocketFd(server_fd);
}

}  // namespace testkit
