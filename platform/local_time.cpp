#include "platform/local_time.h"

#include <time.h>

namespace platform {

namespace {
// struct tm counts years from 1900 and months from 0.
constexpr int kTmYearBase = 1900;
constexpr int kTmMonthBase = 1;
// A leap second (tm_sec 60) is not a valid time stamp second.
constexpr int kLastSecond = 59;
}  // namespace

LocalCalendarTime LocalTimeNow() {
  time_t now = time(nullptr);
  struct tm local {};
  LocalCalendarTime result;
  if (localtime_r(&now, &local) == nullptr) return result;
  result.year = local.tm_year + kTmYearBase;
  result.month = local.tm_mon + kTmMonthBase;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec > kLastSecond ? kLastSecond : local.tm_sec;
  return result;
}

}  // namespace platform
