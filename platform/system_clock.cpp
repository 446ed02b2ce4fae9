// The system clock, the same on every system: its waits end early on a stop.
#include "platform/system_clock.h"

#include "platform/clock.h"

namespace platform {
namespace {

// Checks for a stop both before and after one PollOnce, so a stop that comes during the poll wins.
// A negative timeout becomes 0, so the poll returns at once.
WaitResult PollWithStop(int handle, int timeout_ms, bool writing) {
  if (StopRequested()) return WaitResult::kStopped;
  const PollOutcome outcome = PollOnce(handle, timeout_ms < 0 ? 0 : timeout_ms, writing);
  // A stop during the poll wins over whatever else it saw.
  if (StopRequested()) return WaitResult::kStopped;
  // A failure caused by a signal is reported as a timeout, so the caller simply waits again.
  if (outcome.ready < 0) return outcome.interrupted ? WaitResult::kTimeout : WaitResult::kError;
  if (outcome.ready == 0) return WaitResult::kTimeout;
  if (writing && outcome.writable) return WaitResult::kWritable;
  if (!writing && outcome.readable) return WaitResult::kReadable;
  // The poll saw activity but not the wanted direction, for example readable while waiting to
  // write; only an invalid handle makes that an error.
  if (outcome.invalid) return WaitResult::kError;
  return WaitResult::kTimeout;
}

class RealClock : public Clock {
 public:
  double Now() override { return WallClockSeconds(); }
  void SleepMs(int milliseconds) override {
    if (milliseconds > 0) SleepUnlessStopped(milliseconds);
  }
  WaitResult WaitReadable(int handle, int timeout_ms) override { return Wait(handle, timeout_ms, false); }
  WaitResult WaitWritable(int handle, int timeout_ms) override { return Wait(handle, timeout_ms, true); }

 private:
  // A negative handle is no socket, so the wait is just a sleep. SleepMs skips timeouts of 0 or
  // less, and a stop during the sleep is reported as kStopped.
  WaitResult Wait(int handle, int timeout_ms, bool writing) {
    if (handle < 0) {
      SleepMs(timeout_ms);
      return StopRequested() ? WaitResult::kStopped : WaitResult::kTimeout;
    }
    return PollWithStop(handle, timeout_ms, writing);
  }
};

}  // namespace

// Built on the first call; every later call returns the same object.
Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace platform
