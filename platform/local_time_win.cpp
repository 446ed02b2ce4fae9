// Windows implementation of platform/local_time.h.
#include "platform/local_time.h"

#include <windows.h>

namespace platform {

// GetLocalTime already gives the full year and months counted from 1, so each field is copied as
// it stands.
LocalCalendarTime LocalTimeNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  LocalCalendarTime result;
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.hour = local.wHour;
  result.minute = local.wMinute;
  result.second = local.wSecond;
  return result;
}

}  // namespace platform
