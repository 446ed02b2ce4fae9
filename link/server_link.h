// The one connection to the data server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "xfer/xfer_messages.h"

// Size of the receive area of SeedLink packets and LISS records.
constexpr int kRecordBufferSize = 4096;
// Bytes per unit on the wire.
constexpr int kSeedLinkPacketSize = 520;
constexpr int kLissRecordSize = 512;
// A whole unit must arrive within this many seconds.
constexpr int kRecordWaitLimitSeconds = 120;

// ReceiveNext results besides 0 (a unit received) and -1 (failure).
constexpr int kLinkEnded = 1;

class ServerLink {
 public:
  explicit ServerLink(platform::Clock& clock = platform::SystemClock());
  virtual ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  bool Open();
  // 0: a unit was received; kLinkEnded: the server ended the data; -1: failure.
  int ReceiveNext();
  void Close();
  int ReportSocketError();
  bool OpenLiss();
  bool OpenSeedLink();
  int ReceiveRecord();
  bool OpenXfer();
  int ReceiveXferPacket();
  int ReceiveStationTable(platform::SocketHandle socket);

  platform::Socket socket;
  int32_t port = 0;
  std::string server_host;
  std::string server_type;
  std::string station;
  std::vector<std::string> channel_codes;
  std::string window_begin;
  std::string window_end;
  std::array<uint8_t, kRecordBufferSize> record_buffer{};
  // Bytes of the unit in record_buffer (520 or 512).
  int record_size = 0;
  XferStationTable xfer_stations;
  XferPacket xfer_packet;

  platform::Clock& clock() { return clock_; }

 private:
  platform::Clock& clock_;
};
