// The one connection to the data server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/miniseed.h"
#include "archive/stream_table.h"
#include "link/link_result.h"
#include "link/server_settings.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "xfer/xfer_messages.h"
#include "xfer/xfer_wire.h"

// Size of the receive area of SeedLink packets and LISS records: the
// longest record a server sends, after its SeedLink header.
constexpr int kRecordBufferSize = static_cast<int>(kSeedLinkHeaderSize + kLongestRecordLength);
// Bytes per unit on the wire: a LISS record, and the shortest SeedLink
// packet (a SeedLink packet carries a record of the length its blockette
// 1000 declares).
constexpr int kSeedLinkPacketSize = static_cast<int>(kSeedLinkHeaderSize + kMiniSeedRecordSize);
constexpr int kLissRecordSize = 512;
// The SELECT argument of the standard dialogue for `channel`, configured
// with the location codes `locations` ("??" = the blank code): the location
// before the channel when there is exactly one and it is not "??", else
// the channel alone (the logger picks the locations itself).
std::string SeedLinkSelector(const std::string& channel, const std::vector<std::string>& locations);
// Longest wait for the server's reply to one SeedLink command. A reply that
// does not come within it counts as accepted: some servers answer a command
// with nothing but the start of the data stream.
constexpr int kSeedLinkReplyWaitSeconds = 5;
// Room for bytes read from the socket but not yet handed out: the rest of a
// unit, or data that followed a SeedLink reply.
constexpr int kInboxSize = 2 * kRecordBufferSize;

// SeedLink 4 (link/seedlink4.cpp). Whether the first line of a server's
// HELLO reply offers SeedLink 4 ("SLPROTO:4.0").
bool OffersSeedLink4(std::string_view hello_line);
// The SELECT pattern "LOC_B_S_SS" of `channel` at `location` ("??": the
// blank location, the empty code).
std::string SeedLink4Selector(const std::string& channel, const std::string& location);
// The window text "Y,M,D,h,m,s" as SeedLink 4's "YYYY-MM-DDThh:mm:ssZ".
std::string SeedLink4Time(const std::string& window_text);

class ServerLink {
 public:
  // Speaks to the server of `server` for the streams of `streams`; both
  // must outlive the link.
  ServerLink(const ServerSettings& server, const StreamSettings& streams,
             platform::Clock& clock = platform::SystemClock());
  virtual ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Connects and runs the opening of the configured kind. Ok when the link
  // is ready for ReceiveNext; a failure closes the connection. May be
  // called again after the link ended or failed: it then connects anew.
  LinkResult Open();
  // Ok: a unit was received. Ended: the server ended the data or closed
  // the connection, or the operator asked to stop (units already received
  // are handed out first, nothing more is waited for). Failed: the
  // connection failed, fell silent or the server refused a command.
  LinkResult ReceiveNext();
  void Close();
  // The failure `why` with the socket layer's pending error; closes the
  // socket.
  LinkResult SocketFailure(LinkReason why);
  LinkResult OpenLiss();
  LinkResult OpenSeedLink();
  // Ok: a unit is in record_buffer; else as for ReceiveNext.
  LinkResult ReceiveRecord();
  LinkResult OpenXfer();
  LinkResult ReceiveXferPacket();
  // 0 when the station table came into xfer_stations(), else -1 with the
  // reason in xfer_code() (the server's status when it refused).
  int ReceiveStationTable(platform::SocketHandle socket);
  // The code of the xfer exchange's last failure (xfer/xfer_codes.h).
  int32_t xfer_code() { return xfer_wire().code; }
  // The xfer connection's message buffer and failure code.
  XferWire& xfer_wire();
  // The server as "host:port", as the failure lines name it.
  std::string endpoint() const;

  const ServerSettings& server() const { return server_; }
  const StreamSettings& streams() const { return streams_; }
  // From the next Open on, the request begins at `window_begin` instead of
  // the configured begin: a lost link opened again asks for what it missed.
  void RequestFrom(const std::string& window_begin) { request_begin_ = window_begin; }

  platform::Socket socket;
  std::array<uint8_t, kRecordBufferSize> record_buffer{};
  // Bytes of the unit in record_buffer.
  int record_size = 0;
  // The xfer server's station table and the packet last received from it,
  // zeroed, made on first use: together some 270 KB, which links to other
  // servers never need.
  XferStationTable& xfer_stations();
  XferPacket& xfer_packet();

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
  // How one command of the SeedLink dialogue went. kSilent: no reply came
  // within the wait, which counts as accepted. kFailed: a send or receive
  // failed; kClosed: the server hung up; kRefused: it answered with an
  // error (the reply is in last_reply_).
  enum class Step { kAccepted, kSilent, kFailed, kClosed, kRefused, kStopped };
  // What lies at the front of the inbox once stray bytes are gone.
  enum class Alignment { kAligned, kNeedMore, kRefused };

  // Creates the socket and connects it to server_host and port; on failure
  // shuts the socket layer down and answers the reason.
  LinkResult ConnectToServer();
  // The failure of a connect the server did not answer within the receive
  // limit; the socket is closed.
  LinkResult ConnectUnanswered();
  // Waits until the socket has bytes or `deadline` (clock seconds) passes,
  // then appends what it can read to the inbox.
  Fill FillInbox(double deadline);
  void DropFromInbox(size_t count);
  // Closes the connection; answers the link's end for `why`.
  LinkResult EndLink(LinkReason why);

  // SEEDLINK=auto: tells which version the opening chose, the first time
  // and whenever it differs from the last one told.
  void TellAutoChoice();
  SeedLinkHead ClassifySeedLinkHead(size_t* line_length) const;
  // Drops what stands before the next packet or the end marker: late
  // replies silently, other bytes with one notice per run. kRefused when a
  // late reply is a refusal.
  Alignment AlignSeedLinkStream();
  bool AtSeedLinkStreamEnd() const;
  // Whether the unit at the front of the inbox is an INFO packet, which
  // carries no data of the station.
  bool AtSeedLinkInfoPacket() const;
  // Bytes of the unit at the front of the inbox, 0 while too few bytes
  // are there to tell: of a SeedLink 3 packet, of a LISS record.
  size_t UnitLength() const;
  size_t LissUnitLength() const;
  // Ends the link at a header that declared `declared` bytes of `what`,
  // more than the `most` it can be: the unit's end, and with it the next
  // unit's beginning, is unknown. Closes the connection, so that nothing of
  // the lost framing reaches the next one.
  LinkResult FramingLoss(LinkResult::Declared what, uint64_t declared, uint64_t most);
  std::vector<std::pair<std::string, int>> ClassicDialogue() const;
  std::vector<std::pair<std::string, int>> StandardDialogue() const;
  std::vector<std::pair<std::string, int>> SeedLink4Dialogue() const;
  // What the front of a SeedLink 4 stream gave once packets without data
  // records and late replies were dropped.
  // kFramingLost: a header declared more than a packet can hold (what, in
  // framing_declared_*).
  enum class SeedLink4Front { kRecord, kNeedMore, kEnd, kRefused, kFramingLost };
  // kRecord: the record of the data packet at the front is in
  // record_buffer, behind kSeedLinkHeaderSize bytes, as a SeedLink 3
  // packet's.
  SeedLink4Front TakeSeedLink4Record();
  Step SeedLinkCommand(const std::string& command, int reply_lines);
  bool SendCommand(const std::string& command);
  Step ReadReply(int reply_lines);
  LinkResult FailSeedLink(Step step, const std::string& command);

  // The xfer exchange's failure from the code it left; `refused`: the code
  // is the status the server refused the request with.
  LinkResult XferFailure(bool refused);
  // A failure while receiving data messages.
  LinkResult XferLoss();

  // FillInbox from the bytes given to ReadFrom.
  Fill FillInboxFromBytes();

  struct XferState {
    XferStationTable stations;
    XferPacket packet;
    XferWire wire;
  };
  XferState& xfer_state();

  const ServerSettings& server_;
  const StreamSettings& streams_;
  // The begin of the window the next Open asks for, when RequestFrom moved
  // it; empty: the configured begin.
  std::string request_begin_;
  const std::string& RequestBegin() const { return request_begin_.empty() ? server_.window_begin : request_begin_; }
  platform::Clock& clock_;
  std::unique_ptr<XferState> xfer_;
  // Set by ReadFrom: what of the server's bytes is still to come.
  bool reading_bytes_ = false;
  const uint8_t* bytes_next_ = nullptr;
  const uint8_t* bytes_end_ = nullptr;
  // Only the first inbox_bytes_ are ever read, so it is left unzeroed.
  std::array<uint8_t, kInboxSize> inbox_;
  size_t inbox_bytes_ = 0;
  // The server has closed its side: what the inbox holds is all there is.
  bool peer_closed_ = false;
  // DATA or TIME has been sent: from now on packets may come in place of
  // replies. Before, every byte the server sends is a reply.
  bool action_sent_ = false;
  bool skipped_bytes_noticed_ = false;
  // The opening chose SeedLink 4.
  bool seedlink4_ = false;
  enum class AutoChoice { kNone, kV3, kV4 };
  AutoChoice auto_choice_told_ = AutoChoice::kNone;
  // The SeedLink 4 header that lost the framing: what it declared.
  LinkResult::Declared framing_declared_ = LinkResult::Declared::kRecordLength;
  uint64_t framing_declared_bytes_ = 0;
  uint64_t framing_most_bytes_ = 0;
  // Kinds of SeedLink 4 packets told of as skipped.
  static constexpr size_t kMostSkippedKinds = 16;
  std::set<std::string> seedlink4_skipped_kinds_;
  // Clock time of the last bytes from the server or the last keepalive.
  double last_heard_ = 0.0;
  // The xfer server answered the last request with a refusal status.
  bool refused_ = false;
  // The first line of the last SeedLink reply read.
  std::string last_reply_;
};
