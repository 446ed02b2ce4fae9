/*
 * Runs one connection to a data server, sending Open and ReceiveNext to the xfer, SeedLink or LISS
 * routines by the configured kind. The shared helpers connect, gather server bytes into inbox_
 * (appended by FillInbox, consumed from the front by DropFromInbox) and build end or failure
 * results that close the socket. ReadFrom swaps the socket for caller-held bytes: no connection is
 * made and the inbox fills from those bytes until they run out.
 */
#include "link/server_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/server_kind.h"
#include "link/socket_errors.h"
#include "link/tcp_socket.h"

ServerLink::ServerLink(const ServerSettings& server, const StreamSettings& streams, platform::Clock& clock)
    : server_(server), streams_(streams), clock_(clock) {}

ServerLink::~ServerLink() = default;

// The xfer tables are allocated on the first call only, so links to other servers never pay for
// them; later calls return the same state.
ServerLink::XferState& ServerLink::xfer_state() {
  if (xfer_ == nullptr) xfer_ = std::make_unique<XferState>();
  return *xfer_;
}

XferStationTable& ServerLink::xfer_stations() { return xfer_state().stations; }

XferPacket& ServerLink::xfer_packet() { return xfer_state().packet; }

XferWire& ServerLink::xfer_wire() { return xfer_state().wire; }

std::string ServerLink::endpoint() const { return server_.host + ":" + std::to_string(server_.port); }

LinkResult ServerLink::Open() {
  // A link opened again starts from a closed connection.
  socket.Close();
  if (!platform::SocketStartup()) return LinkResult::Failed(LinkReason::kSocketLayer);
  switch (server_.kind) {
    case ServerKind::kXfer:
      return OpenXfer();
    case ServerKind::kSeedLink:
      return OpenSeedLink();
    case ServerKind::kLiss:
      return OpenLiss();
    case ServerKind::kUnknown:
      break;
  }
  // Reached for kUnknown, and for any kind value the switch does not list.
  return LinkResult::Failed(LinkReason::kUnknownServerKind);
}

LinkResult ServerLink::ReceiveNext() {
  switch (server_.kind) {
    case ServerKind::kXfer:
      return ReceiveXferPacket();
    case ServerKind::kSeedLink:
    case ServerKind::kLiss:
      return ReceiveRecord();
    case ServerKind::kUnknown:
      break;
  }
  return LinkResult::Failed(LinkReason::kUnknownServerKind);
}

// The socket stays open until the link is destroyed: the driver closes the
// link only at the end of the run.
void ServerLink::Close() {}

// Only a plain socket error whose code is a connection reset is renamed kConnectionReset; other
// reasons keep the pending code as detail.
LinkResult ServerLink::SocketFailure(LinkReason why) {
  LinkResult result = LinkResult::Failed(why);
  result.socket_error = platform::LastSocketError();
  if (why == LinkReason::kSocketError && result.socket_error == platform::kSocketErrorConnReset)
    result.reason = LinkReason::kConnectionReset;
  result.endpoint = endpoint();
  socket.Close();
  return result;
}

void ServerLink::ReadFrom(const uint8_t* bytes, size_t size) {
  reading_bytes_ = true;
  bytes_next_ = bytes;
  bytes_end_ = bytes + size;
}

// Each connection starts with an empty inbox and an open peer, so bytes left from a previous
// connection never reach the new one.
LinkResult ServerLink::ConnectToServer() {
  inbox_bytes_ = 0;
  peer_closed_ = false;
  if (reading_bytes_) return LinkResult::Ok();
  platform::ClearSocketError();
  socket.Reset(platform::CreateTcpSocket());
  Connecting outcome = Connecting::kFailed;
  if (socket.valid()) {
    uint32_t address = 0;
    // A host that does not resolve is parsed as a dotted IPv4 address instead.
    if (!platform::ResolveIPv4(server_.host, &address)) address = platform::DottedIPv4(server_.host);
    // Only the low 16 bits of the configured port count.
    outcome = ConnectWithin(clock_, socket.get(), address, static_cast<uint16_t>(server_.port),
                            server_.receive_limit_seconds);
  }
  LinkResult result;
  switch (outcome) {
    case Connecting::kConnected:
      return LinkResult::Ok();
    case Connecting::kStopped:
      result = EndLink(LinkReason::kStopped);
      break;
    case Connecting::kTimedOut:
      result = ConnectUnanswered();
      break;
    case Connecting::kFailed:
      result = SocketFailure(LinkReason::kCannotConnect);
      break;
  }
  // Every failed outcome shuts down the socket layer that Open started; a connected link keeps it.
  platform::SocketCleanup();
  return result;
}

// A connect timeout is reported as a failure, not an end, carrying the receive limit as the
// seconds waited.
LinkResult ServerLink::ConnectUnanswered() {
  LinkResult silence = EndLink(LinkReason::kConnectTimedOut);
  silence.status = LinkStatus::kFailed;
  silence.seconds = server_.receive_limit_seconds;
  return silence;
}

// Copies the smaller of the inbox's free room and the bytes still to come, e.g. 100 free and 30
// left copies 30. When nothing can be copied it reports the server as closed.
ServerLink::Fill ServerLink::FillInboxFromBytes() {
  const size_t count = std::min(inbox_.size() - inbox_bytes_, static_cast<size_t>(bytes_end_ - bytes_next_));
  if (count == 0) {
    peer_closed_ = true;
    return Fill::kClosed;
  }
  std::memcpy(inbox_.data() + inbox_bytes_, bytes_next_, count);
  bytes_next_ += count;
  inbox_bytes_ += count;
  return Fill::kData;
}

// A wait that times out loops to recompute what is left of the deadline. The wait is rounded up to
// whole milliseconds, so a remainder shorter than a millisecond still waits instead of returning
// at once.
ServerLink::Fill ServerLink::FillInbox(double deadline) {
  if (reading_bytes_) return FillInboxFromBytes();
  for (;;) {
    double remaining = deadline - clock_.Now();
    if (remaining <= 0.0) return Fill::kTimeout;
    int wait_ms = static_cast<int>(std::ceil(remaining * platform::kMillisecondsPerSecond));
    switch (clock_.WaitReadable(socket.get(), wait_ms)) {
      case platform::WaitResult::kTimeout:
        continue;
      case platform::WaitResult::kStopped:
        return Fill::kStopped;
      case platform::WaitResult::kError:
      case platform::WaitResult::kWritable:  // not waited for
        return Fill::kFailed;
      case platform::WaitResult::kReadable:
        break;
    }
    // One read per call, at most the inbox's free room.
    long received = platform::ReceiveSome(socket.get(), inbox_.data() + inbox_bytes_, inbox_.size() - inbox_bytes_);
    if (received < 0) return Fill::kFailed;
    if (received == 0) {
      peer_closed_ = true;
      return Fill::kClosed;
    }
    inbox_bytes_ += static_cast<size_t>(received);
    return Fill::kData;
  }
}

// The count is clamped to what is held. memmove handles the overlap: with 10 bytes held and 4
// dropped, the last 6 move to the front.
void ServerLink::DropFromInbox(size_t count) {
  count = std::min(count, inbox_bytes_);
  std::memmove(inbox_.data(), inbox_.data() + count, inbox_bytes_ - count);
  inbox_bytes_ -= count;
}

LinkResult ServerLink::EndLink(LinkReason why) {
  socket.Close();
  LinkResult result = LinkResult::Ended(why);
  result.endpoint = endpoint();
  return result;
}
