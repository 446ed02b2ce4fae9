/*
 * Drives an ErrorLog on a manual clock through a table of reports. After each report it checks
 * whether a line was printed, and which one with which count. It then checks that Flush prints
 * each pending count once, and that a second Flush prints nothing.
 */
#include "tools/fdsnws/error_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/testkit/manual_clock.h"

namespace {

// One line per cause per minute on the clock the service is given; what is
// held back is counted, and the count comes with the cause's next line.
TEST(FdsnwsErrorLog, EachCauseAtMostOncePerMinuteWithACount) {
  testkit::ManualClock clock;
  std::vector<std::string> printed;
  fdsnws::ErrorLog log(clock, [&](const std::string& line) { printed.push_back(line); });
  const struct {
    double advance;
    const char* cause;
    const char* line;
    const char* printed;  // nullptr: held back
  } cases[] = {
      {0.0, "slow", "slow request from 127.0.0.1", "slow request from 127.0.0.1"},
      {1.0, "slow", "slow request from 127.0.0.2", nullptr},
      {0.0, "fault", "internal fault: bad_alloc", "internal fault: bad_alloc"},
      {58.0, "slow", "slow request from 127.0.0.3", nullptr},
      {0.5, "fault", "internal fault: out_of_range", nullptr},
      {0.5, "slow", "slow request from 127.0.0.4",
       "slow request from 127.0.0.4 (2 lines like it held back in the last minute)"},
      {1.0, "slow", "slow request from 127.0.0.5", nullptr},
  };
  // Advances add up to the times 0, 1, 1, 59, 59.5, 60 and 61. "slow" prints at 0 and is held at 1
  // and 59, so at 60, exactly one interval later, it prints with a count of 2. "fault" prints at
  // 1, so at 59.5 it is held.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clock.Advance(c.advance);
    const size_t before = printed.size();
    log.Report(c.cause, c.line);
    if (c.printed == nullptr) {
      EXPECT_EQ(printed.size(), before);
    } else {
      ASSERT_EQ(printed.size(), before + 1);
      EXPECT_EQ(printed.back(), c.printed);
    }
  }
  printed.clear();
  log.Flush();
  // std::map walks causes in key order, so "fault" comes before "slow"; each has one line held
  // back, the 59.5 s fault and the 61 s slow.
  EXPECT_EQ(printed, (std::vector<std::string>{"fault: (1 line like it held back in the last minute)",
                                               "slow: (1 line like it held back in the last minute)"}));
  printed.clear();
  // Flush zeroes every count it prints, so this second call has nothing to print.
  log.Flush();
  EXPECT_TRUE(printed.empty());
}

}  // namespace
