// The SeedLink 4 side of the SeedLink link: its dialogue and the reception
// of its packets (framing in link/seedlink4_framing.h).
//
// A SeedLink 4 stream carries packets of several kinds: the station's data
// records, which are received like SeedLink 3 units, and INFO replies and
// other packets, which carry no samples and are dropped whole. Between
// packets there may be late replies and the end marker, as on SeedLink 3.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "decode/time_conv.h"
#include "link/seedlink4_framing.h"
#include "link/server_link.h"
#include "platform/report.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr int kCommandReplyLines = 1;
constexpr char kOfferedVersion[] = "SLPROTO:4.0";
constexpr char kAnyNetwork[] = "*";
constexpr char kBlankLocation[] = "??";
constexpr char kPartSeparator = '_';
constexpr char kAllData[] = "ALL";

}  // namespace

bool OffersSeedLink4(std::string_view hello_line) {
  for (size_t at = hello_line.find(kOfferedVersion); at != std::string_view::npos;
       at = hello_line.find(kOfferedVersion, at + 1)) {
    // A whole word: "SLPROTO:4.01" is another version.
    const size_t end = at + sizeof kOfferedVersion - 1;
    if ((at == 0 || hello_line[at - 1] == ' ') && (end == hello_line.size() || hello_line[end] == ' ')) return true;
  }
  return false;
}

std::string SeedLink4Selector(const std::string& channel, const std::string& location) {
  std::string selector = location == kBlankLocation ? std::string() : location;
  for (char c : channel) {
    selector += kPartSeparator;
    selector += c;
  }
  return selector;
}

std::string SeedLink4Time(const std::string& window_text) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  float second = 0.0f;
  if (!EpochToCalendar(ParseTimeString(window_text), &year, &month, &day, &hour, &minute, &second)) return "";
  char text[sizeof "-2147483648-12-31T23:59:60Z"];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
  return text;
}

std::vector<std::pair<std::string, int>> ServerLink::SeedLink4Dialogue() const {
  std::vector<std::pair<std::string, int>> dialogue;
  dialogue.emplace_back(std::string("SLPROTO 4.0") + kLineEnd, kCommandReplyLines);
  dialogue.emplace_back(std::string("USERAGENT selvadur/") + SELVADUR_VERSION + kLineEnd, kCommandReplyLines);
  const std::string net = streams_.network.empty() ? std::string(kAnyNetwork) : streams_.network;
  dialogue.emplace_back("STATION " + net + kPartSeparator + streams_.station + kLineEnd, kCommandReplyLines);
  for (const ChannelSettings& channel : streams_.channels) {
    const std::vector<std::string> blank{kBlankLocation};
    const std::vector<std::string>& locations = !channel.locations.empty() ? channel.locations : blank;
    for (const std::string& location : locations)
      dialogue.emplace_back("SELECT " + SeedLink4Selector(channel.code, location) + kLineEnd, kCommandReplyLines);
  }
  std::string action = "DATA";
  if (!RequestBegin().empty()) {
    action += std::string(" ") + kAllData + " " + SeedLink4Time(RequestBegin());
    if (!server_.window_end.empty()) action += " " + SeedLink4Time(server_.window_end);
  }
  dialogue.emplace_back(action + kLineEnd, kCommandReplyLines);
  return dialogue;
}

static_assert(kSeedLink4FixedHeaderSize + kLongestSeedLink4StationId + kLongestRecordLength <= kInboxSize,
              "the inbox holds the longest packet whole");

ServerLink::SeedLink4Front ServerLink::TakeSeedLink4Record() {
  for (;;) {
    SeedLink4Head head;
    const SeedLink4Framing framing = ReadSeedLink4Head(inbox_.data(), inbox_bytes_, head);
    if (framing == SeedLink4Framing::kNeedMore) return SeedLink4Front::kNeedMore;
    if (framing == SeedLink4Framing::kNotPacket) {
      // Late replies, the end marker, or bytes that are none of these: the
      // stream is aligned on the next packet or the end marker.
      switch (AlignSeedLinkStream()) {
        case Alignment::kRefused: return SeedLink4Front::kRefused;
        case Alignment::kNeedMore: return SeedLink4Front::kNeedMore;
        case Alignment::kAligned: break;
      }
      if (AtSeedLinkStreamEnd()) return SeedLink4Front::kEnd;
      continue;
    }
    // A header that declares more than any packet the link asks for holds
    // (a record, an INFO reply to a keepalive) has lost the framing: the
    // packet's end, and so the next packet's beginning, is unknown.
    if (head.station_id.size() > kLongestSeedLink4StationId) {
      framing_declared_ = LinkResult::Declared::kStationIdLength;
      framing_declared_bytes_ = head.station_id.size();
      framing_most_bytes_ = kLongestSeedLink4StationId;
      return SeedLink4Front::kFramingLost;
    }
    if (head.payload_length > kLongestRecordLength) {
      framing_declared_ = LinkResult::Declared::kRecordLength;
      framing_declared_bytes_ = head.payload_length;
      framing_most_bytes_ = kLongestRecordLength;
      return SeedLink4Front::kFramingLost;
    }
    // Every packet is taken whole: the inbox holds the longest.
    const size_t packet = head.header_length + size_t{head.payload_length};
    if (inbox_bytes_ < packet) return SeedLink4Front::kNeedMore;
    if (CarriesRecord(head)) {
      // The record where a SeedLink 3 packet has it, behind 8 bytes of
      // header, so that one parser reads both.
      std::memcpy(record_buffer.data(), inbox_.data(), kSeedLinkHeaderSize);
      std::memcpy(record_buffer.data() + kSeedLinkHeaderSize, inbox_.data() + head.header_length,
                  head.payload_length);
      record_size = static_cast<int>(kSeedLinkHeaderSize + head.payload_length);
      DropFromInbox(packet);
      return SeedLink4Front::kRecord;
    }
    // INFO replies are expected (keepalives ask for them); anything else
    // is told of once per kind.
    if (head.subformat != kSeedLink4Info) {
      const std::string kind{head.format, head.subformat};
      if (seedlink4_skipped_kinds_.size() < kMostSkippedKinds && seedlink4_skipped_kinds_.insert(kind).second) {
        platform::ReportFormat(
            "SeedLink 4 packets of format %c, subformat %c carry no data records: they are skipped.\n", head.format,
            head.subformat);
      }
    }
    DropFromInbox(packet);
  }
}
