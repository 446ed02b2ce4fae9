// A clock for tests: time moves only when the program waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace testkit {

// A wait that finds nothing to read within a few real milliseconds advances
// the clock by the whole time asked for, so a 120-second limit passes at
// once. An operator stop ends a wait as it does on the system clock.
class ManualClock : public platform::Clock {
 public:
  explicit ManualClock(double start = 1.7e9) : now_(start) {}
  double Now() override { return now_; }
  void SleepMs(int milliseconds) override;
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override;
  platform::WaitResult WaitWritable(int handle, int timeout_ms) override;
  void Advance(double seconds) { now_.store(now_.load() + seconds); }
  // Total milliseconds spent in SleepMs, for checking pauses.
  int64_t slept_ms() const { return slept_ms_; }

 private:
  platform::WaitResult Wait(int handle, int timeout_ms, bool writing);

  // Read by a run's writer thread too (the catalogue dates its answers);
  // only the waiting thread moves it.
  std::atomic<double> now_;
  int64_t slept_ms_ = 0;
};

}  // namespace testkit
