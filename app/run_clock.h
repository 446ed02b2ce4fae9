// The clock the link waits on during a run, over the one that commits the
// waiting registrations first (archive/group_commit.h): a long wait for a
// silent server is cut at the moments the run has something to say
// meanwhile, the status line of a live run and the service manager's
// watchdog, and the wait then goes on.
#pragma once

#include "platform/clock.h"

class SegmentWriter;
class StatusLine;
class StreamTable;

class RunClock : public platform::Clock {
 public:
  explicit RunClock(platform::Clock& clock) : clock_(clock) {}

  double Now() override { return clock_.Now(); }
  void SleepMs(int milliseconds) override { clock_.SleepMs(milliseconds); }
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override;
  // A connect under way waits here: the status line keeps its period.
  platform::WaitResult WaitWritable(int handle, int timeout_ms) override;

  // Prints the status line of `table` while nothing arrives.
  void ReportSilence(StatusLine* status, const StreamTable* table) {
    status_ = status;
    table_ = table;
  }
  // Tells the service manager every `period_seconds` that the run is alive
  // (0: never).
  void KeepWatchdog(double period_seconds);
  // Has every sample `table` holds handed to `writer`, written and
  // registered once the first of them has waited `seconds` on this clock
  // since it was buffered; a silent link's wait is cut for it (nullptr:
  // never). All samples go together, so streams of every rate share the
  // commit.
  void FlushHeldAfter(double seconds, StreamTable* table, SegmentWriter* writer) {
    flush_seconds_ = seconds;
    flush_table_ = table;
    flush_writer_ = writer;
    held_since_ = 0.0;
  }
  // Says now what is due: called for every unit received, once it is
  // buffered.
  void Tick();

 private:
  // The clock time of the next thing to say; 0 for none.
  double NextDue() const;
  // Says what is due, then waits on the clock for at most `timeout_ms`,
  // cut at the next due moment.
  platform::WaitResult Wait(int handle, int timeout_ms, bool writing);

  platform::Clock& clock_;
  StatusLine* status_ = nullptr;
  const StreamTable* table_ = nullptr;
  double watchdog_period_ = 0.0;
  double watchdog_due_ = 0.0;
  double flush_seconds_ = 0.0;
  StreamTable* flush_table_ = nullptr;
  SegmentWriter* flush_writer_ = nullptr;
  // The clock time at which the table was first seen holding samples since
  // the last flush of what it held; 0: holding none.
  double held_since_ = 0.0;
};
