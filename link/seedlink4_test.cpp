// SeedLink 4 and miniSEED 3 on the server link: the dialogue's lines, the
// packet framing (records whole, INFO and other packets dropped whole, late
// replies, the end marker) and miniSEED 3 records on SeedLink 3 and LISS.
// The server's side is played from bytes (ServerLink::ReadFrom).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"

#include "decode/miniseed.h"
#include "decode/time_conv.h"
#include "link/link_result.h"
#include "link/seedlink4_framing.h"
#include "link/server_link.h"
#include "testing/testkit/link_peer.h"
#include "testing/testkit/link_settings.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/mseed3_vectors.h"
#include "testing/testkit/mseed_records.h"
#include "testing/testkit/test_server.h"
#include "testing/testkit/testserver_data.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr char kV4Hello[] = "SeedLink v4.0 (peer) :: SLPROTO:4.0 SLPROTO:3.1 CAP\r\npeer\r\n";
constexpr char kV3Hello[] = "SeedLink v3.1 (peer)\r\npeer\r\n";
constexpr char kOk[] = "OK\r\n";
constexpr char kAutoChoseV4[] = "SEEDLINK=auto: the server offers SeedLink 4, which the link speaks.\n";
constexpr char kAutoChoseV3[] =
    "SEEDLINK=auto: the server does not offer SeedLink 4; the link speaks SeedLink 3 (the standard dialogue).\n";

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

std::string LittleEndian(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string V4Packet(char format, char subformat, uint64_t sequence, const std::string& payload,
                     const std::string& station = "XX_ABC") {
  return std::string("SE") + format + subformat + LittleEndian(payload.size(), 4) + LittleEndian(sequence, 8) +
         LittleEndian(station.size(), 1) + station + payload;
}

// A link whose server is played from `bytes`: the replies of its opening,
// then the stream.
struct Played {
  explicit Played(std::string server_bytes, const std::string& type = "seed",
                  SeedLinkDialogue dialogue = SeedLinkDialogue::kAuto)
      : bytes(std::move(server_bytes)), link(clock) {
    link.ReadFrom(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    link.server_settings.type = type;
  link.server_settings.kind = ServerKindOf(link.server_settings.type);
    link.server_settings.host = "127.0.0.1";
    link.stream_settings.station = "ABC";
    link.stream_settings.network = "XX";
    link.stream_settings.channels = testkit::ChannelsOf({"BHZ"});
    link.stream_settings.channels[0].locations = {"00"};
    link.server_settings.seedlink_dialogue = dialogue;
  }
  std::string bytes;
  testkit::ManualClock clock;
  testkit::ConfiguredLink link;
};

// Replies to HELLO and the five commands of a one-channel SeedLink 4
// opening (SLPROTO, USERAGENT, STATION, SELECT, DATA).
std::string V4Opening() { return std::string(kV4Hello) + kOk + kOk + kOk + kOk + kOk; }

std::string Payload(const ServerLink& link) {
  return std::string(reinterpret_cast<const char*>(link.record_buffer.data()) + kSeedLinkHeaderSize,
                     static_cast<size_t>(link.record_size) - kSeedLinkHeaderSize);
}

TEST(SeedLink4Helpers, HelloSelectorsAndTimes) {
  EXPECT_TRUE(OffersSeedLink4("SeedLink v4.0 (RingServer/4.5.3) :: SLPROTO:4.0 SLPROTO:3.1 CAP WS:13"));
  EXPECT_TRUE(OffersSeedLink4("SeedLink v4.0 :: SLPROTO:3.1 SLPROTO:4.0"));
  EXPECT_FALSE(OffersSeedLink4("SeedLink v3.1 (2020.075 RingServer) :: SLPROTO:3.1 CAP EXTREPLY"));
  EXPECT_FALSE(OffersSeedLink4("SeedLink v3.1 (peer)"));
  EXPECT_FALSE(OffersSeedLink4("SeedLink :: SLPROTO:4.01"));
  EXPECT_EQ(SeedLink4Selector("BHZ", "00"), "00_B_H_Z");
  EXPECT_EQ(SeedLink4Selector("BHZ", "??"), "_B_H_Z");
  EXPECT_EQ(SeedLink4Selector("HH?", "1?"), "1?_H_H_?");
  EXPECT_EQ(SeedLink4Time("2026,12,16,10,00,30"), "2026-12-16T10:00:30Z");
  EXPECT_EQ(SeedLink4Time("2024,02,29,23,59,59"), "2024-02-29T23:59:59Z");
}

TEST(SeedLink4Framing, HeadersWholeAndInPieces) {
  const std::string packet = V4Packet('3', 'D', 0x0102030405060708ull, "payload");
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
  SeedLink4Head head;
  ASSERT_EQ(ReadSeedLink4Head(bytes, packet.size(), head), SeedLink4Framing::kPacket);
  EXPECT_EQ(head.format, '3');
  EXPECT_EQ(head.subformat, 'D');
  EXPECT_EQ(head.payload_length, 7u);
  EXPECT_EQ(head.sequence, 0x0102030405060708ull);
  EXPECT_EQ(head.station_id, "XX_ABC");
  EXPECT_EQ(head.header_length, kSeedLink4FixedHeaderSize + 6);
  EXPECT_TRUE(CarriesRecord(head));
  for (size_t cut = 0; cut < head.header_length; ++cut)
    EXPECT_EQ(ReadSeedLink4Head(bytes, cut, head), SeedLink4Framing::kNeedMore) << cut;
  EXPECT_EQ(ReadSeedLink4Head(reinterpret_cast<const uint8_t*>("SL000001"), 8, head), SeedLink4Framing::kNotPacket);
  EXPECT_EQ(ReadSeedLink4Head(reinterpret_cast<const uint8_t*>("END"), 3, head), SeedLink4Framing::kNotPacket);
}

// The opening's lines: auto speaks SeedLink 4 to a server that offers it
// and the standard SeedLink 3 dialogue to one that does not; v4 asks for
// SeedLink 4 whatever the server says.
TEST(SeedLink4Dialogue, SendsTheseLines) {
  struct Case {
    const char* name;
    std::string hello;
    SeedLinkDialogue dialogue;
    std::string begin, end, network;
    std::vector<std::vector<std::string>> locations;
    std::string lines;  // after HELLO, before END
  } cases[] = {
      {"auto, v4 offered, window", kV4Hello, SeedLinkDialogue::kAuto, "2026,12,16,10,00,30", "2026,12,16,10,00,40",
       "XX", {{"00"}, {"00"}},
       "SLPROTO 4.0\r\nUSERAGENT selvadur/" SELVADUR_VERSION "\r\nSTATION XX_ABC\r\nSELECT 00_B_H_Z\r\n"
       "SELECT 00_B_H_N\r\nDATA ALL 2026-12-16T10:00:30Z 2026-12-16T10:00:40Z\r\n"},
      {"v4, open window, two locations, any network", kV4Hello, SeedLinkDialogue::kV4, "2026,12,16,10,00,30", "", "",
       {{"00", "??"}, {"10"}},
       "SLPROTO 4.0\r\nUSERAGENT selvadur/" SELVADUR_VERSION "\r\nSTATION *_ABC\r\nSELECT 00_B_H_Z\r\n"
       "SELECT _B_H_Z\r\nSELECT 10_B_H_N\r\nDATA ALL 2026-12-16T10:00:30Z\r\n"},
      {"v4, no window (live)", kV4Hello, SeedLinkDialogue::kV4, "", "", "XX", {{"00"}, {"00"}},
       "SLPROTO 4.0\r\nUSERAGENT selvadur/" SELVADUR_VERSION "\r\nSTATION XX_ABC\r\nSELECT 00_B_H_Z\r\n"
       "SELECT 00_B_H_N\r\nDATA\r\n"},
      {"auto, SeedLink 3 server", kV3Hello, SeedLinkDialogue::kAuto, "2026,12,16,10,00,30", "", "XX",
       {{"00"}, {"00"}}, "STATION ABC XX\r\nSELECT 00BHZ\r\nSELECT 00BHN\r\nTIME 2026,12,16,10,00,30\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LinkPeer peer;
    std::thread server([&] {
      std::string line;
      if (!peer.Accept()) return;
      while (peer.ReadLine(&line) && line != "END\r\n") peer.Send(line == "HELLO\r\n" ? c.hello : kOk);
    });
    testkit::ConfiguredLink link;
    link.server_settings.type = "seed";
  link.server_settings.kind = ServerKindOf(link.server_settings.type);
    link.server_settings.host = "127.0.0.1";
    link.server_settings.port = peer.port();
    link.stream_settings.station = "ABC";
    link.stream_settings.network = c.network;
    link.stream_settings.channels = testkit::ChannelsOf({"BHZ", "BHN"});
    for (size_t i = 0; i < c.locations.size() && i < link.stream_settings.channels.size(); ++i)
      link.stream_settings.channels[i].locations = c.locations[i];
    link.server_settings.window_begin = c.begin;
    link.server_settings.window_end = c.end;
    link.server_settings.seedlink_dialogue = c.dialogue;
    EXPECT_TRUE(link.Open().ok());
    server.join();
    EXPECT_EQ(peer.received(), "HELLO\r\n" + c.lines + "END\r\n");
  }
}

// Data packets give their records whole; INFO packets and packets of other
// kinds (the latter told of once) are dropped whole; bytes that are no
// packet are skipped to the next one; the end marker ends the link.
TEST(SeedLink4Receive, RecordsWholeEverythingElseDropped) {
  const auto v3 = testkit::VectorRecords("steim2_4096.mseed");
  ASSERT_GE(v3.size(), 2u);
  const std::string v2_512(512, 'a');
  const std::string long_info = "{\"x\":\"" + std::string(4000, 'y') + "\"}";
  const std::string stream = V4Packet('3', 'D', 1, v3[0]) + V4Packet('J', 'I', 2, "{}", "") +
                             V4Packet('2', 'D', 3, v2_512) + V4Packet('J', 'I', 4, long_info, "") +
                             V4Packet('X', 'L', 5, "<log/>") + V4Packet('X', 'L', 6, "<log/>") + "OK\r\n" +
                             "garbage!" + V4Packet('3', 'D', 7, v3[1]) + "END";
  Played played(V4Opening() + stream);
  CaptureStdout();
  ASSERT_TRUE(played.link.Open().ok());
  std::vector<std::string> payloads;
  std::vector<std::string> heads;
  LinkResult result;
  while ((result = played.link.ReceiveNext()).ok()) {
    payloads.push_back(Payload(played.link));
    heads.emplace_back(reinterpret_cast<const char*>(played.link.record_buffer.data()), 4);
  }
  EXPECT_EQ(result.status, LinkStatus::kEnded);
  EXPECT_EQ(GetCapturedStdout(),
            std::string(kAutoChoseV4) +
                "SeedLink 4 packets of format X, subformat L carry no data records: they are skipped.\n"
                "Bytes that were no SeedLink packet were skipped.\n");
  EXPECT_EQ(payloads, (std::vector<std::string>{v3[0], v2_512, v3[1]}));
  EXPECT_EQ(heads, (std::vector<std::string>{"SE3D", "SE2D", "SE3D"}));
}

// A header that declares more than any unit the link asks for carries (a
// record of 4096 bytes; on SeedLink 4 also an INFO reply, and a station
// identifier of 17 characters) has lost the framing: the link ends there
// with a line that names the server and what was declared, and nothing of
// it reaches the next connection, whose records all arrive. (Skipping the
// declared length instead swallowed every later record, on LISS of every
// later connection too.)
TEST(FramingLoss, EndsTheLinkAndTheNextConnectionStartsClean) {
  const auto v3 = testkit::VectorRecords("float32_40sps.mseed");
  ASSERT_GE(v3.size(), 4u);
  // A miniSEED 3 record whose data length says 5,000,000 bytes.
  std::string declares_long = v3[3];
  declares_long.replace(kMs3DataLengthOffset, 4, LittleEndian(5000000, 4));
  const size_t declared_record =
      DeclaredRecordLength(reinterpret_cast<const uint8_t*>(declares_long.data()), declares_long.size());
  ASSERT_GT(declared_record, 5000000u);
  const std::string sl3 = "SL00000A";
  const std::string v4_open = V4Opening();
  const std::string v3_open = std::string(kV3Hello) + kOk + kOk + kOk;
  struct Case {
    const char* name;
    const char* type;
    SeedLinkDialogue dialogue;
    std::string opening;               // replies to the dialogue
    std::vector<std::string> before;   // units handed out before the loss
    std::string bad;                   // the unit whose header loses the framing
    std::vector<std::string> records;  // the units of the next connection
    std::string line;                  // what the loss is told as, after "lost: "
  } cases[] = {
      {"LISS, miniSEED 3", "liss", SeedLinkDialogue::kStandard, "", {v3[0], v3[1]}, declares_long + v3[2],
       {v3[0], v3[1], v3[2]},
       "framing lost: a header declared a record of " + std::to_string(declared_record) +
           " bytes, more than the 4096 one can have\n"},
      {"SeedLink 3, miniSEED 3", "seed", SeedLinkDialogue::kStandard, v3_open, {sl3 + v3[0], sl3 + v3[1]},
       sl3 + declares_long + sl3 + v3[2], {sl3 + v3[0], sl3 + v3[2]},
       "framing lost: a header declared a record of " + std::to_string(declared_record) +
           " bytes, more than the 4096 one can have\n"},
      {"SeedLink 4, data", "seed", SeedLinkDialogue::kAuto, v4_open,
       {V4Packet('3', 'D', 1, v3[0]), V4Packet('3', 'D', 2, v3[1])},
       V4Packet('3', 'D', 3, v3[2]).replace(4, 4, LittleEndian(0xFFFFFFF0u, 4)) + V4Packet('3', 'D', 4, v3[3]),
       {V4Packet('3', 'D', 5, v3[0]), V4Packet('3', 'D', 6, v3[1])},
       "framing lost: a header declared a record of 4294967280 bytes, more than the 4096 one can have\n"},
      {"SeedLink 4, INFO", "seed", SeedLinkDialogue::kAuto, v4_open, {V4Packet('3', 'D', 1, v3[0])},
       V4Packet('J', 'I', 2, "{\"x\":\"" + std::string(5000, 'y') + "\"}", "") + V4Packet('3', 'D', 3, v3[1]),
       {V4Packet('3', 'D', 4, v3[2])},
       "framing lost: a header declared a record of 5008 bytes, more than the 4096 one can have\n"},
      {"SeedLink 4, station identifier", "seed", SeedLinkDialogue::kAuto, v4_open, {V4Packet('3', 'D', 1, v3[0])},
       V4Packet('3', 'D', 2, v3[1], "XX_" + std::string(200, 'A')) + V4Packet('3', 'D', 3, v3[2]),
       {V4Packet('3', 'D', 4, v3[2])},
       "framing lost: a header declared a station identifier of 203 bytes, more than the 17 one can have\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool v4 = c.dialogue == SeedLinkDialogue::kAuto;
    // What the receive area holds of a unit: a SeedLink 4 packet's record
    // behind a SeedLink 3 header's 8 bytes.
    auto held = [&](const std::string& unit) {
      if (!v4) return unit;
      const size_t header = kSeedLink4FixedHeaderSize + static_cast<uint8_t>(unit[16]);
      return unit.substr(0, kSeedLinkHeaderSize) + unit.substr(header);
    };
    std::string first = c.opening;
    for (const std::string& unit : c.before) first += unit;
    first += c.bad;
    Played played(first, c.type, c.dialogue);
    CaptureStdout();
    ASSERT_TRUE(played.link.Open().ok());
    std::vector<std::string> received;
    LinkResult result;
    while ((result = played.link.ReceiveNext()).ok())
      received.emplace_back(reinterpret_cast<const char*>(played.link.record_buffer.data()),
                            played.link.record_size);
    std::vector<std::string> expected;
    for (const std::string& unit : c.before) expected.push_back(held(unit));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(result.status, LinkStatus::kFailed);
    EXPECT_EQ(result.reason, LinkReason::kFramingLost);
    EXPECT_EQ(LinkResultText(result), "Link to 127.0.0.1:0 lost: " + c.line);

    // The next connection: every record arrives.
    std::string second = c.opening;
    for (const std::string& unit : c.records) second += unit;
    played.link.ReadFrom(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    ASSERT_TRUE(played.link.Open().ok());
    received.clear();
    while ((result = played.link.ReceiveNext()).ok())
      received.emplace_back(reinterpret_cast<const char*>(played.link.record_buffer.data()),
                            played.link.record_size);
    expected.clear();
    for (const std::string& unit : c.records) expected.push_back(held(unit));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(result.reason, LinkReason::kServerClosed);
    EXPECT_EQ(GetCapturedStdout(), v4 ? kAutoChoseV4 : "");
  }
}

// A refusal that arrives between packets fails the link, as on SeedLink 3.
TEST(SeedLink4Receive, LateRefusalFailsTheLink) {
  const std::string record = testkit::VectorRecords("steim2_100sps.mseed").front();
  Played played(V4Opening() + V4Packet('3', 'D', 1, record) + "ERROR ARGUMENTS late\r\n" +
                V4Packet('3', 'D', 2, record));
  CaptureStdout();
  ASSERT_TRUE(played.link.Open().ok());
  EXPECT_TRUE(played.link.ReceiveNext().ok());
  const LinkResult refusal = played.link.ReceiveNext();
  EXPECT_EQ(refusal.reason, LinkReason::kLateRefusal);
  EXPECT_EQ(refusal.reply, "ERROR ARGUMENTS late");
  GetCapturedStdout();
}

// miniSEED 3 records are as long as their parts: on SeedLink 3 each packet
// is the header and the record, on LISS the bare record, whatever their
// lengths up to the longest record.
TEST(MiniSeed3OnClassicServers, RecordsOfTheirOwnLength) {
  const auto records = testkit::VectorRecords("float32_40sps.mseed");
  ASSERT_GE(records.size(), 4u);
  std::string longest = records[3];
  // A data length that makes the record exactly the longest, and that many
  // bytes.
  const size_t fixed = kMiniSeed3FixedHeaderSize + static_cast<uint8_t>(longest[kMs3IdentifierLengthOffset]);
  const uint32_t data_length = static_cast<uint32_t>(kLongestRecordLength - fixed);
  longest.replace(kMs3ExtraLengthOffset, 2, LittleEndian(0, 2));
  longest.replace(kMs3DataLengthOffset, 4, LittleEndian(data_length, 4));
  longest.resize(kLongestRecordLength, 'z');
  for (const char* type : {"seed", "liss"}) {
    SCOPED_TRACE(type);
    const bool seedlink = std::string(type) == "seed";
    std::string stream;
    std::vector<std::string> units;
    for (const std::string& record : {records[0], records[1], longest, records[2]}) {
      const std::string unit = (seedlink ? std::string("SL00000A") : std::string()) + record;
      stream += unit;
      units.push_back(unit);
    }
    const std::string opening = seedlink ? std::string(kV3Hello) + kOk + kOk + kOk : std::string();
    Played played(opening + stream + (seedlink ? "END" : ""), type, SeedLinkDialogue::kStandard);
    CaptureStdout();
    ASSERT_TRUE(played.link.Open().ok());
    std::vector<std::string> received;
    LinkResult result;
    while ((result = played.link.ReceiveNext()).ok())
      received.emplace_back(reinterpret_cast<const char*>(played.link.record_buffer.data()), played.link.record_size);
    EXPECT_EQ(result.status, LinkStatus::kEnded);
    EXPECT_EQ(received, units);
    EXPECT_EQ(GetCapturedStdout(), "");
  }
}

// The SeedLink 4 dialogue against the test data server: negotiation, auto
// against a SeedLink 4 and a SeedLink 3 server, windows, records of 512
// and 4096 bytes and of miniSEED 3, INFO packets between the data, and
// refusals.
TEST(SeedLink4WithTestServer, DialogueTable) {
  TESTKIT_NEEDS_LIBMSEED();
  const std::vector<std::string> data = {"--station", "ABC", "--network", "XX", "--channels", "BHZ,BHN",
                                         "--locations", "00", "--seconds", "30"};
  const std::string vector = SELVADUR_SOURCE_DIR "/decode/testdata/mseed3/steim2_100sps.mseed";
  struct Case {
    const char* name;
    std::vector<std::string> server;  // data and serving options
    SeedLinkDialogue dialogue;
    std::vector<std::string> channels;
    bool opens;
    const char* head;  // the packets' first two bytes
    std::string refusal = "";
  } cases[] = {
      {"v4 server, v4", With(data, {"--seedlink-v4"}), SeedLinkDialogue::kV4, {"BHZ", "BHN"}, true, "SE"},
      {"v4 server with INFO packets, auto", With(data, {"--seedlink-v4", "--seedlink-v4-info"}),
       SeedLinkDialogue::kAuto, {"BHZ", "BHN"}, true, "SE"},
      {"4096-byte records, auto", With(data, {"--seedlink-v4", "--record-length", "4096"}), SeedLinkDialogue::kAuto,
       {"BHZ"}, true, "SE"},
      {"SeedLink 3 server, auto", With(data, {"--seedlink-standard", "--linger", "60"}), SeedLinkDialogue::kAuto,
       {"BHZ", "BHN"}, true, "SL"},
      {"miniSEED 3 records, v4", {"--file", vector, "--seedlink-v4"}, SeedLinkDialogue::kV4, {"BHZ"}, true, "SE"},
      {"SeedLink 3 server, v4", With(data, {"--seedlink-standard"}), SeedLinkDialogue::kV4, {"BHZ"}, false, "",
       "The server refused SLPROTO 4.0: ERROR\n"},
      {"refused SELECT", With(data, {"--seedlink-v4", "--error-on", "SELECT"}), SeedLinkDialogue::kV4, {"BHZ"},
       false, "", "The server refused SELECT 00_B_H_Z: ERROR UNEXPECTED refused on request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the server holds and which of it lies in the window.
    const bool version3 = c.server.front() == "--file";
    const std::vector<std::string> held =
        version3 ? testkit::VectorRecords("steim2_100sps.mseed") : testkit::GenerateRecords(c.server);
    ASSERT_FALSE(held.empty());
    testkit::TestServer server(With(c.server, {"--once"}));
    testkit::ConfiguredLink link;
    link.server_settings.type = "seed";
  link.server_settings.kind = ServerKindOf(link.server_settings.type);
    link.server_settings.host = "127.0.0.1";
    link.server_settings.port = server.port();
    link.stream_settings.station = "ABC";
    link.stream_settings.network = "XX";
    link.stream_settings.channels = testkit::ChannelsOf(c.channels);
    for (ChannelSettings& channel : link.stream_settings.channels) channel.locations = {"00"};
    link.server_settings.seedlink_dialogue = c.dialogue;
    const std::string begin = version3 ? "2026,12,16,10,00,30" : "2023,11,14,22,13,25";
    const std::string end = version3 ? "2026,12,16,10,00,45" : "2023,11,14,22,13,40";
    link.server_settings.window_begin = begin;
    link.server_settings.window_end = end;
    CaptureStdout();
    const LinkResult opening = link.Open();
    const bool opened = opening.ok();
    std::vector<std::string> payloads;
    LinkResult result;
    if (opened) {
      while ((result = link.ReceiveNext()).ok()) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(link.record_buffer.data()), 2), c.head);
        payloads.push_back(Payload(link));
      }
    }
    const std::string printed = GetCapturedStdout();
    ASSERT_EQ(opened, c.opens) << printed;
    if (!c.opens) {
      // The refusal names the command, the code and the text.
      EXPECT_EQ(opening.reason, LinkReason::kRefused);
      EXPECT_EQ(LinkResultText(opening).substr(LinkResultText(opening).find("The server")), c.refusal);
      continue;
    }
    EXPECT_EQ(result.status, LinkStatus::kEnded);
    // SEEDLINK=auto says what it chose.
    const bool v4 = std::string(c.head) == "SE";
    EXPECT_EQ(printed, c.dialogue != SeedLinkDialogue::kAuto ? "" : v4 ? kAutoChoseV4 : kAutoChoseV3);
    // The records that overlap the window, in the server's order.
    const double window_begin = ParseTimeString(begin);
    const double window_end = ParseTimeString(end);
    std::vector<std::string> expected;
    for (const std::string& record : held) {
      MiniSeedHeader header;
      ASSERT_TRUE(ReadMiniSeedHeader(reinterpret_cast<const uint8_t*>(record.data()), record.size(), header));
      const double start = header.start_us / 1e6;
      const bool chosen = std::find(c.channels.begin(), c.channels.end(), std::string(header.channel)) !=
                          c.channels.end();
      if (chosen && start < window_end && start + header.sample_count * header.sample_interval > window_begin)
        expected.push_back(record);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(payloads.size(), expected.size());
    EXPECT_TRUE(payloads == expected);
  }
}

}  // namespace
