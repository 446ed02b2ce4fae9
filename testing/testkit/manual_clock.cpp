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

platform::WaitResult ManualClock::WaitReadable(int handle, int timeout_ms) {
  if (handle < 0) {
    SleepMs(timeout_ms);
    return platform::StopRequested() ? platform::WaitResult::kStopped : platform::WaitResult::kTimeout;
  }
  const int slice = timeout_ms < kRealSliceMs ? timeout_ms : kRealSliceMs;
  // The system clock's wait is the real poll, stop included.
  const platform::WaitResult result = platform::SystemClock().WaitReadable(handle, slice);
  if (result == platform::WaitResult::kTimeout) {
    now_ += static_cast<double>(timeout_ms) / platform::kMillisecondsPerSecond;
  }
  return result;
}

}  // namespace testkit
