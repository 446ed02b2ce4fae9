// The machine's local calendar time, for load-time stamps.
#pragma once

namespace platform {

struct LocalCalendarTime {
  int year = 0;  // full year, four digits
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Now, in the machine's time zone, to the whole second. Safe to call from
// several threads.
LocalCalendarTime LocalTimeNow();

}  // namespace platform
