/*
 * Tests opening and reading an xfer link against ScriptedServer, a loopback peer that answers each
 * connection with scripted bytes and records each request. Replies are built with WireBytes: a
 * station table for ABC with channel BHZ, and a data message of two big-endian samples. PeerClock
 * records retry pauses instead of sleeping. The tests check pauses, connection counts, request
 * bytes, decoded packets and the codes left in xfer_code.
 */
#include "xfer/xfer_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decode/byte_order.h"
#include "decode/time_conv.h"
#include "testing/testkit/environment.h"
#include "testing/testkit/link_settings.h"
#include "testing/testkit/test_sockets.h"
#include "testing/testkit/xfer_peer.h"

namespace {

using xfertest::Bytes;
using xfertest::WireBytes;

// Written before a call, so an unchanged value shows the call left the code alone.
constexpr int32_t kUntouched = xfertest::kUntouchedLinkError;
// Any byte_order other than the little-endian signature means big-endian samples.
constexpr uint32_t kBigEndianOrder = 0x76543210;
constexpr int kWindowBeginSeconds = 1000000000;  // 2001-09-09 01:46:40

// Offsets in a request body with one station selection.
constexpr size_t kClientIdOffset = 16;
// The send buffer size is at 8 and the receive size follows at 12, both 16384 once
// OpenXferConnection has replaced the zeros.
constexpr size_t kSendBufferOffset = 8;
// The station count is at 28 and the 8-byte station name at 30, so the channel count follows at
// 38.
constexpr size_t kChannelCountOffset = 38;
// The first channel's begin seconds; its end seconds are 8 bytes later, after the begin's
// microseconds.
constexpr size_t kFirstBeginOffset = 48;

// A server that answers the request of its n-th connection with answers[n]
// (the last answer for any later connection), then keeps the connection
// until the client closes it; an empty answer closes it at once. It keeps
// every request it received.
class ScriptedServer {
 public:
  // peer_ is declared last, so it is built after answers_ and mutex_ and destroyed first; its
  // thread is joined before the state Serve uses goes away.
  explicit ScriptedServer(std::vector<Bytes> answers)
      : answers_(std::move(answers)), peer_([this](int fd, int index) { Serve(fd, index); }) {}

  int port() const { return peer_.port(); }
  int connections() const { return peer_.connections(); }
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Runs on the peer's thread; requests are stored under the mutex because the test thread reads
  // them through requests().
  void Serve(int fd, int index) {
    Bytes request = xfertest::ReadMessageBody(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    // A connection past the script reuses the last answer: with three answers, connection 5 gets
    // answers[2].
    const size_t which = std::min(static_cast<size_t>(index), answers_.size() - 1);
    // An empty answer closes the connection with no reply, which the client sees as a receive
    // failure.
    if (answers_[which].empty()) return;
    xfertest::WriteAll(fd, answers_[which]);
    char drain[64];
    // Drains until the client closes, keeping the connection open while the link uses it; no other
    // connection is served meanwhile.
    while (testkit::ReceiveBytes(fd, drain, sizeof drain) > 0) {
    }
  }

  std::vector<Bytes> answers_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  xfertest::LoopbackPeer peer_;
};

// A one-station table, ABC with channel BHZ, in big-endian order and spanning 60 s from
// kWindowBeginSeconds. A version of 2 makes the client fail with kXferErrorBadVersionOrType.
Bytes TableMessage(uint16_t version = 1) {
  WireBytes body;
  body.U16(version).U32(0).U16(1);
  body.Name("ABC").U32(0).U32(0).U32(0).U32(0).U16(1);
  body.Name("BHZ").Name("BHZ").U16(4).U32(kBigEndianOrder).U32(50000).U32(1).U32(1).U32(0).U32(0).U32(0);
  body.Time(kWindowBeginSeconds, 0).Time(kWindowBeginSeconds + 60, 0);
  return xfertest::Message(body.bytes());
}

// Two plain big-endian 32-bit samples of ABC BHZ.
Bytes SamplesMessage() {
  WireBytes body;
  body.U16(1).U16(0).U16(0).Time(kWindowBeginSeconds, 250000).U16(0).U16(0).U32(2).U32(8);
  // Read big-endian, 00 00 01 02 is 258 and FF FF FF FF is -1, the values the reception test
  // expects.
  body.Raw({0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF});
  return xfertest::Message(body.bytes());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The window texts give 60 s from kWindowBeginSeconds, which the request carries as each channel's
// begin and end seconds.
std::unique_ptr<testkit::ConfiguredLink> XferLink(platform::Clock& clock, int port,
                                                 std::vector<std::string> channels = {"BHZ"}) {
  auto link = std::make_unique<testkit::ConfiguredLink>(clock);
  testkit::AimAt(link->server_settings, "xfer", "127.0.0.1", port);
  link->stream_settings.station = "ABC";
  link->stream_settings.channels = testkit::ChannelsOf(std::move(channels));
  link->server_settings.window_begin = "2001,09,09,01,46,40";
  link->server_settings.window_end = "2001,09,09,01,47,40";
  return link;
}

// ---- Opening -------------------------------------------------------------------

TEST(XferLinkOpen, RetriesWhileDeferredWithGrowingPauses) {
  // Two deferrals and then a table: three connections, with pauses of 0, 260 and 520 ms.
  ScriptedServer server({xfertest::StatusMessages(13), xfertest::StatusMessages(13), TableMessage()});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port());
  ASSERT_TRUE(link->OpenXfer());
  EXPECT_TRUE(link->socket.valid());
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(clock.pauses, (std::vector<int>{0, 260, 520}));
  ASSERT_EQ(link->xfer_stations().station_count, 1);
  EXPECT_STREQ(link->xfer_stations().stations[0].channels[0].name, "BHZ");

  const Bytes request = server.requests().front();
  // 40 bytes of header and station selection (the empty-channel test sees exactly 40), plus 24 for
  // the one channel selection.
  ASSERT_EQ(request.size(), 40u + 24u);
  EXPECT_EQ(ReadBigEndian32(&request[kClientIdOffset]), static_cast<uint32_t>(testkit::ProcessId()));
  EXPECT_EQ(ReadBigEndian32(&request[kSendBufferOffset]), 16384u);
  EXPECT_EQ(ReadBigEndian32(&request[kSendBufferOffset + 4]), 16384u);
  EXPECT_EQ(ReadBigEndian32(&request[kFirstBeginOffset]), static_cast<uint32_t>(kWindowBeginSeconds));
  EXPECT_EQ(ReadBigEndian32(&request[kFirstBeginOffset + 8]), static_cast<uint32_t>(kWindowBeginSeconds + 60));
}

TEST(XferLinkOpen, PausesCycleAfterFourAttempts) {
  ScriptedServer server({xfertest::StatusMessages(13), xfertest::StatusMessages(13), xfertest::StatusMessages(13),
                         xfertest::StatusMessages(13), xfertest::StatusMessages(13), TableMessage()});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port());
  ASSERT_TRUE(link->OpenXfer());
  EXPECT_EQ(clock.pauses, (std::vector<int>{0, 260, 520, 780, 0, 260}));
}

// Only status 13 retries, so each case must end after one connection and a single pause of 0.
TEST(XferLinkOpen, FailsWithoutRetryOnEveryOtherOutcome) {
  const struct {
    const char* what;
    Bytes answer;
    int32_t code;
  } cases[] = {
      {"refused with status 5", xfertest::StatusMessages(5), 5},
      {"refused with status 0", xfertest::StatusMessages(0), 0},
      {"station table version 2", TableMessage(2), kXferErrorBadVersionOrType},
      {"status cut short", Join({{0, 0, 0, 0}, xfertest::Message({0, 13})}), kXferErrorStatusTruncated},
      {"connection closed", {}, kLinkErrorReceiveFailed},
  };
  // The cut-short case sends an empty message and then a 2-byte body, too short for a 4-byte code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({c.answer});
    xfertest::PeerClock clock;
    auto link = XferLink(clock, server.port());
    link->xfer_wire().code = kUntouched;
    // Stdout is captured to check that a failed open prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(link->OpenXfer());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(link->xfer_code(), c.code);
    EXPECT_FALSE(link->socket.valid());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(clock.pauses, std::vector<int>{0});
    link.reset();
  }
}

// No one listens on UnusedPort, so connecting fails at once; the descriptor count shows no socket
// is left open.
TEST(XferLinkOpen, RefusedConnectionEndsAtOnce) {
  xfertest::PeerClock clock;
  auto link = XferLink(clock, xfertest::UnusedPort());
  link->xfer_wire().code = kUntouched;
  const int descriptors = xfertest::OpenDescriptorCount();
  EXPECT_FALSE(link->OpenXfer());
  // A connect failure leaves the xfer code untouched.
  EXPECT_EQ(link->xfer_code(), kUntouched);
  EXPECT_EQ(clock.pauses, std::vector<int>{0}) << "no pause and no second attempt";
  EXPECT_EQ(xfertest::OpenDescriptorCount(), descriptors);
}

// Each case fails in BuildXferRequest, so the server never gets a connection.
TEST(XferLinkOpen, RefusesARequestItCannotBuild) {
  const struct {
    const char* what;
    std::string station;
    std::vector<std::string> channels;
    int32_t code;
  } cases[] = {
      {"station of 8 characters", "ABCDEFGH", {"BHZ"}, kXferErrorCodeTooLong},
      {"channel of 8 characters", "ABC", {"BHZ", "BHZBHZBH"}, kXferErrorCodeTooLong},
      {"65 channels", "ABC", std::vector<std::string>(65, "BHZ"), kXferErrorRequestTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({TableMessage()});
    xfertest::PeerClock clock;
    auto link = XferLink(clock, server.port(), c.channels);
    link->stream_settings.station = c.station;
    EXPECT_FALSE(link->OpenXfer());
    EXPECT_EQ(link->xfer_code(), c.code);
    EXPECT_EQ(server.connections(), 0) << "nothing is sent for a request that cannot be built";
    link.reset();
  }
}

// Without channels, the request is only the 40 bytes of header and one station selection with a
// channel count of 0.
TEST(XferLinkOpen, EmptyChannelListSendsOneEmptyStationSelection) {
  ScriptedServer server({TableMessage()});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port(), {});
  ASSERT_TRUE(link->OpenXfer());
  link.reset();
  const Bytes request = server.requests().front();
  ASSERT_EQ(request.size(), 40u);
  EXPECT_EQ(ReadBigEndian16(&request[28]), 1) << "one station";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request[30])), "ABC");
  EXPECT_EQ(ReadBigEndian16(&request[kChannelCountOffset]), 0);
}

// ---- Reception -------------------------------------------------------------------

TEST(XferLinkReceive, WaitsThroughKeepWaitingAndClearsEveryPacket) {
  // A type-3 message, which decodes as a packet without samples.
  const Bytes other = xfertest::Message(WireBytes().U16(3).U32(0).bytes());
  // One connection carries the whole script: the table, three keep-waiting statuses, samples, the
  // type-3 message and end of data.
  ScriptedServer server({Join({TableMessage(), xfertest::StatusMessages(0), xfertest::StatusMessages(0),
                               xfertest::StatusMessages(0), SamplesMessage(), other, xfertest::StatusMessages(1)})});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port());
  ASSERT_TRUE(link->OpenXfer());

  // The three keep-waiting statuses are read past within this single call.
  ASSERT_TRUE(link->ReceiveXferPacket().ok());
  const XferPacket& packet = link->xfer_packet();
  EXPECT_EQ(packet.type, 1);
  EXPECT_DOUBLE_EQ(packet.start_time, kWindowBeginSeconds + 0.25);
  ASSERT_EQ(packet.sample_count, 2u);
  int32_t samples[2];
  // After decoding, packet.data holds the samples as native 32-bit integers.
  std::memcpy(samples, packet.data, sizeof samples);
  EXPECT_EQ(samples[0], 258);
  EXPECT_EQ(samples[1], -1);

  ASSERT_TRUE(link->ReceiveXferPacket().ok());
  EXPECT_EQ(packet.type, 3);
  EXPECT_EQ(packet.start_time, 0.0) << "nothing is left over from the packet before";
  EXPECT_EQ(packet.sample_count, 0u);
  EXPECT_EQ(packet.data[0], 0);

  link->xfer_wire().code = kUntouched;
  // Status 1 ends the link with kEndOfData and sets the code to kXferEndOfData.
  EXPECT_EQ(link->ReceiveXferPacket().reason, LinkReason::kEndOfData);
  EXPECT_EQ(link->xfer_code(), kXferEndOfData);
}

// After the table, status 13 is an ordinary failure code, not a deferral.
TEST(XferLinkReceive, FailuresLeaveTheirCode) {
  const struct {
    const char* what;
    Bytes after_table;
    int32_t code;
  } cases[] = {
      {"status 7", xfertest::StatusMessages(7), 7},
      {"status 13 is a failure here", xfertest::StatusMessages(13), 13},
      {"status cut short", Join({{0, 0, 0, 0}, xfertest::Message({0, 0})}), kXferErrorStatusTruncated},
      {"message type 2", xfertest::Message(WireBytes().U16(2).U32(0).bytes()), kXferErrorBadVersionOrType},
      {"announcement too long", WireBytes().U32(400000).bytes(), kXferErrorMessageTooLong},
  };
  // In the last case, 400000 announces a body longer than the message buffer, so the body is never
  // read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({Join({TableMessage(), c.after_table})});
    xfertest::PeerClock clock;
    auto link = XferLink(clock, server.port());
    ASSERT_TRUE(link->OpenXfer());
    link->xfer_wire().code = kUntouched;
    EXPECT_EQ(link->ReceiveXferPacket().status, LinkStatus::kFailed);
    EXPECT_EQ(link->xfer_code(), c.code);
    link.reset();
  }
}

// A server that never pauses must not keep a stopped link going.
TEST(XferLinkReceive, OperatorStopEndsReceptionThoughDataIsWaiting) {
  // Two data messages are queued, so only the stop request can end the second call.
  ScriptedServer server({Join({TableMessage(), SamplesMessage(), SamplesMessage()})});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port());
  ASSERT_TRUE(link->OpenXfer());
  ASSERT_TRUE(link->ReceiveXferPacket().ok());
  platform::RequestStop();
  const LinkResult after_stop = link->ReceiveXferPacket();
  // Cleared at once, so the process-wide stop request does not reach later tests.
  platform::ClearStopRequest();
  EXPECT_EQ(after_stop.reason, LinkReason::kStopped);
}

TEST(XferLinkReceive, SilentServerFailsAfterTheWaitLimit) {
  ScriptedServer server({TableMessage()});
  xfertest::PeerClock clock;
  auto link = XferLink(clock, server.port());
  ASSERT_TRUE(link->OpenXfer());
  // With patience_ms 0, PeerClock never waits in real time, and each wait goes to ManualClock,
  // whose time must pass kReceiveWaitLimitSeconds before the failure.
  clock.patience_ms = 0;
  const double start = clock.Now();
  link->xfer_wire().code = kUntouched;
  EXPECT_EQ(link->ReceiveXferPacket().status, LinkStatus::kFailed);
  EXPECT_EQ(link->xfer_code(), kLinkErrorReceiveFailed);
  EXPECT_GT(clock.Now() - start, kReceiveWaitLimitSeconds);
}

}  // namespace
