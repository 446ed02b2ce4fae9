// The SeedLink opening: connection, then the command dialogue that selects
// the station's channels and the time window.
//
// Replies are read as lines and never past the start of the data stream: a
// server may answer a command (TIME after DATA, for one) with no reply at
// all and start sending packets at once. Those bytes stay in the inbox for
// ReceiveRecord, so no packet is lost and every later one stays aligned.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/data_block.h"
#include "link/server_link.h"
#include "link/tcp_socket.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// HELLO is answered with two lines: server version, then organisation.
constexpr int kHelloReplyLines = 2;
constexpr int kCommandReplyLines = 1;

// A data packet starts with "SL" and six hexadecimal digits of sequence.
constexpr char kPacketSignature[] = "SL";
constexpr size_t kPacketSignatureLength = sizeof kPacketSignature - 1;
constexpr size_t kPacketHeaderLength = 8;
// What the server sends after the last packet of a time window.
constexpr char kStreamEndMarker[] = "END";
constexpr size_t kStreamEndLength = sizeof kStreamEndMarker - 1;

constexpr std::string_view kRefusal = "error";

// Whether `bytes` are, as far as they go, the start of a packet header.
bool MayBePacketHeader(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count && i < kPacketHeaderLength; ++i) {
    bool fits = i < kPacketSignatureLength ? bytes[i] == static_cast<uint8_t>(kPacketSignature[i])
                                           : std::isxdigit(bytes[i]) != 0;
    if (!fits) return false;
  }
  return true;
}

bool MayBeStreamEnd(const uint8_t* bytes, size_t count) {
  return std::memcmp(bytes, kStreamEndMarker, count < kStreamEndLength ? count : kStreamEndLength) == 0;
}

std::string_view LineText(const uint8_t* bytes, size_t length) {
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Longest line taken for a stray reply; replies are a few words.
constexpr size_t kMaxReplyLength = 256;

bool IsReplyText(std::string_view line) {
  if (line.size() > kMaxReplyLength) return false;
  for (char c : line) {
    if (std::isprint(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool IsRefusal(std::string_view reply) {
  return reply.size() >= kRefusal.size() && EqualCodes(reply.substr(0, kRefusal.size()), kRefusal);
}

}  // namespace

ServerLink::SeedLinkHead ServerLink::ClassifySeedLinkHead(size_t* line_length) const {
  const uint8_t* bytes = inbox_.data();
  if (inbox_bytes_ >= kPacketHeaderLength && MayBePacketHeader(bytes, kPacketHeaderLength))
    return SeedLinkHead::kPacket;
  if (inbox_bytes_ >= kStreamEndLength && MayBeStreamEnd(bytes, kStreamEndLength)) return SeedLinkHead::kStreamEnd;
  const void* line_feed = std::memchr(bytes, '\n', inbox_bytes_);
  if (line_feed != nullptr) {
    *line_length = static_cast<size_t>(static_cast<const uint8_t*>(line_feed) - bytes) + 1;
    return SeedLinkHead::kLine;
  }
  return SeedLinkHead::kUndecided;
}

// A reply that came after its wait was over would otherwise be taken for
// the start of a packet and shift every packet after it. Such replies are
// short lines of text followed by a packet or by the end marker. Text
// followed by anything else is the start of a unit, however malformed, and
// stays: dropping part of a unit would shift every unit after it instead.
void ServerLink::DropStrayReplies() {
  size_t replies = 0;  // bytes of reply lines at the front
  for (;;) {
    const uint8_t* rest = inbox_.data() + replies;
    const size_t rest_bytes = inbox_bytes_ - replies;
    if (rest_bytes >= kPacketHeaderLength && MayBePacketHeader(rest, kPacketHeaderLength)) break;
    if (rest_bytes >= kStreamEndLength && MayBeStreamEnd(rest, kStreamEndLength)) break;
    // Not yet known what follows, or no reply line: keep everything.
    const void* line_feed = std::memchr(rest, '\n', rest_bytes);
    if (line_feed == nullptr) return;
    const size_t line_length = static_cast<size_t>(static_cast<const uint8_t*>(line_feed) - rest) + 1;
    if (!IsReplyText(LineText(rest, line_length))) return;
    replies += line_length;
  }
  DropFromInbox(replies);
}

bool ServerLink::SendCommand(const std::string& command) {
  const long length = static_cast<long>(command.size());
  return SendAll(socket.get(), reinterpret_cast<const uint8_t*>(command.data()), length) == length;
}

ServerLink::Step ServerLink::ReadReply(int reply_lines) {
  const double deadline = clock_.Now() + kSeedLinkReplyWaitSeconds;
  std::string first_line;
  for (int lines_read = 0; lines_read < reply_lines;) {
    size_t line_length = 0;
    SeedLinkHead head = ClassifySeedLinkHead(&line_length);
    // The data stream has begun: whatever reply is missing will not come.
    if (head == SeedLinkHead::kPacket || head == SeedLinkHead::kStreamEnd) break;
    if (head == SeedLinkHead::kUndecided && inbox_bytes_ == inbox_.size()) line_length = inbox_bytes_;
    if (line_length == 0) {
      Fill fill = FillInbox(deadline);
      if (fill == Fill::kData) continue;
      if (fill == Fill::kStopped) return Step::kStopped;
      if (fill == Fill::kClosed) return Step::kFailed;
      // The wait ran out or the receive failed: the reply is what came. An
      // unfinished line is judged but left in place, so that once complete
      // it is read whole (as a later reply, or dropped as a stray one)
      // rather than in two pieces.
      if (lines_read == 0) first_line = LineText(inbox_.data(), inbox_bytes_);
      break;
    }
    if (lines_read == 0) first_line = LineText(inbox_.data(), line_length);
    DropFromInbox(line_length);
    ++lines_read;
    // A refusal is the whole reply.
    if (IsRefusal(first_line)) break;
  }
  return IsRefusal(first_line) ? Step::kFailed : Step::kAccepted;
}

ServerLink::Step ServerLink::SeedLinkCommand(const std::string& command, int reply_lines) {
  if (!SendCommand(command)) return Step::kFailed;
  return ReadReply(reply_lines);
}

bool ServerLink::FailSeedLink(Step step) {
  // An operator's stop is no failure to report.
  if (step == Step::kStopped) {
    socket.Close();
  } else {
    ReportSocketError();
  }
  platform::SocketCleanup();
  return false;
}

bool ServerLink::OpenSeedLink() {
  if (!ConnectToServer()) return false;
  std::vector<std::pair<std::string, int>> dialogue;
  dialogue.emplace_back(std::string("HELLO") + kLineEnd, kHelloReplyLines);
  for (const std::string& code : channel_codes) {
    dialogue.emplace_back("STATION " + station + kLineEnd, kCommandReplyLines);
    dialogue.emplace_back("SELECT " + code + kLineEnd, kCommandReplyLines);
    dialogue.emplace_back(std::string("DATA") + kLineEnd, kCommandReplyLines);
  }
  if (!window_begin.empty()) {
    std::string time_command = "TIME " + window_begin;
    if (!window_end.empty()) time_command += " " + window_end;
    dialogue.emplace_back(time_command + kLineEnd, kCommandReplyLines);
  }
  for (const auto& [command, reply_lines] : dialogue) {
    Step step = SeedLinkCommand(command, reply_lines);
    if (step != Step::kAccepted) return FailSeedLink(step);
  }
  // END is never answered: the data stream follows.
  if (!SendCommand(std::string("END") + kLineEnd)) return FailSeedLink(Step::kFailed);
  return true;
}
