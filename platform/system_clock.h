// Inside platform/ only: what each system supplies to the system clock
// (clock.cpp on POSIX, clock_win.cpp on Windows). system_clock.cpp builds
// SystemClock() and the rules of a wait from these, once for both.
#pragma once

namespace platform {

// Seconds since 1970 from the system's wall clock.
double WallClockSeconds();

// Sleeps `milliseconds` (more than 0), or less once a stop is requested.
void SleepUnlessStopped(int milliseconds);

// One poll of socket `handle` together with the stop wake-up, for reading
// or, with `writing`, for writing.
struct PollOutcome {
  int ready = 0;             // the poll's result: below 0 failed, 0 timed out
  bool interrupted = false;  // failed because a signal came (taken as a timeout)
  bool readable = false;     // handle has data, an error or the peer's close
  bool writable = false;     // writing: handle takes data, or has an error
  bool invalid = false;      // handle is no open socket
};
PollOutcome PollOnce(int handle, int timeout_ms, bool writing = false);

}  // namespace platform
