// The system clock, the same on every system: its waits end early on a stop.
#include "platform/system_clock.h"

#include "platform/clock.h"

namespace platform {
namespace {

WaitResult PollWithStop(int handle, int timeout_ms) {
  if (StopRequested()) return WaitResult::kStopped;
  const PollOutcome outcome = PollOnce(handle, timeout_ms < 0 ? 0 : timeout_ms);
  // A stop during the poll wins over whatever else it saw.
  if (StopRequested()) return WaitResult::kStopped;
  if (outcome.ready < 0) return outcome.interrupted ? WaitResult::kTimeout : WaitResult::kError;
  if (outcome.ready == 0) return WaitResult::kTimeout;
  if (outcome.readable) return WaitResult::kReadable;
  if (outcome.invalid) return WaitResult::kError;
  return WaitResult::kTimeout;
}

class RealClock : public Clock {
 public:
  double Now() override { return WallClockSeconds(); }
  void SleepMs(int milliseconds) override {
    if (milliseconds > 0) SleepUnlessStopped(milliseconds);
  }
  WaitResult WaitReadable(int handle, int timeout_ms) override {
    if (handle < 0) {
      SleepMs(timeout_ms);
      return StopRequested() ? WaitResult::kStopped : WaitResult::kTimeout;
    }
    return PollWithStop(handle, timeout_ms);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace platform
