// Conversions between epoch seconds (since 1970-01-01 00:00:00 UTC, 64-bit
// floating point) and calendar values, the SEED time stamp and the window
// text "Y,M,D,h,m,s". No time zone is ever applied.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

// Seconds from 0001-01-01 00:00:00 to 1970-01-01 00:00:00.
constexpr double kSecondsFromYearOneToEpoch = 62135596800.0;
constexpr int kSecondsPerDay = 86400;

// A month outside 0..12 is taken as the nearest of 0 and 12, so it can never
// index past the day tables.
double CalendarToEpoch(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       float second);

bool IsLeapYear(int32_t year);

// Days of `month` (1 to 12) in `year`; 0 for a month outside 1 to 12.
int32_t DaysInMonth(int32_t year, int32_t month);

// Month and day of a day of the year (1 = 1 January). False, with month and
// day 0, when the day is outside the year.
bool DayOfYearToMonthDay(int32_t day_of_year, int32_t year, int32_t* month, int32_t* day);

// Calendar value of an epoch time. Hour, minute and second are written
// first; year, month and day only when the date can be formed (the result
// is then true). A time that is not finite, or beyond a few million years,
// writes nothing and gives false.
bool EpochToCalendar(double t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                     int32_t* minute, float* second);

// The SEED time stamp (BTIME) of a miniSEED fixed header, fields in host order.
struct Btime {
  uint16_t year = 0;
  uint16_t day_of_year = 0;  // 1 = 1 January
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint16_t fraction = 0;  // units of 0.0001 s
};

// Offset of the BTIME in the fixed header.
constexpr int kBtimeOffset = 20;

// Reads the BTIME from the wire bytes of a fixed header (big-endian fields).
Btime ReadBtime(const uint8_t* header);

// Epoch seconds of the record's first sample. The seconds pass through a
// 32-bit float, as the stamp's precision allows.
double BtimeToEpoch(const Btime& btime);

// Longest window text read; the rest is cut.
constexpr size_t kTimeTextMax = 31;

// Reads "year,month,day,hour,minute,second" (empty fields skipped, missing
// fields 0, the second may have a fraction) into epoch seconds.
double ParseTimeString(std::string_view text);

// The first UTC midnight after `t` (epoch days have no leap seconds).
inline double NextUtcMidnight(double t) { return (std::floor(t / kSecondsPerDay) + 1.0) * kSecondsPerDay; }

// Formats epoch seconds as "%04d,%02d,%02d,%02d,%02d,%02d" in UTC, the form
// ParseTimeString reads back.
std::string FormatTimeString(double t);

// Formats epoch seconds as "YYYY-MM-DDThh:mm:ss.ffffffZ" (UTC, rounded to
// the microsecond), for messages and exported text.
std::string FormatIsoTime(double t);
