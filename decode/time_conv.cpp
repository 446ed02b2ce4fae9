/*
 * Converts between epoch seconds and calendar fields, the miniSEED BTIME stamp and comma-separated
 * window text. CalendarToEpoch counts days from 1970 with a leap-day formula. EpochToCalendar goes
 * the other way: it splits the days since 0001-01-01 into 400-, 100-, 4- and 1-year cycles and
 * passes the day of the year to DayOfYearToMonthDay. ReadBtime, BtimeToEpoch and ParseTimeString
 * feed CalendarToEpoch, while both formatters feed EpochToCalendar; the day tables are shared and
 * only read.
 */
#include "decode/time_conv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/byte_order.h"

namespace {

// Days of a common year before the first of each month (index 0 for month 0).
constexpr int32_t kCumulativeDays[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Days in each month of a common year (index 0 unused).
constexpr int32_t kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days in a 400-year cycle, in a 100-year cycle without its 400-year leap day, in a 4-year cycle
// and in a common year; EpochToCalendar divides by them in that order.
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer100Years = 36524;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kDaysPerYear = 365;

// Beyond this many seconds from 1970 (about 30 million years) no calendar
// value is formed.
constexpr double kLargestConvertibleTime = 1e15;

// strtoll gives 0 for a token without digits and saturates on overflow; the clamp then keeps the
// value within int32_t, so "99999999999" gives INT32_MAX.
int32_t ReadInteger(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// NaN becomes 0, and anything beyond about ±3e38, infinities included, is clamped so the cast
// stays within float's range.
float ReadSecond(const char* text) {
  double value = std::strtod(text, nullptr);
  if (std::isnan(value)) return 0.0f;
  if (value > 3.0e38) return 3.0e38f;
  if (value < -3.0e38) return -3.0e38f;
  return static_cast<float>(value);
}

}  // namespace

bool IsLeapYear(int32_t year) {
  if (year % 400 == 0) return true;
  if (year % 4 != 0) return false;
  return year % 100 != 0;
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthLength[month];
}

double CalendarToEpoch(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       float second) {
  if (month < 0) month = 0;
  if (month > 12) month = 12;
  int64_t y = year;
  int64_t day_of_year = kCumulativeDays[month] + static_cast<int64_t>(day);
  if (IsLeapYear(year) && month > 2) day_of_year += 1;
  // Leap days from 1970 to the start of `y`: for 2000 this is 31/4 - 99/100 + 399/400 = 7,
  // counting 1972 to 1996.
  int64_t leap_days = (y - 1969) / 4 - (y - 1901) / 100 + (y - 1601) / 400;
  // For 2000-03-01, day_of_year is 59 + 1 + 1 = 61, so days = 30*365 + 7 + 61 - 1 = 11017, which
  // is 951868800 s.
  int64_t days = (y - 1970) * 365 + leap_days + day_of_year - 1;
  return static_cast<double>(days) * kSecondsPerDay + static_cast<double>(hour) * 3600.0 +
         static_cast<double>(minute) * 60.0 + static_cast<double>(second);
}

bool DayOfYearToMonthDay(int32_t day_of_year, int32_t year, int32_t* month, int32_t* day) {
  *month = 0;
  *day = 0;
  // The outputs are zeroed before this check, so a false result always leaves month and day at 0.
  if (day_of_year < 1) return false;
  int32_t lengths[13];
  std::memcpy(lengths, kMonthLength, sizeof lengths);
  lengths[2] = IsLeapYear(year) ? 29 : 28;
  int32_t remaining = day_of_year;
  // Month lengths are subtracted until the remainder fits: day 60 of 2004 leaves 29 after January,
  // which fits February's 29 days.
  for (int32_t m = 1; m <= 12; ++m) {
    if (remaining <= lengths[m]) {
      *month = m;
      *day = remaining;
      return true;
    }
    remaining -= lengths[m];
  }
  return false;
}

bool EpochToCalendar(double t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                     int32_t* minute, float* second) {
  // The bound keeps the day count and the later integer casts within range.
  if (!std::isfinite(t) || std::fabs(t) > kLargestConvertibleTime) return false;
  double T = t + kSecondsFromYearOneToEpoch;
  double S = std::trunc(T);
  double fraction = T - S;
  // Whole days, plus the seconds left in the day. Hour, minute and second come from those seconds
  // before the date is formed, so they are written even when the date fails.
  double D = std::trunc(S / kSecondsPerDay);
  double s1 = S - D * kSecondsPerDay;
  double h = std::trunc(s1 / 3600.0);
  double s2 = s1 - h * 3600.0;
  double m = std::trunc(s2 / 60.0);
  *hour = static_cast<int32_t>(h);
  *minute = static_cast<int32_t>(m);
  *second = static_cast<float>(s2 - m * 60.0 + fraction);

  int64_t days = static_cast<int64_t>(D);
  int64_t q400 = days / kDaysPer400Years;
  int64_t d1 = days - kDaysPer400Years * q400;
  // The last day of a 400-year cycle, 146096, would divide into 4 whole centuries, so it is kept
  // in the fourth.
  int64_t q100 = (d1 == kDaysPer400Years - 1) ? 3 : d1 / kDaysPer100Years;
  int64_t d2 = d1 - kDaysPer100Years * q100;
  int64_t q4 = d2 / kDaysPer4Years;
  int64_t d3 = d2 - kDaysPer4Years * q4;
  int64_t q1 = d3 / kDaysPerYear;
  // In the same way, day 1460, the 366th day of a 4-year cycle's leap year, stays in the fourth
  // year.
  if (q1 == 4) q1 = 3;
  int64_t y = 400 * q400 + 100 * q100 + 4 * q4 + q1 + 1;
  int64_t doy = d3 - kDaysPerYear * q1 + 1;
  int32_t mo = 0;
  int32_t dd = 0;
  // For example, the instant -62167219200 gives day 0 of year 0; it is rejected here and the date
  // fields are left untouched.
  if (!DayOfYearToMonthDay(static_cast<int32_t>(doy), static_cast<int32_t>(y), &mo, &dd)) return false;
  *year = static_cast<int32_t>(y);
  *month = mo;
  *day = dd;
  return true;
}

Btime ReadBtime(const uint8_t* header) {
  // The stamp fields are big-endian, and byte 7 of the stamp is not read.
  const uint8_t* p = header + kBtimeOffset;
  Btime b;
  b.year = ReadBigEndian16(p);
  b.day_of_year = ReadBigEndian16(p + 2);
  b.hour = p[4];
  b.minute = p[5];
  b.second = p[6];
  b.fraction = ReadBigEndian16(p + 8);
  return b;
}

double BtimeToEpoch(const Btime& btime) {
  constexpr float kFractionUnit = 0.0001f;
  // There are 10000 fraction units per second, summed in double and then narrowed, so second 59
  // with fraction 9999 becomes about 59.99990082.
  float seconds = static_cast<float>(static_cast<double>(btime.second) +
                                     static_cast<double>(btime.fraction) * static_cast<double>(kFractionUnit));
  // Builds 1 January of the year and adds the day of the year as whole days, so no month is
  // needed.
  return CalendarToEpoch(btime.year, 1, 1, btime.hour, btime.minute, seconds) +
         (static_cast<double>(btime.day_of_year) - 1.0) * kSecondsPerDay;
}

double ParseTimeString(std::string_view text) {
  // The buffer is zero-filled and one byte longer than the longest copy, so the text is always
  // terminated and cut at 31 characters.
  char work[kTimeTextMax + 1] = {};
  std::memcpy(work, text.data(), text.size() < kTimeTextMax ? text.size() : kTimeTextMax);
  int32_t fields[5] = {0, 0, 0, 0, 0};
  float second = 0.0f;
  int index = 0;
  char* cursor = work;
  // Runs of commas are skipped, so an empty field does not use up an index and the next value
  // fills it. Tokens past the sixth are ignored.
  while (index < 6) {
    while (*cursor == ',') ++cursor;
    if (*cursor == '\0') break;
    char* token = cursor;
    while (*cursor != '\0' && *cursor != ',') ++cursor;
    if (*cursor == ',') *cursor++ = '\0';
    if (index < 5) {
      fields[index] = ReadInteger(token);
    } else {
      second = ReadSecond(token);
    }
    ++index;
  }
  // Missing fields stay 0; for empty text this means day 0 of year 0, which is -62167219200 s.
  return CalendarToEpoch(fields[0], fields[1], fields[2], fields[3], fields[4], second);
}

std::string FormatTimeString(double t) {
  // If EpochToCalendar fails, the date fields keep these zeros.
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  float second = 0.0f;
  // Whole seconds: the text carries no fraction.
  EpochToCalendar(std::floor(t), &year, &month, &day, &hour, &minute, &second);
  char text[64];
  std::snprintf(text, sizeof text, "%04d,%02d,%02d,%02d,%02d,%02d", year, month, day, hour, minute,
                static_cast<int>(second));
  return text;
}

std::string FormatIsoTime(double t) {
  if (!std::isfinite(t)) return "?";
  // Rounded to the microsecond first, so that a time just below a whole
  // second reads as that second.
  const int64_t micros = static_cast<int64_t>(std::llround(t * 1e6));
  // C++ division truncates toward zero, so a negative time leaves a negative remainder that is
  // moved into the second below. For -0.5 s, micros is -500000, so whole becomes -1 and fraction
  // 500000.
  int64_t whole = micros / 1000000;
  int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    whole -= 1;
  }
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  float second = 0.0f;
  EpochToCalendar(static_cast<double>(whole), &year, &month, &day, &hour, &minute, &second);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", year, month, day, hour, minute,
                static_cast<int>(second), static_cast<long long>(fraction));
  return text;
}
