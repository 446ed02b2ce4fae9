// The SeedLink opening: connection, then the command dialogue that selects
// the station's channels and the time window.
//
// Until an action command (DATA or TIME) has been sent, no data can come:
// every byte is a reply, read as lines, whatever it looks like (a server's
// organisation text may well begin with "END" or "SL"). After one, replies
// are read as lines and never past the start of the data stream: a server
// may answer a command (TIME after DATA, for one) with no reply at all and
// start sending packets at once. Those bytes stay in the inbox for
// ReceiveRecord, so no packet is lost and every later one stays aligned.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/data_block.h"
#include "link/server_link.h"
#include "link/tcp_socket.h"
#include "platform/report.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// HELLO is answered with two lines: server version, then organisation.
constexpr int kHelloReplyLines = 2;
constexpr int kCommandReplyLines = 1;

// A data packet starts with "SL" and six hexadecimal digits of sequence.
constexpr char kPacketSignature[] = "SL";
constexpr size_t kPacketSignatureLength = sizeof kPacketSignature - 1;
constexpr size_t kPacketHeaderLength = kSeedLinkHeaderSize;
// What the server sends after the last packet of a time window.
constexpr char kStreamEndMarker[] = "END";
constexpr size_t kStreamEndLength = sizeof kStreamEndMarker - 1;

constexpr std::string_view kRefusal = "error";
// The location code "??" stands for the blank one; SeedLink writes that "--".
constexpr char kAnyBlankLocation[] = "??";

constexpr char kTimeIgnoredNotice[] =
    "The server did not answer TIME: it may ignore the time window. "
    "SEEDLINK=standard asks for the window the standard way.\n";
constexpr char kAutoChoseV4Notice[] = "SEEDLINK=auto: the server offers SeedLink 4, which the link speaks.\n";
constexpr char kAutoChoseV3Notice[] =
    "SEEDLINK=auto: the server does not offer SeedLink 4; the link speaks SeedLink 3 (the standard dialogue).\n";
constexpr char kSkippedBytesNotice[] = "Bytes that were no SeedLink packet were skipped.\n";

// An INFO packet's header: "SLINFO" then '*' while more INFO packets of
// the answer follow, or ' ' for its last.
constexpr char kInfoSignature[] = "SLINFO";
constexpr size_t kInfoSignatureLength = sizeof kInfoSignature - 1;

bool IsInfoFlag(uint8_t byte) { return byte == '*' || byte == ' '; }

// Whether `bytes` are, as far as they go, the start of an INFO packet's
// header.
bool MayBeInfoHeader(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count && i < kPacketHeaderLength; ++i) {
    bool fits = i < kInfoSignatureLength ? bytes[i] == static_cast<uint8_t>(kInfoSignature[i]) : IsInfoFlag(bytes[i]);
    if (!fits) return false;
  }
  return true;
}

// Whether `bytes` are, as far as they go, the start of a packet header: a
// data packet's or an INFO packet's.
bool MayBePacketHeader(const uint8_t* bytes, size_t count) {
  bool data = true;
  for (size_t i = 0; i < count && i < kPacketHeaderLength && data; ++i) {
    data = i < kPacketSignatureLength ? bytes[i] == static_cast<uint8_t>(kPacketSignature[i])
                                      : std::isxdigit(bytes[i]) != 0;
  }
  return data || MayBeInfoHeader(bytes, count);
}

// Whether `bytes` are, as far as they go, the start of a SeedLink 4
// packet ("SE"); its header's other bytes may be anything.
bool MayBeSeedLink4Header(const uint8_t* bytes, size_t count) {
  static constexpr char kSignature[] = "SE";
  for (size_t i = 0; i < count && i < sizeof kSignature - 1; ++i) {
    if (bytes[i] != static_cast<uint8_t>(kSignature[i])) return false;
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

using HeaderTest = bool (*)(const uint8_t* bytes, size_t count);

// Offset of the first whole packet header at or after `from`, or of a
// header's possible beginning in the last bytes; `count` when neither.
size_t NextPacketHeader(const uint8_t* bytes, size_t count, size_t from, HeaderTest may_be_header) {
  for (size_t i = from; i < count; ++i) {
    if (may_be_header(bytes + i, count - i)) return i;
  }
  return count;
}

}  // namespace

std::string SeedLinkSelector(const std::string& channel, const std::vector<std::string>& locations) {
  if (locations.size() == 1 && locations[0] != kAnyBlankLocation) return locations[0] + channel;
  return channel;
}

ServerLink::SeedLinkHead ServerLink::ClassifySeedLinkHead(size_t* line_length) const {
  const uint8_t* bytes = inbox_.data();
  const HeaderTest may_be_header = seedlink4_ ? MayBeSeedLink4Header : MayBePacketHeader;
  if (action_sent_) {
    if (inbox_bytes_ >= kPacketHeaderLength && may_be_header(bytes, kPacketHeaderLength))
      return SeedLinkHead::kPacket;
    if (inbox_bytes_ >= kStreamEndLength && MayBeStreamEnd(bytes, kStreamEndLength)) return SeedLinkHead::kStreamEnd;
  }
  const void* line_feed = std::memchr(bytes, '\n', inbox_bytes_);
  if (line_feed != nullptr) {
    *line_length = static_cast<size_t>(static_cast<const uint8_t*>(line_feed) - bytes) + 1;
    return SeedLinkHead::kLine;
  }
  return SeedLinkHead::kUndecided;
}

// Late replies are short lines of text; they are dropped, unless one is a
// refusal: the server then refused a selection the run would otherwise go
// on without. Anything else that is no packet (a unit of garbage, the rest
// of a cut one) is skipped up to the next packet header, so that one bad
// unit costs only itself.
ServerLink::Alignment ServerLink::AlignSeedLinkStream() {
  const HeaderTest may_be_header = seedlink4_ ? MayBeSeedLink4Header : MayBePacketHeader;
  for (;;) {
    const uint8_t* bytes = inbox_.data();
    if (inbox_bytes_ >= kPacketHeaderLength && may_be_header(bytes, kPacketHeaderLength))
      return Alignment::kAligned;
    if (inbox_bytes_ >= kStreamEndLength && MayBeStreamEnd(bytes, kStreamEndLength)) return Alignment::kAligned;
    const size_t window = inbox_bytes_ < kMaxReplyLength + 2 ? inbox_bytes_ : kMaxReplyLength + 2;
    const void* line_feed = std::memchr(bytes, '\n', window);
    if (line_feed != nullptr) {
      const size_t line_length = static_cast<size_t>(static_cast<const uint8_t*>(line_feed) - bytes) + 1;
      const std::string_view line = LineText(bytes, line_length);
      if (IsReplyText(line)) {
        if (IsRefusal(line)) {
          last_reply_ = std::string(line);
          return Alignment::kRefused;
        }
        DropFromInbox(line_length);
        continue;
      }
    } else if (may_be_header(bytes, inbox_bytes_) || MayBeStreamEnd(bytes, inbox_bytes_) ||
               (inbox_bytes_ < kMaxReplyLength && IsReplyText(LineText(bytes, inbox_bytes_)))) {
      // Too few bytes yet to tell a packet, the end or a reply line.
      return Alignment::kNeedMore;
    }
    const size_t next = NextPacketHeader(bytes, inbox_bytes_, 1, may_be_header);
    if (!skipped_bytes_noticed_) {
      platform::Report(kSkippedBytesNotice);
      skipped_bytes_noticed_ = true;
    }
    DropFromInbox(next);
    if (inbox_bytes_ < kPacketHeaderLength) return Alignment::kNeedMore;
  }
}

bool ServerLink::AtSeedLinkInfoPacket() const {
  return inbox_bytes_ >= kPacketHeaderLength && MayBeInfoHeader(inbox_.data(), kPacketHeaderLength);
}

bool ServerLink::AtSeedLinkStreamEnd() const {
  return inbox_bytes_ >= kStreamEndLength && MayBeStreamEnd(inbox_.data(), kStreamEndLength);
}

size_t ServerLink::UnitLength() const {
  // A miniSEED 3 record is as long as its fixed header says.
  const uint8_t* record = inbox_.data() + kPacketHeaderLength;
  if (inbox_bytes_ >= kPacketHeaderLength + kMiniSeedVersionPrefixSize &&
      IsMiniSeed3(record, inbox_bytes_ - kPacketHeaderLength)) {
    if (inbox_bytes_ < kPacketHeaderLength + kMiniSeed3FixedHeaderSize) return 0;
    return kPacketHeaderLength + DeclaredRecordLength(record, inbox_bytes_ - kPacketHeaderLength);
  }
  if (inbox_bytes_ < static_cast<size_t>(kSeedLinkPacketSize)) return 0;
  // Every record is at least the shortest length, so its header and
  // blockettes lie within that.
  size_t length = DeclaredRecordLength(inbox_.data() + kPacketHeaderLength, kMiniSeedRecordSize);
  if (length < kMiniSeedRecordSize) length = kMiniSeedRecordSize;
  return kPacketHeaderLength + length;
}

bool ServerLink::SendCommand(const std::string& command) {
  if (reading_bytes_) return true;
  const long length = static_cast<long>(command.size());
  int32_t code = 0;
  return SendAll(socket.get(), reinterpret_cast<const uint8_t*>(command.data()), length, &code) == length;
}

ServerLink::Step ServerLink::ReadReply(int reply_lines) {
  const double deadline = clock_.Now() + kSeedLinkReplyWaitSeconds;
  std::string first_line;
  bool answered = false;
  for (int lines_read = 0; lines_read < reply_lines;) {
    size_t line_length = 0;
    SeedLinkHead head = ClassifySeedLinkHead(&line_length);
    // The data stream has begun: whatever reply is missing will not come.
    if (head == SeedLinkHead::kPacket || head == SeedLinkHead::kStreamEnd) {
      answered = true;
      break;
    }
    if (head == SeedLinkHead::kUndecided && inbox_bytes_ == inbox_.size()) line_length = inbox_bytes_;
    if (line_length == 0) {
      Fill fill = FillInbox(deadline);
      if (fill == Fill::kData) continue;
      if (fill == Fill::kStopped) return Step::kStopped;
      if (fill == Fill::kClosed) return Step::kClosed;
      // The wait ran out or the receive failed: the reply is what came. An
      // unfinished line is judged but left in place, so that once complete
      // it is read whole (as a later reply, or dropped as a stray one)
      // rather than in two pieces.
      if (lines_read == 0) first_line = LineText(inbox_.data(), inbox_bytes_);
      answered = answered || inbox_bytes_ > 0;
      break;
    }
    answered = true;
    if (lines_read == 0) first_line = LineText(inbox_.data(), line_length);
    DropFromInbox(line_length);
    ++lines_read;
    // A refusal is the whole reply.
    if (IsRefusal(first_line)) break;
  }
  last_reply_ = first_line;
  if (IsRefusal(first_line)) return Step::kRefused;
  return answered ? Step::kAccepted : Step::kSilent;
}

ServerLink::Step ServerLink::SeedLinkCommand(const std::string& command, int reply_lines) {
  if (!SendCommand(command)) return Step::kFailed;
  return ReadReply(reply_lines);
}

LinkResult ServerLink::FailSeedLink(Step step, const std::string& command) {
  LinkResult result;
  switch (step) {
    case Step::kStopped:
      // An operator's stop is no failure to report.
      result = EndLink(LinkReason::kStopped);
      break;
    case Step::kRefused:
      result = SocketFailure(LinkReason::kRefused);
      result.command = std::string(LineText(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
      result.reply = last_reply_;
      break;
    case Step::kClosed:
      result = SocketFailure(LinkReason::kServerClosed);
      break;
    case Step::kAccepted:
    case Step::kSilent:
    case Step::kFailed:
      result = SocketFailure(LinkReason::kSocketError);
      break;
  }
  platform::SocketCleanup();
  return result;
}

std::vector<std::pair<std::string, int>> ServerLink::ClassicDialogue() const {
  std::vector<std::pair<std::string, int>> dialogue;
  for (const ChannelSettings& channel : streams_.channels) {
    dialogue.emplace_back("STATION " + streams_.station + kLineEnd, kCommandReplyLines);
    dialogue.emplace_back("SELECT " + channel.code + kLineEnd, kCommandReplyLines);
    dialogue.emplace_back(std::string("DATA") + kLineEnd, kCommandReplyLines);
  }
  if (!RequestBegin().empty()) {
    std::string time_command = "TIME " + RequestBegin();
    if (!server_.window_end.empty()) time_command += " " + server_.window_end;
    dialogue.emplace_back(time_command + kLineEnd, kCommandReplyLines);
  }
  return dialogue;
}

// The station is named once: a second STATION for it resets its selectors
// on some servers.
std::vector<std::pair<std::string, int>> ServerLink::StandardDialogue() const {
  std::vector<std::pair<std::string, int>> dialogue;
  std::string station_command = "STATION " + streams_.station;
  if (!streams_.network.empty()) station_command += " " + streams_.network;
  dialogue.emplace_back(station_command + kLineEnd, kCommandReplyLines);
  for (const ChannelSettings& channel : streams_.channels) {
    dialogue.emplace_back("SELECT " + SeedLinkSelector(channel.code, channel.locations) + kLineEnd, kCommandReplyLines);
  }
  std::string action = "DATA";
  if (!RequestBegin().empty()) {
    action = "TIME " + RequestBegin();
    if (!server_.window_end.empty()) action += " " + server_.window_end;
  }
  dialogue.emplace_back(action + kLineEnd, kCommandReplyLines);
  return dialogue;
}

void ServerLink::TellAutoChoice() {
  const AutoChoice choice = seedlink4_ ? AutoChoice::kV4 : AutoChoice::kV3;
  if (choice == auto_choice_told_) return;
  auto_choice_told_ = choice;
  platform::Report(seedlink4_ ? kAutoChoseV4Notice : kAutoChoseV3Notice);
}

LinkResult ServerLink::OpenSeedLink() {
  if (LinkResult connected = ConnectToServer(); !connected.ok()) return connected;
  action_sent_ = false;
  skipped_bytes_noticed_ = false;
  last_heard_ = clock_.Now();
  seedlink4_ = false;
  const std::string hello_command = std::string("HELLO") + kLineEnd;
  const Step hello = SeedLinkCommand(hello_command, kHelloReplyLines);
  if (hello != Step::kAccepted && hello != Step::kSilent) return FailSeedLink(hello, hello_command);
  // A server of today offers SeedLink 4 in its HELLO; one that does not
  // gets the standard SeedLink 3 dialogue.
  seedlink4_ = server_.seedlink_dialogue == SeedLinkDialogue::kV4 ||
               (server_.seedlink_dialogue == SeedLinkDialogue::kAuto && OffersSeedLink4(last_reply_));
  if (server_.seedlink_dialogue == SeedLinkDialogue::kAuto) TellAutoChoice();
  const auto dialogue = seedlink4_ ? SeedLink4Dialogue()
                        : server_.seedlink_dialogue == SeedLinkDialogue::kClassic ? ClassicDialogue()
                                                                          : StandardDialogue();
  for (const auto& [command, reply_lines] : dialogue) {
    const bool time = command.rfind("TIME ", 0) == 0;
    if (time || command.rfind("DATA", 0) == 0) action_sent_ = true;
    Step step = SeedLinkCommand(command, reply_lines);
    if (step != Step::kAccepted && step != Step::kSilent) return FailSeedLink(step, command);
    // A server that takes TIME only in place of DATA ignores it without a word.
    if (step == Step::kSilent && time && server_.seedlink_dialogue == SeedLinkDialogue::kClassic) {
      platform::Report(kTimeIgnoredNotice);
    }
  }
  // END is never answered: the data stream follows.
  if (!SendCommand(std::string("END") + kLineEnd)) return FailSeedLink(Step::kFailed, "END");
  return LinkResult::Ok();
}
