/*
 * Exercises the TCP helpers on real loopback sockets. A manual clock is used where a wait must
 * show up in virtual time, and a peer clock where data comes from another thread. Each test checks
 * the returned count or handle, and checks `*code` against a sentinel that only a failure path
 * would overwrite. The open test also counts descriptors to show that no failure leaves a socket
 * open.
 */
#include "link/tcp_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "testing/testkit/manual_clock.h"
#include "testing/testkit/test_sockets.h"
#include "testing/testkit/xfer_peer.h"

namespace {

// Sentinel value: if `code` still equals it after a call, that call did not write `*code`.
constexpr int32_t kUntouched = xfertest::kUntouchedLinkError;
using xfertest::SocketPair;

// A failed ASSERT inside a void helper returns only from the helper, so the calling test goes on
// running.
void Send(const SocketPair& pair, const std::string& text) {
  ASSERT_TRUE(xfertest::WriteAll(pair.theirs(), {text.begin(), text.end()}));
}

// One row of the table-driven open test, holding the arguments and the expected result and code.
struct OpenCase {
  const char* what;
  std::string host;
  std::string service;
  int port;
  int timeout;
  int expected;
  int32_t expected_code;
};

TEST(TcpSocketOpen, RefusesBadArgumentsWithTheirCodes) {
  // Nothing listens on this port, so the "refused" row's connect fails and returns
  // kOpenConnectFailed.
  const int port = xfertest::UnusedPort();
  // The rows follow the order of checks in OpenTcpConnection. For example, an unknown service
  // fails even with a good port, and a zero timeout is reached only after a valid host and port.
  const OpenCase cases[] = {
      {"no host", "", "", port, 5, kOpenNoHostOrTimeout, kUntouched},
      {"host does not resolve", "no-such-host.invalid", "", port, 5, kOpenHostUnresolved, kLinkErrorHostUnknown},
      {"unknown service, valid port", "127.0.0.1", "no-such-service-xyz", port, 5, kOpenServiceUnknown, kUntouched},
      {"no service and port 0", "127.0.0.1", "", 0, 5, kOpenBadPort, kUntouched},
      {"no service and negative port", "127.0.0.1", "", -3, 5, kOpenBadPort, kUntouched},
      {"time-out 0", "127.0.0.1", "", port, 0, kOpenNoHostOrTimeout, kUntouched},
      {"refused", "127.0.0.1", "", port, 5, kOpenConnectFailed, kUntouched},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t code = kUntouched;
    // Comparing counts before and after shows that the socket wrapper closed the socket on every
    // failure path.
    const int descriptors = xfertest::OpenDescriptorCount();
    EXPECT_EQ(OpenTcpConnection(c.host, c.service, c.port, "tcp", 0, 0, c.timeout, &code, platform::SystemClock(), 30), c.expected);
    EXPECT_EQ(code, c.expected_code);
    EXPECT_EQ(xfertest::OpenDescriptorCount(), descriptors) << "a socket was left open";
  }
}

TEST(TcpSocketOpen, ConnectsByAddressAndPortWithBufferSizes) {
  int32_t code = 0;
  // The peer writes "ok" once connected. The buffer sizes exercise the setters, and 260 matters
  // only for being positive.
  xfertest::LoopbackPeer peer([](int fd, int) { xfertest::WriteAll(fd, {'o', 'k'}); });
  // The caller owns the returned handle; wrapping it here closes it when the test ends.
  platform::Socket connection(OpenTcpConnection("127.0.0.1", "", peer.port(), "", 16384, 16384, 260, &code, platform::SystemClock(), 30));
  ASSERT_TRUE(connection.valid());
  xfertest::PeerClock clock;
  uint8_t reply[2];
  EXPECT_EQ(ReceiveExact(clock, connection.get(), reply, 2, &code), 2);
  EXPECT_EQ(std::memcmp(reply, "ok", 2), 0);
}

TEST(TcpSocketReceive, ZeroBytesReturnsAtOnceWithoutTheSocket) {
  testkit::ManualClock clock;
  const double start = clock.Now();
  int32_t code = kUntouched;
  uint8_t buffer[1];
  // An invalid socket is safe to pass here only because `n` is 0 and the loop never uses it.
  EXPECT_EQ(ReceiveExact(clock, platform::kInvalidSocket, buffer, 0, &code), 0);
  EXPECT_EQ(code, kUntouched);
  EXPECT_EQ(clock.Now(), start);
}

TEST(TcpSocketReceive, TakesChunksAsTheyArriveUntilComplete) {
  int32_t code = 0;
  SocketPair pair;
  // Sends "abc", then "defgh" 30 ms later, so ReceiveExact must take at least two chunks to fill 8
  // bytes.
  std::thread sender([&pair] {
    Send(pair, "abc");
    testkit::SleepMilliseconds(30);
    Send(pair, "defgh");
  });
  xfertest::PeerClock clock;
  const double start = clock.Now();
  uint8_t buffer[8] = {};
  EXPECT_EQ(ReceiveExact(clock, pair.ours(), buffer, 8, &code), 8);
  sender.join();
  EXPECT_EQ(std::memcmp(buffer, "abcdefgh", 8), 0);
  EXPECT_EQ(clock.Now(), start) << "no virtual time may pass while data keeps coming";
}

TEST(TcpSocketReceive, SilentPeerFailsAfterTheWaitLimit) {
  SocketPair pair;
  // Only 2 of the 4 bytes ever arrive. The second wait times out, and the result is -1 rather than
  // 2.
  Send(pair, "ab");
  testkit::ManualClock clock;
  const double start = clock.Now();
  int32_t code = kUntouched;
  uint8_t buffer[4];
  EXPECT_EQ(ReceiveExact(clock, pair.ours(), buffer, 4, &code), -1);
  EXPECT_EQ(code, kLinkErrorReceiveFailed);
  // Whole seconds are counted: more than 60 have passed, at most 62.
  EXPECT_GT(clock.Now() - start, kReceiveWaitLimitSeconds);
  EXPECT_LE(clock.Now() - start, kReceiveWaitLimitSeconds + 2);
}

TEST(TcpSocketReceive, PeerClosingMidReadGivesTheCountSoFar) {
  SocketPair pair;
  Send(pair, "abc");
  // After the close, the receive gets 0 once "abc" is read, which ends the loop with 3 and sets
  // the code without waiting on the clock.
  pair.CloseTheirs();
  testkit::ManualClock clock;
  const double start = clock.Now();
  int32_t code = kUntouched;
  uint8_t buffer[10];
  EXPECT_EQ(ReceiveExact(clock, pair.ours(), buffer, 10, &code), 3);
  EXPECT_EQ(code, kLinkErrorReceiveFailed);
  EXPECT_EQ(clock.Now(), start) << "a closed connection must not wait for the limit";
}

TEST(TcpSocketReceive, OperatorStopFailsTheReceive) {
  SocketPair pair;
  testkit::ManualClock clock;
  int32_t code = kUntouched;
  // The stop is requested before the call and cleared right after it, so later tests do not begin
  // with a stop pending.
  platform::RequestStop();
  uint8_t buffer[4];
  const long result = ReceiveExact(clock, pair.ours(), buffer, 4, &code);
  platform::ClearStopRequest();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(code, kLinkErrorReceiveFailed);
}

TEST(TcpSocketWait, ReadableQueryAndFailure) {
  SocketPair pair;
  testkit::ManualClock clock;
  Send(pair, "x");
  EXPECT_TRUE(WaitReadable(clock, pair.ours(), 1));
  // With an invalid socket the readable-bytes query fails on the first pass, before any wait.
  EXPECT_FALSE(WaitReadable(clock, platform::kInvalidSocket, 1)) << "a failing query ends the wait";
}

TEST(TcpSocketSend, SendsAllAndReportsABrokenConnection) {
  SocketPair pair;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  int32_t code = kUntouched;
  EXPECT_EQ(SendAll(pair.ours(), data, 5, &code), 5);
  EXPECT_EQ(code, kUntouched);
  uint8_t echo[5] = {};
  ASSERT_EQ(testkit::ReceiveBytes(pair.theirs(), echo, 5), 5);
  EXPECT_EQ(std::memcmp(echo, data, 5), 0);

  // After the far side resets, the send fails with an error counted as a broken connection.
  pair.ResetTheirs();
  EXPECT_EQ(SendAll(pair.ours(), data, 5, &code), 0);
  EXPECT_EQ(code, kLinkErrorConnectionBroken);

  // Reset to the sentinel so the next check shows that `*code` was written again.
  code = kUntouched;
  EXPECT_EQ(SendAll(platform::kInvalidSocket, data, 5, &code), 0);
  // An invalid socket's error is not one of the broken-connection errors, so it is reported as
  // kLinkErrorReceiveFailed.
  EXPECT_EQ(code, kLinkErrorReceiveFailed);
}

}  // namespace
