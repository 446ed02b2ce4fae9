/*
 * Checks SamplesBeforeRegisteredEnd on a 400-sample block at 100 samples per second against a
 * table of registered ends, including ends read back a few microseconds off, and on blocks with no
 * samples or a zero interval.
 */
#include "archive/registered_end.h"

#include <gtest/gtest.h>

namespace {

TEST(RegisteredEnd, CutsTheSamplesBeforeIt) {
  // A block of 400 samples at 100 per second from t.
  const double t = 1700000000.0;
  struct Case {
    const char* name;
    double end;
    int32_t before;
  } cases[] = {
      {"no registered end", 0.0, 0},
      {"end long before the block", t - 3600.0, 0},
      {"end at the block's first sample", t, 0},
      {"end just after the first sample", t + 0.01, 1},
      {"end mid-block", t + 1.23, 123},
      {"end read back a few microseconds early", t + 1.23 - 4e-6, 123},
      {"end read back a few microseconds late", t + 1.23 + 4e-6, 123},
      {"end at the last sample", t + 3.99, 399},
      {"end just after the last sample: the block is archived", t + 4.0, 400},
      {"end long after the block", t + 86400.0, 400},
  };
  // For the mid-block case, round((t + 1.23 - t) / 0.01) gives 123, so 123 samples count as
  // already archived.
  for (const Case& c : cases) {
    EXPECT_EQ(SamplesBeforeRegisteredEnd(t, 0.01, 400, c.end), c.before) << c.name;
  }
  // Nothing to cut in a block without samples or interval.
  EXPECT_EQ(SamplesBeforeRegisteredEnd(t, 0.0, 400, t + 1.0), 0);
  EXPECT_EQ(SamplesBeforeRegisteredEnd(t, 0.01, 0, t + 1.0), 0);
}

}  // namespace
