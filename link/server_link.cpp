#include "link/server_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/server_kind.h"
#include "link/socket_errors.h"

ServerLink::ServerLink(const ServerSettings& server, const StreamSettings& streams, platform::Clock& clock)
    : server_(server), streams_(streams), clock_(clock) {}

ServerLink::~ServerLink() = default;

ServerLink::XferState& ServerLink::xfer_state() {
  if (xfer_ == nullptr) xfer_ = std::make_unique<XferState>();
  return *xfer_;
}

XferStationTable& ServerLink::xfer_stations() { return xfer_state().stations; }

XferPacket& ServerLink::xfer_packet() { return xfer_state().packet; }

bool ServerLink::Open() {
  if (!platform::SocketStartup()) return false;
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
  return false;
}

int ServerLink::ReceiveNext() {
  switch (server_.kind) {
    case ServerKind::kXfer:
      return ReceiveXferPacket();
    case ServerKind::kSeedLink:
    case ServerKind::kLiss:
      return ReceiveRecord();
    case ServerKind::kUnknown:
      break;
  }
  return -1;
}

// The socket stays open until the link is destroyed: the driver closes the
// link only at the end of the run.
void ServerLink::Close() {}

int ServerLink::ReportSocketError() {
  std::fputs(SocketErrorText(platform::LastSocketError()), stdout);
  std::fflush(stdout);
  socket.Close();
  return -1;
}

void ServerLink::ReadFrom(const uint8_t* bytes, size_t size) {
  reading_bytes_ = true;
  bytes_next_ = bytes;
  bytes_end_ = bytes + size;
}

bool ServerLink::ConnectToServer() {
  inbox_bytes_ = 0;
  peer_closed_ = false;
  if (reading_bytes_) return true;
  platform::ClearSocketError();
  socket.Reset(platform::CreateTcpSocket());
  bool connected = false;
  if (socket.valid()) {
    uint32_t address = 0;
    if (!platform::ResolveIPv4(server_.host, &address)) address = platform::DottedIPv4(server_.host);
    // Only the low 16 bits of the configured port count.
    connected = platform::ConnectIPv4(socket.get(), address, static_cast<uint16_t>(server_.port));
  }
  if (connected) return true;
  ReportSocketError();
  platform::SocketCleanup();
  return false;
}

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
        return Fill::kFailed;
      case platform::WaitResult::kReadable:
        break;
    }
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

void ServerLink::DropFromInbox(size_t count) {
  count = std::min(count, inbox_bytes_);
  std::memmove(inbox_.data(), inbox_.data() + count, inbox_bytes_ - count);
  inbox_bytes_ -= count;
}

int ServerLink::EndLink() {
  socket.Close();
  return kLinkEnded;
}
