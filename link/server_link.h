// The one connection to the data server.
#pragma once

#include <array>
#include <cstddef>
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
// Longest wait for the server's reply to one SeedLink command. A reply that
// does not come within it counts as accepted: some servers answer a command
// with nothing but the start of the data stream.
constexpr int kSeedLinkReplyWaitSeconds = 5;
// Room for bytes read from the socket but not yet handed out: the rest of a
// unit, or data that followed a SeedLink reply.
constexpr int kInboxSize = 2 * kRecordBufferSize;

class ServerLink {
 public:
  explicit ServerLink(platform::Clock& clock = platform::SystemClock());
  virtual ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  bool Open();
  // 0: a unit was received; kLinkEnded: the server ended the data, closed
  // the connection or the operator asked to stop (units already received
  // are handed out first, nothing more is waited for); -1: failure.
  int ReceiveNext();
  void Close();
  int ReportSocketError();
  bool OpenLiss();
  bool OpenSeedLink();
  // 0: a unit is in record_buffer; kLinkEnded or -1 as for ReceiveNext.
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

  // Seam for tests and fuzzing: the server's side is played from `bytes`
  // (kept by the caller while the link is used) instead of a connection.
  // No connection is made and commands go nowhere; the bytes are there at
  // once, and once they are used up the server has closed its side.
  void ReadFrom(const uint8_t* bytes, size_t size);

 private:
  // What one wait for more bytes from the server brought.
  enum class Fill { kData, kTimeout, kClosed, kStopped, kFailed };
  // How the bytes at the front of the inbox begin, on the SeedLink stream.
  enum class SeedLinkHead { kPacket, kStreamEnd, kLine, kUndecided };
  // How one command of the SeedLink dialogue went.
  enum class Step { kAccepted, kFailed, kStopped };

  // Creates the socket and connects it to server_host and port; on failure
  // reports the error, shuts the socket layer down and answers false.
  bool ConnectToServer();
  // Waits until the socket has bytes or `deadline` (clock seconds) passes,
  // then appends what it can read to the inbox.
  Fill FillInbox(double deadline);
  void DropFromInbox(size_t count);
  // Closes the connection at the end of the data; answers kLinkEnded.
  int EndLink();

  SeedLinkHead ClassifySeedLinkHead(size_t* line_length) const;
  void DropStrayReplies();
  Step SeedLinkCommand(const std::string& command, int reply_lines);
  bool SendCommand(const std::string& command);
  Step ReadReply(int reply_lines);
  bool FailSeedLink(Step step);

  // FillInbox from the bytes given to ReadFrom.
  Fill FillInboxFromBytes();

  platform::Clock& clock_;
  // Set by ReadFrom: what of the server's bytes is still to come.
  bool reading_bytes_ = false;
  const uint8_t* bytes_next_ = nullptr;
  const uint8_t* bytes_end_ = nullptr;
  std::array<uint8_t, kInboxSize> inbox_{};
  size_t inbox_bytes_ = 0;
  // The server has closed its side: what the inbox holds is all there is.
  bool peer_closed_ = false;
};
