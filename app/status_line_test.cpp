#include "app/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/stream_table.h"
#include "platform/clock.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/manual_clock.h"

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr double kStart = 1700000000.0;

// Two streams of one channel, one of them with a buffered segment, and two
// registrations waiting: the line on a clock the test moves.
TEST(StatusLine, PrintsTheSituationOncePerPeriodOnTheRunsClock) {
  testkit::ConfiguredStreams streams("", {{"BHZ", {"00", "10"}}});
  StreamTable& config = streams.table;
  StreamBuffer& buffered = config.channels[0].streams[0];
  buffered.segment_start = kStart + 58.0;
  buffered.segment_duration = 1.0;
  buffered.segment_count = 100;
  config.flush_state.pending.resize(2);

  testkit::ManualClock clock(kStart);
  StatusLine status(clock, 60);
  auto received = [&] { return testkit::CapturedStdout([&] { status.UnitReceived(config); }); };

  EXPECT_EQ(received(), "");
  clock.Advance(59.5);
  EXPECT_EQ(received(), "");
  clock.Advance(0.5);
  EXPECT_EQ(received(),
            "Status 2023-11-14T22:14:20.000000Z: 3 records; BHZ_00 2023-11-14T22:14:18.990000Z lag 1.0 s; "
            "BHZ_10 none; 2 registrations waiting\n");

  // A long wait gives one line, not one per period missed; the next one is
  // due at the next multiple of the period.
  clock.Advance(200.0);
  config.flush_state.pending.clear();
  EXPECT_EQ(received(),
            "Status 2023-11-14T22:17:40.000000Z: 1 records; BHZ_00 2023-11-14T22:14:18.990000Z lag 201.0 s; "
            "BHZ_10 none; 0 registrations waiting\n");
  clock.Advance(39.0);
  EXPECT_EQ(received(), "");
  clock.Advance(1.0);
  EXPECT_NE(received().find("Status 2023-11-14T22:18:20.000000Z: 2 records;"), std::string::npos);
}

}  // namespace
