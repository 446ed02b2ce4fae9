#include "testing/testkit/manual_clock.h"

namespace testkit {
namespace {

// Real milliseconds the peer gets before a wait is declared over.
constexpr int kRealSliceMs = 20;

}  // namespace

void ManualClock::SleepMs(int milliseconds) {
  if (milliseconds <= 0) return;
  now_ += static_cast<double>(milliseconds) / platform::kMillisecondsPerSecond;
  slept_ms_ += milliseconds;
}

platform::WaitResult ManualClock::WaitReadable(int handle, int timeout_ms) { return Wait(handle, timeout_ms, false); }

platform::WaitResult ManualClock::WaitWritable(int handle, int timeout_ms) { return Wait(handle, timeout_ms, true); }

platform::WaitResult ManualClock::Wait(int handle, int timeout_ms, bool writing) {
  if (handle < 0) {
    SleepMs(timeout_ms);
    return platform::StopRequested() ? platform::WaitResult::kStopped : platform::WaitResult::kTimeout;
  }
  const int slice = timeout_ms < kRealSliceMs ? timeout_ms : kRealSliceMs;
  // The system clock's wait is the real poll, stop included.
  platform::Clock& system = platform::SystemClock();
  const platform::WaitResult result =
      writing ? system.WaitWritable(handle, slice) : system.WaitReadable(handle, slice);
  if (result == platform::WaitResult::kTimeout) {
    now_ += static_cast<double>(timeout_ms) / platform::kMillisecondsPerSecond;
  }
  return result;
}

}  // namespace testkit
