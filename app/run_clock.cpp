#include "app/run_clock.h"

#include <algorithm>
#include <cmath>

#include "app/status_line.h"
#include "archive/segment_writer.h"
#include "archive/stream_table.h"
#include "platform/service_notify.h"

void RunClock::KeepWatchdog(double period_seconds) {
  watchdog_period_ = period_seconds;
  watchdog_due_ = period_seconds > 0.0 ? clock_.Now() : 0.0;
}

void RunClock::Tick() {
  const double now = clock_.Now();
  if (status_ != nullptr && table_ != nullptr) status_->PrintWhenDue(*table_, now);
  if (watchdog_period_ > 0.0 && now >= watchdog_due_) {
    platform::NotifyWatchdog();
    // One word however long the wait was; the next one a period later.
    while (watchdog_due_ <= now) watchdog_due_ += watchdog_period_;
  }
  if (flush_table_ == nullptr || flush_writer_ == nullptr) return;
  if (held_since_ == 0.0) {
    if (flush_table_->HoldsSamples()) held_since_ = now;
  } else if (now - held_since_ >= flush_seconds_ || now < held_since_) {
    // A clock set back flushes at once rather than waiting for it.
    flush_writer_->FlushHeld(*flush_table_);
    held_since_ = 0.0;
  }
}

double RunClock::NextDue() const {
  double due = 0.0;
  if (status_ != nullptr) due = status_->due();
  if (watchdog_period_ > 0.0 && (due == 0.0 || watchdog_due_ < due)) due = watchdog_due_;
  if (held_since_ > 0.0 && (due == 0.0 || held_since_ + flush_seconds_ < due)) due = held_since_ + flush_seconds_;
  return due;
}

platform::WaitResult RunClock::WaitReadable(int handle, int timeout_ms) { return Wait(handle, timeout_ms, false); }

platform::WaitResult RunClock::WaitWritable(int handle, int timeout_ms) { return Wait(handle, timeout_ms, true); }

platform::WaitResult RunClock::Wait(int handle, int timeout_ms, bool writing) {
  Tick();
  const double due = NextDue();
  if (due > 0.0) {
    const double until_due_ms = (due - clock_.Now()) * platform::kMillisecondsPerSecond;
    // The wait ends at the due moment as a time-out: the waiting link looks
    // at its own deadline and waits again.
    if (timeout_ms < 0 || until_due_ms < timeout_ms) timeout_ms = std::max(1, static_cast<int>(std::ceil(until_due_ms)));
  }
  return writing ? clock_.WaitWritable(handle, timeout_ms) : clock_.WaitReadable(handle, timeout_ms);
}
