/*
 * Checks the conversions against fixed epoch values: leap years, clamped months, failing dates,
 * BTIME wire bytes, window-text parsing and cutting, and the rounding of both formatters. Each
 * test builds its own inputs and shares no state.
 */
#include "decode/time_conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// One calendar value and its expected epoch seconds.
struct CalendarCase {
  int32_t year, month, day, hour, minute;
  float second;
  double epoch;
};

TEST(TimeConvTest, CalendarToEpochKnownDates) {
  // 2000-02-29 and 2000-03-01 lie one day apart across the leap day, while 2100-03-01 follows a
  // century year that has no 29 February.
  const CalendarCase cases[] = {
      {1970, 1, 1, 0, 0, 0.0f, 0.0},
      {2000, 2, 29, 0, 0, 0.0f, 951782400.0},
      {2000, 3, 1, 0, 0, 0.0f, 951868800.0},
      {2100, 3, 1, 0, 0, 0.0f, 4107542400.0},
      {2006, 12, 14, 10, 15, 30.5f, 1166091330.5},
      {1968, 1, 1, 0, 0, 0.0f, -63072000.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CalendarToEpoch(c.year, c.month, c.day, c.hour, c.minute, c.second), c.epoch)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Months above 12, however large, read as 12, and negative months read as 0.
TEST(TimeConvTest, MonthsOutsideTheTablesAreClamped) {
  EXPECT_DOUBLE_EQ(CalendarToEpoch(2006, 13, 1, 0, 0, 0), CalendarToEpoch(2006, 12, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(CalendarToEpoch(2006, -5, 1, 0, 0, 0), CalendarToEpoch(2006, 0, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(CalendarToEpoch(2006, 1000000, 1, 0, 0, 0), CalendarToEpoch(2006, 12, 1, 0, 0, 0));
}

TEST(TimeConvTest, EpochToCalendarKnownTimes) {
  struct Case {
    double t;
    int32_t year, month, day, hour, minute;
    float second;
  } cases[] = {
      {951782400.0, 2000, 2, 29, 0, 0, 0.0f},
      {-1.0, 1969, 12, 31, 23, 59, 59.0f},
      {4102444800.0, 2100, 1, 1, 0, 0, 0.0f},
      {86399.99, 1970, 1, 1, 23, 59, 59.99f},
  };
  for (const auto& c : cases) {
    int32_t y = -1, mo = -1, d = -1, h = -1, mi = -1;
    float s = -1;
    ASSERT_TRUE(EpochToCalendar(c.t, &y, &mo, &d, &h, &mi, &s)) << c.t;
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(mo, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(h, c.hour);
    EXPECT_EQ(mi, c.minute);
    EXPECT_FLOAT_EQ(s, c.second);
  }
}

TEST(TimeConvTest, EpochToCalendarFailureLeavesDateUntouched) {
  int32_t y = 7, mo = 7, d = 7, h = -1, mi = -1;
  float s = -1;
  // The empty window text's value: day of year 0 of year 0.
  EXPECT_FALSE(EpochToCalendar(-62167219200.0, &y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ(y, 7);
  EXPECT_EQ(mo, 7);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(EpochToCalendar(1e300, &y, &mo, &d, &h, &mi, &s));
  EXPECT_FALSE(EpochToCalendar(std::nan(""), &y, &mo, &d, &h, &mi, &s));
}

TEST(TimeConvTest, DayOfYearToMonthDay) {
  struct Case {
    int32_t doy, year;
    bool ok;
    int32_t month, day;
  } cases[] = {
      {366, 2006, false, 0, 0}, {366, 2004, true, 12, 31}, {60, 2004, true, 2, 29},
      {60, 2006, true, 3, 1},   {0, 2006, false, 0, 0},     {1, 1900, true, 1, 1},
  };
  for (const auto& c : cases) {
    int32_t m = -1, d = -1;
    EXPECT_EQ(DayOfYearToMonthDay(c.doy, c.year, &m, &d), c.ok) << c.doy << "/" << c.year;
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

// 1900 is divisible by 100 but not by 400, so it is a common year; 2000 is divisible by 400.
TEST(TimeConvTest, LeapYears) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2006));
}

// Day 348 of 2006 is 14 December, since 334 days come before December, and fraction 5000 is 0.5 s.
// Fraction 9999 passes through the float seconds as 59.99990082, so the expected value ends in
// 9008.
TEST(TimeConvTest, BtimeToEpochThroughFloatSeconds) {
  Btime a{2006, 348, 10, 15, 30, 5000};
  EXPECT_DOUBLE_EQ(BtimeToEpoch(a), 1166091330.5);
  Btime b{2006, 365, 23, 59, 59, 9999};
  EXPECT_DOUBLE_EQ(BtimeToEpoch(b), 1167609599.9999008);
}

TEST(TimeConvTest, ReadBtimeFromWireBytes) {
  uint8_t header[48] = {};
  // The stamp bytes are stored high byte first at kBtimeOffset in an otherwise zero header, and
  // must give the same stamp as the previous test.
  const uint8_t btime[10] = {0x07, 0xD6, 0x01, 0x5C, 10, 15, 30, 0, 0x13, 0x88};
  std::memcpy(header + kBtimeOffset, btime, sizeof btime);
  Btime b = ReadBtime(header);
  EXPECT_EQ(b.year, 2006);
  EXPECT_EQ(b.day_of_year, 348);
  EXPECT_EQ(b.fraction, 5000);
  EXPECT_DOUBLE_EQ(BtimeToEpoch(b), 1166091330.5);
}

TEST(TimeConvTest, ParseTimeString) {
  // Empty fields are skipped, so "2006,,12,14" is 14 December 2006. The leading comma and the
  // seventh field 99 are ignored.
  EXPECT_DOUBLE_EQ(ParseTimeString("2006,12,14,10,15,30"), 1166091330.0);
  EXPECT_DOUBLE_EQ(ParseTimeString("2006,,12,14"), CalendarToEpoch(2006, 12, 14, 0, 0, 0));
  EXPECT_DOUBLE_EQ(ParseTimeString(""), -62167219200.0);
  EXPECT_DOUBLE_EQ(ParseTimeString("2006,12,14,10,15,30.5"), 1166091330.5);
  EXPECT_DOUBLE_EQ(ParseTimeString(",2006,12,14,10,15,30,99,"), 1166091330.0);
}

TEST(TimeConvTest, LongTimeTextIsCutAt31Characters) {
  // The 32nd character onwards is ignored: here the seconds field is cut.
  std::string text = "2006,12,14,10,15,30";
  // 19 characters plus 12 commas make 31, so the "7" is the 32nd and is dropped. In the huge text,
  // 31 nines clamp to INT32_MAX as the year.
  text += std::string(12, ',') + "7";  // 32 characters in all, the 7 beyond the cut
  EXPECT_DOUBLE_EQ(ParseTimeString(text), 1166091330.0);
  std::string huge(5000, '9');
  (void)ParseTimeString(huge);  // must neither crash nor overflow
}

TEST(TimeConvTest, FormatTimeStringIsUtcAndRoundTrips) {
  // The 0.7 s is dropped by the floor, and the round trip returns the same whole second.
  EXPECT_EQ(FormatTimeString(1166091330.7), "2006,12,14,10,15,30");
  EXPECT_DOUBLE_EQ(ParseTimeString(FormatTimeString(1700000000.0)), 1700000000.0);
}

// The microseconds are rounded, carrying into the second below them.
TEST(TimeConvTest, FormatIsoTimeKeepsMicroseconds) {
  const struct {
    double t;
    const char* text;
  } cases[] = {
      {0.0, "1970-01-01T00:00:00.000000Z"},
      {1700000000.000123, "2023-11-14T22:13:20.000123Z"},
      {1699999999.9999996, "2023-11-14T22:13:20.000000Z"},
      {1700000025.5, "2023-11-14T22:13:45.500000Z"},
      {-0.5, "1969-12-31T23:59:59.500000Z"},
      {951782400.0 + 86399.25, "2000-02-29T23:59:59.250000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatIsoTime(c.t), c.text) << c.t;
}

}  // namespace
