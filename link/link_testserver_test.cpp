// The server link against the test data server: every record arrives whole
// and in order, time windows and the stream's end are honoured, and the
// server's faults end the link as they should.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <string>
#include <vector>

#include "link/server_link.h"
#include "testing/testkit/link_settings.h"
#include "platform/clock.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/link_peer.h"
#include "testing/testkit/test_server.h"
#include "testing/testkit/xfer_peer.h"
#include "testing/testkit/testserver_data.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// 2023-11-14 22:13:20 UTC, the server's default start.
constexpr double kDataStart = 1700000000.0;
constexpr char kSeedLinkHeaderPrefix[] = "SL";
// A SeedLink packet is a header followed by one fixed-size record, so the header length is what
// remains of the packet once the record is taken away; units are cut at this offset to compare
// them with generated records.
constexpr size_t kSeedLinkHeaderSize = kSeedLinkPacketSize - kLissRecordSize;

// The same arguments go to the record generator and to the server, so the generator's output is
// what an unfaulted server sends for this station and these channels.
const std::vector<std::string> kData = {"--station", "ABC", "--channels", "BHZ,BHN", "--seconds", "30"};

// The vector is taken by value, so the caller's list is left as it was; With(kData, {"--once"})
// gives the six kData entries followed by "--once".
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// First sample and end (one interval after the last sample) of a record.
bool RecordSpan(const std::string& record, double* start, double* end) {
  // msr_unpack takes a writable buffer, and the copy gives it one without touching the caller's
  // record.
  std::string copy = record;
  MSRecord* msr = nullptr;
  // Data flag 0 unpacks the header only, which holds the start, sample count and rate; 100 samples
  // at 20 Hz starting at kDataStart span [kDataStart, kDataStart + 5).
  if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, 0, 0) != MS_NOERROR) return false;
  *start = static_cast<double>(msr->starttime) / HPTMODULUS;
  *end = *start + msr->samplecnt / msr_samprate(msr);
  // The record is released only after its span has been read from it.
  msr_free(&msr);
  return true;
}

// What ReceiveNext delivered until it answered anything but a unit.
struct Reception {
  // Each unit is copied out of record_buffer as soon as it arrives, as the next call may write
  // into the same buffer.
  std::vector<std::string> units;
  // The first result that was not ok, which tells how the link ended.
  LinkResult last;
  // Everything written to stdout while receiving; every test expects nothing here.
  std::string printed;
};

// Calls ReceiveNext until it answers anything but ok, keeping the first record_size bytes of the
// buffer for each unit, all inside one stdout capture.
Reception ReceiveAll(ServerLink& link) {
  Reception r;
  // gtest allows only one stdout capture at a time, so callers that capture around Open must
  // collect that output before calling here.
  CaptureStdout();
  while ((r.last = link.ReceiveNext()).ok())
    r.units.emplace_back(reinterpret_cast<const char*>(link.record_buffer.data()), link.record_size);
  r.printed = GetCapturedStdout();
  return r;
}

// Real time for the dialogue, virtual time from the switch on, so that a
// stalled server's limit passes at once without a slow reply being
// mistaken for a missing one.
class SwitchedClock : public platform::Clock {
 public:
  // Every call goes to whichever clock is current, so one switch moves time, sleeps and waits to
  // the manual clock together.
  double Now() override { return current().Now(); }
  void SleepMs(int milliseconds) override { current().SleepMs(milliseconds); }
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override {
    return current().WaitReadable(handle, timeout_ms);
  }
  platform::WaitResult WaitWritable(int handle, int timeout_ms) override {
    return current().WaitWritable(handle, timeout_ms);
  }
  // The switch is one way: nothing here turns back to real time.
  void SwitchToVirtual() { virtual_ = true; }

 private:
  // The cast gives both branches of the conditional the same type, platform::Clock&.
  platform::Clock& current() { return virtual_ ? static_cast<platform::Clock&>(manual_) : platform::SystemClock(); }
  testkit::ManualClock manual_;
  // Starts on real time, so the connection and the opening run against the real server.
  bool virtual_ = false;
};

// Asks for the same station and channels that kData gives the server, on the loopback address.
void Aim(testkit::ConfiguredLink& link, const std::string& type, int port) {
  testkit::AimAt(link.server_settings, type, "127.0.0.1", port);
  link.stream_settings.station = "ABC";
  link.stream_settings.channels = testkit::ChannelsOf({"BHZ", "BHN"});
}

TEST(LinkWithTestServer, LissDeliversEveryRecordThenEnds) {
  const std::vector<std::string> records = testkit::GenerateRecords(kData);
  ASSERT_FALSE(records.empty());
  testkit::TestServer server(With(kData, {"--protocol", "liss", "--once"}));
  ASSERT_NE(server.port(), 0);
  testkit::ConfiguredLink link;
  Aim(link, "liss", server.port());
  ASSERT_TRUE(link.Open());
  Reception r = ReceiveAll(link);
  // Once every record has been sent the server closes, and with less than a unit left the link
  // reports the close.
  EXPECT_EQ(r.last.reason, LinkReason::kServerClosed);
  EXPECT_EQ(r.printed, "");
  // LISS units are bare records, so they must equal the generated ones byte for byte and in order.
  EXPECT_EQ(r.units, records);
}

TEST(LinkWithTestServer, SeedLinkDeliversTheWindowWholeAndInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    std::string begin;
    std::string end;
    double window_begin;  // seconds after the data start
    double window_end;
    LinkReason ending;  // how the link ends after the window
  };
  // Far past the 30 seconds of data on either side, so a bound of ±kWhole lets every record
  // through the overlap test.
  const double kWhole = 1e9;
  // With kDataStart at 22:13:20, "22,13,25" is 5 s after it, "22,13,30" is 10 s and "22,13,40" is
  // 20 s, which gives each case its window_begin and window_end; a window with an end finishes
  // with the end marker even though --linger keeps the connection open.
  const Case cases[] = {
      // The server keeps the connection open after its end marker.
      {"window with end", {"--linger", "60"}, "2023,11,14,22,13,25", "2023,11,14,22,13,40", 5, 20,
       LinkReason::kEndOfData},
      {"silent TIME, window with end", {"--seedlink-silent-time", "--linger", "60"}, "2023,11,14,22,13,25",
       "2023,11,14,22,13,40", 5, 20, LinkReason::kEndOfData},
      {"silent TIME, open window", {"--seedlink-silent-time"}, "2023,11,14,22,13,30", "", 10, kWhole,
       LinkReason::kServerClosed},
      {"no window", {}, "", "", -kWhole, kWhole, LinkReason::kServerClosed},
  };
  const std::vector<std::string> records = testkit::GenerateRecords(kData);
  ASSERT_FALSE(records.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string& record : records) {
      double start = 0.0, end = 0.0;
      ASSERT_TRUE(RecordSpan(record, &start, &end));
      // A record is kept if it starts before the window ends and ends after it begins: [start+3,
      // start+8) is kept for window (5, 20), but a record ending exactly at start+5 is not.
      if (start < kDataStart + c.window_end && end > kDataStart + c.window_begin) expected.push_back(record);
    }
    // An empty expectation would let a link that delivers nothing pass.
    ASSERT_FALSE(expected.empty());
    testkit::TestServer server(With(kData, With(c.server_options, {"--once"})));
    ASSERT_NE(server.port(), 0);
    testkit::ConfiguredLink link;
    Aim(link, "seedlink", server.port());
    link.server_settings.window_begin = c.begin;
    link.server_settings.window_end = c.end;
    // Open's output is collected before ReceiveAll starts its own capture.
    CaptureStdout();
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), "");
    Reception r = ReceiveAll(link);
    EXPECT_EQ(r.last.reason, c.ending);
    EXPECT_EQ(r.printed, "");
    // ASSERT rather than EXPECT, so that the loop below indexes only within both vectors.
    ASSERT_EQ(r.units.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(r.units[i].substr(0, 2), kSeedLinkHeaderPrefix) << i;
      // Past the header, each unit must be the expected record itself, in the same order.
      EXPECT_EQ(r.units[i].substr(kSeedLinkHeaderSize), expected[i]) << i;
    }
  }
}

TEST(LinkWithTestServer, ServerFaultsEndTheLink) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::string> fault;
    size_t units;  // kAllUnits: every record
    LinkReason last;
    bool virtual_time;
  };
  // Every record the generator makes from kData, which is what an unfaulted server sends.
  const size_t kAllUnits = testkit::GenerateRecords(kData).size();
  ASSERT_GT(kAllUnits, 0u);
  // The expected counts follow each fault's number: closing mid-unit after 3 or 2 units yields 3
  // or 2, closing at 0 yields none, and a stall after 2 yields 2 before the wait limit ends the
  // link.
  const Case cases[] = {
      {"LISS paced", "liss", {"--slow", "1"}, kAllUnits, LinkReason::kServerClosed, false},
      {"SeedLink closed mid-unit", "seed", {"--close-mid-unit", "3"}, 3, LinkReason::kServerClosed, false},
      {"LISS closed mid-unit", "liss", {"--close-mid-unit", "2"}, 2, LinkReason::kServerClosed, false},
      {"LISS closed at once", "liss", {"--close-mid-unit", "0"}, 0, LinkReason::kServerClosed, false},
      {"LISS stalled", "liss", {"--stall-after", "2"}, 2, LinkReason::kTimedOut, true},
      {"SeedLink stalled", "seed", {"--stall-after", "1"}, 1, LinkReason::kTimedOut, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server takes "seedlink" while Aim receives c.type ("seed") unchanged.
    const std::string protocol = c.type == std::string("seed") ? "seedlink" : "liss";
    testkit::TestServer server(With(kData, With(c.fault, {"--protocol", protocol, "--once"})));
    ASSERT_NE(server.port(), 0);
    SwitchedClock clock;
    testkit::ConfiguredLink link(clock);
    Aim(link, c.type, server.port());
    ASSERT_TRUE(link.Open());
    // On virtual time, the units must be there before the link waits.
    const long unit = c.type == std::string("seed") ? kSeedLinkPacketSize : kLissRecordSize;
    if (c.virtual_time) {
      // For a LISS stall after 2 units this waits for 2 × kLissRecordSize bytes; only then is it
      // safe to switch, as virtual time cannot wait for real bytes still on their way.
      ASSERT_TRUE(testkit::WaitForReadableBytes(link.socket.get(), unit * c.units));
      clock.SwitchToVirtual();
    }
    // Read after the switch, so the elapsed time below is virtual.
    const double start = clock.Now();
    Reception r = ReceiveAll(link);
    EXPECT_EQ(r.units.size(), c.units);
    EXPECT_EQ(r.last.reason, c.last);
    EXPECT_EQ(r.printed, "");
    if (c.virtual_time) {
      // The link must have waited exactly its record wait limit of virtual time, within 1 ms.
      EXPECT_NEAR(clock.Now() - start, kRecordWaitLimitSeconds, 1e-3);
    }
  }
}

// The link prints nothing; its result names the command and the reply,
// after the socket table's text that a refusal has always printed.
TEST(LinkWithTestServer, RefusedCommandFailsTheOpening) {
  // Each line is the command as the link sends it for that step, without its line end: the first
  // channel's SELECT, and TIME with the window begin set below and no end.
  struct Case {
    const char* refused;
    const char* command_line;
  } cases[] = {
      {"HELLO", "HELLO"},
      {"STATION", "STATION ABC"},
      {"SELECT", "SELECT BHZ"},
      {"DATA", "DATA"},
      {"TIME", "TIME 2023,11,14,22,13,25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    testkit::TestServer server(With(kData, {"--error-on", c.refused, "--once"}));
    ASSERT_NE(server.port(), 0);
    testkit::ConfiguredLink link;
    Aim(link, "seed", server.port());
    // A window begin puts a TIME command into the dialogue, so the last case has one to refuse.
    link.server_settings.window_begin = "2023,11,14,22,13,25";
    CaptureStdout();
    const LinkResult opened = link.Open();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(opened.status, LinkStatus::kFailed);
    EXPECT_TRUE(opened.refused());
    // The result names the refused command and the server's reply, "ERROR", after the first line
    // of socket text.
    EXPECT_EQ(LinkResultText(opened), "Unknown error\nThe server refused " + std::string(c.command_line) + ": ERROR\n");
  }
}

// The records of kData that overlap [begin, end) seconds after the start.
std::vector<std::string> RecordsWithin(double begin, double end) {
  // The same overlap test as in the window test; records that fail to unpack are left out.
  std::vector<std::string> within;
  for (const std::string& record : testkit::GenerateRecords(kData)) {
    double start = 0.0, stop = 0.0;
    if (RecordSpan(record, &start, &stop) && start < kDataStart + end && stop > kDataStart + begin)
      within.push_back(record);
  }
  return within;
}

std::vector<std::string> WithoutPacketHeaders(const std::vector<std::string>& units) {
  std::vector<std::string> records;
  // Every unit is taken to be a SeedLink packet, so its first kSeedLinkHeaderSize bytes are
  // dropped.
  for (const std::string& unit : units) records.push_back(unit.substr(kSeedLinkHeaderSize));
  return records;
}

// A server that takes TIME only in place of DATA serves the window to the
// standard dialogue and ends it with "END"; the classic dialogue gets
// nothing, and is told why. Virtual time, with a moment of real patience
// for each reply.
TEST(LinkWithTestServer, StandardServerServesTheWindowToTheStandardDialogue) {
  // Must match, character for character, the notice printed when a classic TIME gets no reply.
  const char* kNotice =
      "The server did not answer TIME: it may ignore the time window. "
      "SEEDLINK=standard asks for the window the standard way.\n";
  // 5 and 20 seconds after the start are 22:13:25 and 22:13:40, the window each case asks for
  // below.
  const std::vector<std::string> window = RecordsWithin(5, 20);
  ASSERT_FALSE(window.empty());
  struct Case {
    const char* name;
    SeedLinkDialogue dialogue;
    std::vector<std::string> server_options;
    const char* printed_opening;
    std::vector<std::string> records;
    LinkReason last;
  };
  // The classic dialogue gets nothing from a standard server; --linger keeps the connection open,
  // so that case ends by timing out rather than by the server closing.
  const Case cases[] = {
      {"standard dialogue", SeedLinkDialogue::kStandard, {"--seedlink-standard"}, "", window, LinkReason::kEndOfData},
      {"classic dialogue", SeedLinkDialogue::kClassic, {"--seedlink-standard", "--linger", "60"}, kNotice, {},
       LinkReason::kTimedOut},
      {"standard dialogue, classic server", SeedLinkDialogue::kStandard, {}, "", window, LinkReason::kEndOfData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestServer server(With(kData, With(c.server_options, {"--once"})));
    ASSERT_NE(server.port(), 0);
    xfertest::PeerClock clock;
    clock.patience_ms = 200;
    testkit::ConfiguredLink link(clock);
    Aim(link, "seed", server.port());
    link.server_settings.seedlink_dialogue = c.dialogue;
    link.server_settings.window_begin = "2023,11,14,22,13,25";
    link.server_settings.window_end = "2023,11,14,22,13,40";
    CaptureStdout();
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(GetCapturedStdout(), c.printed_opening);
    Reception r = ReceiveAll(link);
    EXPECT_EQ(r.last.reason, c.last);
    EXPECT_EQ(r.printed, "");
    // The classic case expects no units, so no packet headers are stripped and the list stays
    // empty.
    EXPECT_EQ(WithoutPacketHeaders(r.units), c.records);
  }
}

// The operator's HELLO text may begin like the end marker or a packet
// header; a refusal may come after its wait. Both dialogues.
TEST(LinkWithTestServer, OrganisationTextsAndLateRefusal) {
  const std::vector<std::string> window = RecordsWithin(5, 20);
  ASSERT_FALSE(window.empty());
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    std::vector<std::string> records;
    LinkReason last;
    const char* told;  // what the result tells the operator
  };
  // "ENDEAVOUR" begins with the end marker "END", and "SLAC0123" is "SL" followed by six
  // hexadecimal digits, the shape of a data packet's header; both must still be read as reply
  // text.
  const Case cases[] = {
      {"ENDEAVOUR", {"--hello-organisation", "ENDEAVOUR Observatory"}, window, LinkReason::kEndOfData, ""},
      {"SLAC0123", {"--hello-organisation", "SLAC0123 lab"}, window, LinkReason::kEndOfData, ""},
      {"late refusal", {"--late-error-on", "TIME"}, {}, LinkReason::kLateRefusal,
       "Unknown error\nThe server refused a command after the opening: ERROR\n"},
  };
  // Each case runs against both dialogues; the standard one also gets a server started with
  // --seedlink-standard.
  for (SeedLinkDialogue dialogue : {SeedLinkDialogue::kClassic, SeedLinkDialogue::kStandard}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dialogue == SeedLinkDialogue::kClassic ? " classic" : " standard"));
      std::vector<std::string> options = c.server_options;
      if (dialogue == SeedLinkDialogue::kStandard) options.push_back("--seedlink-standard");
      testkit::TestServer server(With(kData, With(options, {"--once"})));
      ASSERT_NE(server.port(), 0);
      xfertest::PeerClock clock;
      clock.patience_ms = 200;
      testkit::ConfiguredLink link(clock);
      Aim(link, "seed", server.port());
      link.server_settings.seedlink_dialogue = dialogue;
      link.server_settings.window_begin = "2023,11,14,22,13,25";
      link.server_settings.window_end = "2023,11,14,22,13,40";
      CaptureStdout();
      ASSERT_TRUE(link.Open());
      // Kept for the cases that end normally, which must print nothing during the opening.
      const std::string opening = GetCapturedStdout();
      Reception r = ReceiveAll(link);
      EXPECT_EQ(r.last.reason, c.last);
      EXPECT_EQ(r.printed, "");
      EXPECT_EQ(LinkResultText(r.last), c.told);
      EXPECT_EQ(WithoutPacketHeaders(r.units), c.records);
      // After a late refusal the link must be left without a socket.
      if (c.last == LinkReason::kLateRefusal) {
        EXPECT_FALSE(link.socket.valid());
      } else {
        EXPECT_EQ(opening, "");
      }
    }
  }
}

}  // namespace
