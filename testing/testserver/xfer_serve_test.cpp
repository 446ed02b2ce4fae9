// The test server's xfer side against the logger's own xfer client: two
// independent codings of the protocol must agree on every sample.
#include "testing/testserver/xfer_serve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/testkit/link_settings.h"
#include "testing/testkit/xfer_peer.h"
#include "xfer/xfer_link.h"
#include "xfer/xfer_samples.h"

namespace {

constexpr double kSeriesStart = 1000000000.0;  // 2001-09-09 01:46:40
// BHZ and BHN use different rates, so the window maps to different sample indices per channel:
// samples 60 and 120 for the 3-second offset.
constexpr int kSamplesPerSecondZ = 20;
constexpr int kSamplesPerSecondN = 40;
constexpr int kSeriesSeconds = 25;
constexpr int kWindowBeginOffset = 3;  // seconds after the series start
constexpr int kWindowEndOffset = 20;
// Used only as a multiplier that spreads indices over the 32-bit range. It has no other meaning in
// these tests.
constexpr uint32_t kScramble = 2654435761u;

// Runs of small steps (one-byte numbers) alternate with scrambled values
// spanning the whole 32-bit range (five-byte numbers, wrapping sums).
std::vector<int32_t> TestSamples(int count, int salt) {
  std::vector<int32_t> samples;
  for (int i = 0; i < count; ++i) {
    // Example with salt 0: i = 0 gives -12 and i = 24 gives 12. Indices 25 to 49 take the
    // scrambled values, and the pattern repeats every 50 samples.
    samples.push_back(i % 50 < 25 ? i % 50 - 12 + salt
                                  : static_cast<int32_t>(static_cast<uint32_t>(i + salt) * kScramble));
  }
  return samples;
}

std::vector<ChannelSeries> TestSeries() {
  // Two series of ABC at different rates are served. The XYZ series, with only 10 samples, belongs
  // to a station that is never requested.
  std::vector<ChannelSeries> series(3);
  series[0] = {"XX", "ABC", "", "BHZ", kSeriesStart, kSamplesPerSecondZ,
               TestSamples(kSamplesPerSecondZ * kSeriesSeconds, 0)};
  series[1] = {"XX", "ABC", "00", "BHN", kSeriesStart, kSamplesPerSecondN,
               TestSamples(kSamplesPerSecondN * kSeriesSeconds, 7)};
  series[2] = {"XX", "XYZ", "", "BHZ", kSeriesStart, kSamplesPerSecondZ, TestSamples(10, 3)};
  return series;
}

XferServeOptions ParsedOptions(const std::vector<std::string>& arguments) {
  XferServeOptions options;
  // Every argument must be accepted, and a trailing value option must not be left waiting for its
  // value.
  for (const std::string& argument : arguments) EXPECT_TRUE(ParseXferOption(argument, &options)) << argument;
  EXPECT_TRUE(options.pending_option.empty());
  return options;
}

// A test server on 127.0.0.1 serving `series` with `options`.
class XferTestServer {
 public:
  XferTestServer(std::vector<ChannelSeries> series, XferServeOptions options)
      : series_(std::move(series)),
        options_(options),
        peer_([this](int fd, int) { ServeXferClient(dup(fd), series_, options_); }) {}
  int port() const { return peer_.port(); }
  int connections() const { return peer_.connections(); }

 private:
  std::vector<ChannelSeries> series_;
  XferServeOptions options_;
  xfertest::LoopbackPeer peer_;
};

std::unique_ptr<testkit::ConfiguredLink> ClientLink(platform::Clock& clock, int port) {
  auto link = std::make_unique<testkit::ConfiguredLink>(clock);
  testkit::AimAt(link->server_settings, "xfer", "127.0.0.1", port);
  // The station is lower-case and LHZ has no series, which checks both case-insensitive matching
  // and the omission of missing channels.
  link->stream_settings.station = "abc";
  link->stream_settings.channels = testkit::ChannelsOf({"BHZ", "LHZ", "bhn"});
  // The window runs from series start plus 3 s (01:46:43) to plus 20 s (01:47:00), matching
  // kWindowBeginOffset and kWindowEndOffset.
  link->server_settings.window_begin = "2001,09,09,01,46,43";
  link->server_settings.window_end = "2001,09,09,01,47,00";
  return link;
}

struct Received {
  std::vector<int32_t> samples;
  double first_time = 0.0;
  int most_per_block = 0;
};

TEST(XferServe, ClientReceivesTheWindowInEveryForm) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool sixteen_bit;
    int most_per_packet;
  } cases[] = {
      {"compressed 32-bit", {}, false, 100},
      {"compressed 16-bit", {"--xfer-16bit"}, true, 100},
      {"plain 32-bit big-endian", {"--xfer-plain"}, false, 100},
      {"plain 32-bit little-endian", {"--xfer-plain", "--xfer-little-endian"}, false, 100},
      {"plain 16-bit big-endian", {"--xfer-plain", "--xfer-16bit"}, true, 100},
      {"plain 16-bit little-endian, small packets, keep-waiting",
       {"--xfer-plain", "--xfer-16bit", "--xfer-little-endian", "--xfer-samples-per-packet=7", "--xfer-keepalive",
        "3"},
       true, 7},
      {"compressed 32-bit, packets up to 1024 data bytes", {"--xfer-samples-per-packet", "1000"}, false, 1000},
  };
  const std::vector<ChannelSeries> series = TestSeries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XferTestServer server(series, ParsedOptions(c.arguments));
    xfertest::PeerClock clock;
    auto link = ClientLink(clock, server.port());
    ASSERT_TRUE(link->OpenXfer());

    const XferStationTable& table = link->xfer_stations();
    ASSERT_EQ(table.station_count, 1);
    EXPECT_STREQ(table.stations[0].name, "abc") << "the station as requested";
    ASSERT_EQ(table.stations[0].channel_count, 2) << "LHZ is not served";
    EXPECT_STREQ(table.stations[0].channels[0].name, "BHZ");
    EXPECT_STREQ(table.stations[0].channels[1].name, "BHN");
    EXPECT_DOUBLE_EQ(table.stations[0].channels[1].sample_interval, 1.0 / kSamplesPerSecondN);
    EXPECT_EQ(table.stations[0].channels[0].sample_size, c.sixteen_bit ? 2 : 4);

    std::map<std::string, Received> received;
    auto block = std::make_unique<DataBlock>();
    LinkResult result;
    while ((result = link->ReceiveXferPacket()).ok()) {
      ASSERT_TRUE(ConvertXferPacket(table, link->xfer_packet(), *block));
      Received& r = received[block->channel];
      const double interval = block->sample_interval;
      if (r.samples.empty()) r.first_time = block->start_time;
      // Each block must start exactly where the samples collected so far end, so no gap or overlap
      // passes.
      EXPECT_NEAR(block->start_time, r.first_time + r.samples.size() * interval, 1e-6) << "blocks are contiguous";
      r.samples.insert(r.samples.end(), block->int_samples, block->int_samples + block->sample_count);
      r.most_per_block = std::max(r.most_per_block, block->sample_count);
    }
    EXPECT_EQ(result.reason, LinkReason::kEndOfData);
    EXPECT_EQ(link->xfer_code(), kXferEndOfData);

    const struct {
      const char* channel;
      const ChannelSeries& series;
    } expected_channels[] = {{"BHZ", series[0]}, {"BHN", series[1]}};
    for (const auto& e : expected_channels) {
      SCOPED_TRACE(e.channel);
      const Received& r = received[e.channel];
      // For BHZ at 20 Hz the expected samples are indices 60 up to 400. For BHN at 40 Hz they are
      // 120 up to 800.
      const auto first = static_cast<size_t>(kWindowBeginOffset * e.series.sample_rate);
      const auto stop = static_cast<size_t>(kWindowEndOffset * e.series.sample_rate);
      std::vector<int32_t> expected(e.series.samples.begin() + first, e.series.samples.begin() + stop);
      if (c.sixteen_bit)
        for (int32_t& sample : expected) sample = static_cast<int16_t>(sample);
      EXPECT_EQ(r.samples, expected);
      EXPECT_DOUBLE_EQ(r.first_time, kSeriesStart + kWindowBeginOffset);
      // The compressed and plain cases may send fewer samples than the limit, but never more.
      EXPECT_LE(r.most_per_block, c.most_per_packet);
    }
    link.reset();
  }
}

TEST(XferServe, DefersAndRefusesAsAsked) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool opens;
    int connections;
    int32_t code;
  } cases[] = {
      {"two deferrals", {"--xfer-defer=2"}, true, 3, kXferErrorTryLater},
      {"refusal", {"--xfer-refuse", "9"}, false, 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XferTestServer server(TestSeries(), ParsedOptions(c.arguments));
    xfertest::PeerClock clock;
    auto link = ClientLink(clock, server.port());
    EXPECT_EQ(link->OpenXfer().ok(), c.opens);
    EXPECT_EQ(link->xfer_code(), c.code);
    link.reset();
    EXPECT_EQ(server.connections(), c.connections);
  }
}

TEST(XferServe, OptionParsing) {
  XferServeOptions options;
  EXPECT_TRUE(ParseXferOption("--xfer-keepalive=4", &options));
  EXPECT_EQ(options.keepalive_every, 4);
  EXPECT_TRUE(ParseXferOption("--xfer-defer", &options));
  // "2" has no option name; it is taken as the value of the pending --xfer-defer.
  EXPECT_TRUE(ParseXferOption("2", &options));
  EXPECT_EQ(options.defer_remaining, 2);
  EXPECT_FALSE(ParseXferOption("--xfer-bogus", &options));
  EXPECT_FALSE(ParseXferOption("--protocol", &options));
  // The name is known but "x" is not a number, so the argument is rejected.
  EXPECT_FALSE(ParseXferOption("--xfer-refuse=x", &options));
  EXPECT_TRUE(ParseXferOption("--xfer-samples-per-packet", &options));
  // "many" is taken as the pending value and rejected, and it still clears the pending option, as
  // the next check shows.
  EXPECT_FALSE(ParseXferOption("many", &options));
  EXPECT_TRUE(options.pending_option.empty());
}

}  // namespace
