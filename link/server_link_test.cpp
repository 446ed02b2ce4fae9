// The server link against a hand-driven peer on 127.0.0.1: opening by
// server type, socket error texts, and the reception of whole units.
#include "link/server_link.h"
#include "testing/testkit/link_settings.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/socket_errors.h"
#include "platform/clock.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/link_peer.h"
#include "testing/testkit/mseed_records.h"
#include "testing/testkit/test_sockets.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kUnknownText[] = "Unknown error\n";
constexpr char kRefusedText[] = "The attempt to connect was forcefully rejected\n";

// Bytes that differ from unit to unit, so a misaligned unit shows.
std::string Pattern(size_t count, int seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return bytes;
}

// `count` bytes of units of server type `type` whose contents differ from
// unit to unit: LISS records, or SeedLink packets (header "SL" and six hex
// digits of sequence, then a 512-byte record).
std::string Units(const std::string& type, size_t count, int seed) {
  if (type != "seed") return Pattern(count, seed);
  std::string bytes;
  for (int sequence = seed; bytes.size() < count; ++sequence) {
    char header[16];
    std::snprintf(header, sizeof header, "SL%06X", sequence);
    bytes += header + Pattern(kLissRecordSize, sequence);
  }
  return bytes.substr(0, count);
}

std::string Received(const ServerLink& link) {
  return std::string(reinterpret_cast<const char*>(link.record_buffer.data()), link.record_size);
}

// What one ReceiveNext brought: kNone for a unit, else why the link ended.
LinkReason Next(ServerLink& link) { return link.ReceiveNext().reason; }

void Aim(testkit::ConfiguredLink& link, const std::string& type, int port) {
  testkit::AimAt(link.server_settings, type, kLoopback, port);
}

// Waits until the peer's close has reached the link's socket, so that a
// test on virtual time sees it on its first wait.
bool WaitForPeerClose(int fd) {
  return testkit::PeerClosed(fd, testkit::kPeerWaitMs);
}

// A link of type `type` connected to `peer` without any dialogue, so that
// the test alone decides what the server sends.
struct Connected {
  Connected(const std::string& type, platform::Clock& clock) : link(clock) {
    Aim(link, type, peer.port());
    opened = link.OpenLiss() && peer.Accept();
  }
  // Sends `bytes` from the peer and waits until the link's socket has them.
  bool Feed(const std::string& bytes) {
    return peer.Send(bytes) && testkit::WaitForReadableBytes(link.socket.get(), static_cast<long>(bytes.size()));
  }
  testkit::LinkPeer peer;
  testkit::ConfiguredLink link;
  bool opened = false;
};

TEST(SocketErrorTable, TextsByCode) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {10004, "The (blocking) Windows Socket 1.1 call was canceled through WSACancelBlockingCall\n"},
      {10052,
       "The connection has been broken due to the \"keep-alive\" activity detecting a failure while the "
       "operation was in progress\n"},
      {10060, "Attempt to connect timed out without establishing a connection\n"},
      {10061, kRefusedText},
      {10065, "The remote host cannot be reached from this host at this time\n"},
      {10093, "struct WSADATA not initialized\n"},
      // Codes between and beyond the table's, and "no error".
      {0, kUnknownText},
      {10000, kUnknownText},
      {10059, kUnknownText},
      {10062, kUnknownText},
      {10092, kUnknownText},
      {11001, kUnknownText},
      {-1, kUnknownText},
  };
  for (const Case& c : cases) EXPECT_STREQ(SocketErrorText(c.code), c.text) << c.code;
}

// The platform's errors reach the texts an operator recognises.
TEST(SocketErrorTable, SystemErrorsReachTheirTexts) {
  struct Case {
    int system_error;
    const char* text;
  };
  const Case cases[] = {
      {ECONNREFUSED, kRefusedText},
      {ETIMEDOUT, "Attempt to connect timed out without establishing a connection\n"},
      {ENETUNREACH, "The network cannot be reached from this host at this time\n"},
      {EHOSTUNREACH, "The remote host cannot be reached from this host at this time\n"},
      {EPIPE, "The socket has been shut down\n"},
      {ENOTCONN, "The socket is not connected\n"},
      {EMFILE, "No more socket descriptors are available\n"},
      {ENOENT, kUnknownText},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(SocketErrorText(platform::MapErrnoToSocketError(c.system_error)), c.text) << c.system_error;
}

TEST(ServerLinkOpen, ChoosesLissByTheFirstFourLettersOfTheType) {
  struct Case {
    const char* type;
    bool opens;
  };
  const Case cases[] = {{"Liss", true}, {"LISS", true}, {"lissen", true}, {"xfe", false},
                        {"", false},    {"lis", false}, {"list", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testkit::LinkPeer peer;
    {
      testkit::ConfiguredLink link;
      Aim(link, c.type, peer.port());
      CaptureStdout();
      EXPECT_EQ(link.Open().ok(), c.opens);
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_EQ(link.socket.valid(), c.opens);
      if (c.opens) {
        ASSERT_TRUE(peer.Accept());
      }
    }
    // A LISS client sends nothing at all.
    if (c.opens) {
      EXPECT_TRUE(peer.ReadUntilClosed());
      EXPECT_EQ(peer.received(), "");
    }
  }
}

// The result tells the text of the socket error, then names the server.
TEST(ServerLinkOpen, FailedConnectionTellsTheTextOfItsErrorAndTheServer) {
  int closed_port = 0;
  {
    testkit::LinkPeer gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* type;
    const char* host;
  };
  const Case cases[] = {{"liss", kLoopback}, {"seed", kLoopback}, {"liss", "no-such-host.invalid"},
                        {"seedlink", "no-such-host.invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.host);
    testkit::ConfiguredLink link;
    Aim(link, c.type, closed_port);
    link.server_settings.host = c.host;
    CaptureStdout();
    const LinkResult opened = link.Open();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(opened.reason, LinkReason::kCannotConnect);
    EXPECT_FALSE(link.socket.valid());
    const std::string named = "Cannot connect to " + std::string(c.host) + ":" + std::to_string(closed_port) + "\n";
    if (std::string(c.host) == kLoopback) {
      EXPECT_EQ(LinkResultText(opened), kRefusedText + named);
    } else {
      // An unresolvable name is tried as an address and fails as one.
      EXPECT_EQ(LinkResultText(opened), SocketErrorText(opened.socket_error) + named);
      EXPECT_NE(SocketErrorText(opened.socket_error), std::string(kUnknownText));
    }
  }
}

#ifndef _WIN32
// A server that never answers the connect (its backlog held full, so that
// the kernel drops the SYN) costs NETTIMEOUT and no more, for every kind
// of server, and the failure says so. Linux only: Windows refuses a
// connect to a full backlog at once.
TEST(ServerLinkOpen, UnansweredConnectEndsAtTheLimit) {
  int port = 0;
  const int listener = testkit::ListenLoopback(1, &port);
  ASSERT_GE(listener, 0);
  // A backlog of 1 queues two connections.
  const int fillers[] = {testkit::ConnectLoopback(port), testkit::ConnectLoopback(port)};
  for (const char* type : {"liss", "seed", "xfer"}) {
    SCOPED_TRACE(type);
    testkit::ManualClock clock;
    testkit::ConfiguredLink link(clock);
    Aim(link, type, port);
    link.server_settings.receive_limit_seconds = 30;
    link.stream_settings.station = "ABC";
    link.stream_settings.channels = testkit::ChannelsOf({"BHZ"});
    const double begun = clock.Now();
    const auto real_begun = std::chrono::steady_clock::now();
    const LinkResult opened = link.Open();
    EXPECT_EQ(opened.reason, LinkReason::kConnectTimedOut);
    EXPECT_EQ(opened.status, LinkStatus::kFailed);
    EXPECT_FALSE(opened.refused());
    EXPECT_FALSE(link.socket.valid());
    EXPECT_GE(clock.Now() - begun, 30.0);
    EXPECT_LT(clock.Now() - begun, 31.0);
    EXPECT_LT(std::chrono::steady_clock::now() - real_begun, std::chrono::seconds(5));
    EXPECT_EQ(LinkResultText(opened), "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": no answer within 30 s\n");
  }
  for (int fd : fillers) testkit::CloseSocketFd(fd);
  testkit::CloseSocketFd(listener);
}
#endif

TEST(ServerLinkReport, NoPendingErrorTellsUnknownAndClosesTheSocket) {
  testkit::ManualClock clock;
  Connected c("liss", clock);
  ASSERT_TRUE(c.opened);
  platform::ClearSocketError();
  CaptureStdout();
  const LinkResult failure = c.link.SocketFailure(LinkReason::kSocketError);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(failure.status, LinkStatus::kFailed);
  EXPECT_EQ(LinkResultText(failure), std::string(kUnknownText) + "Link to 127.0.0.1:" + std::to_string(c.peer.port()) +
                                         " lost: the connection failed\n");
  EXPECT_FALSE(c.link.socket.valid());
}

struct UnitCase {
  const char* type;
  size_t unit;
};
const UnitCase kUnitCases[] = {{"seed", kSeedLinkPacketSize}, {"liss", kLissRecordSize}};

TEST(ServerLinkReceive, UnitsThatArriveTogetherComeOneByOneWithoutWaiting) {
  for (const UnitCase& u : kUnitCases) {
    SCOPED_TRACE(u.type);
    testkit::ManualClock clock;
    Connected c(u.type, clock);
    ASSERT_TRUE(c.opened);
    const std::string first = Units(u.type, u.unit, 1);
    const std::string second = Units(u.type, u.unit, 2);
    ASSERT_TRUE(c.Feed(first + second));
    const double start = clock.Now();
    CaptureStdout();
    ASSERT_EQ(Next(c.link), LinkReason::kNone);
    EXPECT_EQ(Received(c.link), first);
    ASSERT_EQ(Next(c.link), LinkReason::kNone);
    EXPECT_EQ(Received(c.link), second);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(clock.Now(), start);
  }
}

TEST(ServerLinkReceive, UnitArrivingInPiecesIsJoined) {
  for (const UnitCase& u : kUnitCases) {
    SCOPED_TRACE(u.type);
    Connected c(u.type, platform::SystemClock());
    ASSERT_TRUE(c.opened);
    const std::string unit = Units(u.type, u.unit, 3);
    const size_t cuts[] = {0, 1, 8, u.unit - 1, u.unit};
    std::thread sender([&] {
      for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        c.peer.Send(unit.substr(cuts[i], cuts[i + 1] - cuts[i]));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_EQ(Next(c.link), LinkReason::kNone);
    sender.join();
    EXPECT_EQ(Received(c.link), unit);
  }
}

TEST(ServerLinkReceive, PartialUnitFailsSilentlyAfterTheLimit) {
  for (const UnitCase& u : kUnitCases) {
    SCOPED_TRACE(u.type);
    testkit::ManualClock clock;
    Connected c(u.type, clock);
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.Feed(Units(u.type, u.unit - 20, 4)));
    const double start = clock.Now();
    CaptureStdout();
    EXPECT_EQ(Next(c.link), LinkReason::kTimedOut);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_NEAR(clock.Now() - start, kRecordWaitLimitSeconds, 1e-3);
    EXPECT_FALSE(c.link.socket.valid());
  }
}

// Each call has the whole limit: time spent in an earlier call does not count.
TEST(ServerLinkReceive, LimitCountsFromEachCall) {
  testkit::ManualClock clock;
  Connected c("liss", clock);
  ASSERT_TRUE(c.opened);
  ASSERT_TRUE(c.Feed(Pattern(kLissRecordSize, 5)));
  clock.Advance(kRecordWaitLimitSeconds * 2);
  EXPECT_EQ(Next(c.link), LinkReason::kNone);
  const double start = clock.Now();
  EXPECT_EQ(Next(c.link), LinkReason::kTimedOut);
  EXPECT_NEAR(clock.Now() - start, kRecordWaitLimitSeconds, 1e-3);
}

TEST(ServerLinkReceive, PeerCloseEndsTheLinkAtOnce) {
  struct Case {
    const char* type;
    size_t bytes_before_close;
    int whole_units;
  };
  const Case cases[] = {
      {"liss", 0, 0},   {"liss", 300, 0},  {"liss", 2 * kLissRecordSize, 2},
      {"seed", 519, 0}, {"seed", 620, 1},  {"seed", kSeedLinkPacketSize, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.bytes_before_close));
    testkit::ManualClock clock;
    Connected c(k.type, clock);
    ASSERT_TRUE(c.opened);
    const std::string bytes = Units(k.type, k.bytes_before_close, 6);
    ASSERT_TRUE(c.peer.Send(bytes));
    c.peer.CloseClient();
    ASSERT_TRUE(WaitForPeerClose(c.link.socket.get()));
    const double start = clock.Now();
    CaptureStdout();
    size_t unit = k.type == std::string("seed") ? kSeedLinkPacketSize : kLissRecordSize;
    for (int i = 0; i < k.whole_units; ++i) {
      ASSERT_EQ(Next(c.link), LinkReason::kNone);
      EXPECT_EQ(Received(c.link), bytes.substr(i * unit, unit));
    }
    EXPECT_EQ(Next(c.link), LinkReason::kServerClosed);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(clock.Now(), start);
    EXPECT_FALSE(c.link.socket.valid());
  }
}

// What a SeedLink server sends at a packet boundary besides packets.
TEST(ServerLinkReceive, SeedLinkTextBetweenPackets) {
  struct Case {
    const char* name;
    std::string before;  // sent before the packet
    std::string after;   // sent after it
    LinkReason first;         // what the first call answers
    LinkReason after_packet;  // what the call after the packet answers
    const char* told;         // a refusal: the line after the socket table's text
  };
  const std::string packet = "SL00002A" + Pattern(kLissRecordSize, 7);
  constexpr LinkReason kUnit = LinkReason::kNone;
  const Case cases[] = {
      // A window's end: the link ends though the connection stays open.
      {"end of window", "", "END", kUnit, LinkReason::kEndOfData, ""},
      // Bytes after the marker are no unit, however many there are.
      {"end of window, then more", "", "END" + std::string(kSeedLinkPacketSize, 'x'), kUnit, LinkReason::kEndOfData,
       ""},
      // A reply that came after its wait was over is dropped.
      {"late OK", "OK\r\n", "END", kUnit, LinkReason::kEndOfData, ""},
      {"late greeting", "SeedLink v3.1 (peer)\r\npeer\r\n\r\n", "END", kUnit, LinkReason::kEndOfData, ""},
      // A late refusal fails the link as a refusal in time does.
      {"late error", "ERROR\r\n", "END", LinkReason::kLateRefusal, LinkReason::kLateRefusal,
       "The server refused a command after the opening: ERROR\n"},
      {"late error after a late OK", "OK\r\nerror\r\n", "END", LinkReason::kLateRefusal,
       LinkReason::kLateRefusal, "The server refused a command after the opening: error\n"},
      // Without a marker or a close, the next unit is waited for.
      {"no marker", "", "", kUnit, LinkReason::kTimedOut, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::ManualClock clock;
    Connected c("seed", clock);
    ASSERT_TRUE(c.opened);
    const std::string sent = k.before + packet + k.after;
    ASSERT_TRUE(c.Feed(sent));
    const double start = clock.Now();
    CaptureStdout();
    LinkResult result = c.link.ReceiveNext();
    ASSERT_EQ(result.reason, k.first);
    if (k.first == kUnit) {
      EXPECT_EQ(Received(c.link), packet);
      result = c.link.ReceiveNext();
      EXPECT_EQ(result.reason, k.after_packet);
    } else {
      EXPECT_FALSE(c.link.socket.valid());
    }
    EXPECT_EQ(GetCapturedStdout(), "");
    if (result.refused()) EXPECT_EQ(LinkResultText(result), kUnknownText + std::string(k.told));
    EXPECT_DOUBLE_EQ(clock.Now() - start, k.after_packet == LinkReason::kTimedOut ? kRecordWaitLimitSeconds : 0.0);
  }
}

// A unit that is no packet (it lacks the "SL" header, or begins with
// text) is skipped up to the next packet header, with one notice for the
// run: every packet after it arrives whole and in place.
TEST(ServerLinkReceive, SeedLinkGarbageIsSkippedToTheNextPacket) {
  const std::string line = "garbage line\r\n";
  const struct {
    const char* name;
    std::string unit;
  } cases[] = {
      {"text, then binary", line + Pattern(kSeedLinkPacketSize - line.size(), 8)},
      {"text lines only", line + std::string(kSeedLinkPacketSize - line.size() - 2, 'x') + "\r\n"},
      {"binary without header", Pattern(kSeedLinkPacketSize, 12)},
  };
  const std::string packet = "SL00002B" + Pattern(kLissRecordSize, 9);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::ManualClock clock;
    Connected c("seed", clock);
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.Feed(k.unit + packet + k.unit + packet + "END"));
    CaptureStdout();
    std::vector<std::string> received;
    LinkResult last;
    while ((last = c.link.ReceiveNext()).ok()) received.push_back(Received(c.link));
    EXPECT_EQ(GetCapturedStdout(), "Bytes that were no SeedLink packet were skipped.\n");
    EXPECT_EQ(last.reason, LinkReason::kEndOfData);
    EXPECT_EQ(received, (std::vector<std::string>{packet, packet}));
  }
}

// Packets carry records of the length their blockette 1000 declares; a
// 4096-byte record between 512-byte ones is taken whole and the next
// packet is in place.
TEST(ServerLinkReceive, SeedLinkRecordsOfEveryLength) {
  TESTKIT_NEEDS_LIBMSEED();
  std::vector<int32_t> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 37) % 1001) - 500;
  std::vector<std::string> packets;
  int sequence = 0;
  for (int length : {512, 4096, 1024, 512}) {
    for (bool little_endian : {false, true}) {
      testkit::RecordLayout layout;
      layout.record_length = length;
      layout.little_endian = little_endian;
      const auto records = testkit::PackRecords("XX", "ABC", "", "BHZ", 1.7e9, 100.0, samples, layout);
      ASSERT_FALSE(records.empty());
      char header[16];
      std::snprintf(header, sizeof header, "SL%06X", ++sequence);
      packets.push_back(header + records[0]);
    }
  }
  testkit::ManualClock clock;
  Connected c("seed", clock);
  ASSERT_TRUE(c.opened);
  std::string stream;
  for (const std::string& p : packets) stream += p;
  ASSERT_TRUE(c.Feed(stream + "END"));
  CaptureStdout();
  for (const std::string& p : packets) {
    ASSERT_EQ(Next(c.link), LinkReason::kNone);
    EXPECT_EQ(Received(c.link), p);
  }
  EXPECT_EQ(Next(c.link), LinkReason::kEndOfData);
  EXPECT_EQ(GetCapturedStdout(), "");
}

// INFO packets, in either form of their header, carry nothing of the
// station's data: they are skipped without a word, and the packets around
// them arrive whole and in place.
TEST(ServerLinkReceive, SeedLinkInfoPacketsAreSkippedSilently) {
  const std::string first = "SL00002C" + Pattern(kLissRecordSize, 13);
  const std::string second = "SL00002D" + Pattern(kLissRecordSize, 14);
  testkit::ManualClock clock;
  Connected c("seed", clock);
  ASSERT_TRUE(c.opened);
  ASSERT_TRUE(c.Feed("SLINFO *" + Pattern(kLissRecordSize, 15) + first + "SLINFO *" + Pattern(kLissRecordSize, 16) +
                     "SLINFO  " + Pattern(kLissRecordSize, 17) + second + "END"));
  CaptureStdout();
  std::vector<std::string> received;
  LinkResult last;
  while ((last = c.link.ReceiveNext()).ok()) received.push_back(Received(c.link));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(last.reason, LinkReason::kEndOfData);
  EXPECT_EQ(received, (std::vector<std::string>{first, second}));
}

// KEEPALIVE: a silent SeedLink server is asked "INFO ID" every time the
// link has been silent that long, until the receive limit ends the link;
// an answer is skipped, and data reset the silence. LISS is never asked.
TEST(ServerLinkReceive, SilentSeedLinkServerIsAskedForInfoAtTheKeepaliveInterval) {
  struct Case {
    const char* type;
    int keepalive_seconds;
    std::string asked;
  } cases[] = {
      {"seed", 30, "INFO ID\r\nINFO ID\r\nINFO ID\r\n"},  // at 30, 60 and 90 s of a 100-second limit
      {"seed", 0, ""},
      {"liss", 30, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.keepalive_seconds));
    testkit::ManualClock clock;
    Connected c(k.type, clock);
    ASSERT_TRUE(c.opened);
    c.link.server_settings.keepalive_seconds = k.keepalive_seconds;
    c.link.server_settings.receive_limit_seconds = 100;
    const double start = clock.Now();
    EXPECT_EQ(Next(c.link), LinkReason::kTimedOut);
    EXPECT_NEAR(clock.Now() - start, 100.0, 1e-3);
    // The link closed its side at the limit: all it sent is there.
    EXPECT_TRUE(c.peer.ReadUntilClosed());
    EXPECT_EQ(c.peer.received(), k.asked);
  }
}

// Units already received when the operator stops are handed out; only
// then does the link end, without waiting for more.
TEST(ServerLinkReceive, OperatorStopHandsOutUnitsAlreadyReceived) {
  for (const UnitCase& u : kUnitCases) {
    SCOPED_TRACE(u.type);
    testkit::ManualClock clock;
    Connected c(u.type, clock);
    ASSERT_TRUE(c.opened);
    const std::string first = Units(u.type, u.unit, 10);
    const std::string second = Units(u.type, u.unit, 11);
    ASSERT_TRUE(c.Feed(first + second + "SL"));
    // The first call takes everything there is into the link.
    ASSERT_EQ(Next(c.link), LinkReason::kNone);
    EXPECT_EQ(Received(c.link), first);
    platform::RequestStop();
    const double start = clock.Now();
    const LinkReason held = Next(c.link);
    const std::string held_unit = Received(c.link);
    const LinkReason after = Next(c.link);
    platform::ClearStopRequest();
    EXPECT_EQ(held, LinkReason::kNone);
    EXPECT_EQ(held_unit, second);
    EXPECT_EQ(after, LinkReason::kStopped);
    EXPECT_EQ(clock.Now(), start);
  }
}

TEST(ServerLinkReceive, OperatorStopEndsTheLinkQuietly) {
  testkit::ManualClock clock;
  Connected c("seed", clock);
  ASSERT_TRUE(c.opened);
  platform::RequestStop();
  CaptureStdout();
  const LinkResult result = c.link.ReceiveNext();
  std::string printed = GetCapturedStdout();
  platform::ClearStopRequest();
  EXPECT_EQ(result.status, LinkStatus::kEnded);
  EXPECT_EQ(result.reason, LinkReason::kStopped);
  EXPECT_EQ(printed, "");
}

}  // namespace
