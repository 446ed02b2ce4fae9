// Group commit: while data arrives faster than real time (a backfill after
// an outage), the registrations of several flushes wait and go into one
// catalogue transaction, so a station-day costs a few commits instead of
// one durable commit per flush. In real-time operation the link is idle
// after every unit and each registration is still committed at once.
//
// A waiting group is committed (CommitRegistrations) at the first of:
// - the link is about to wait for the server, i.e. no further whole unit
//   is waiting (CommitBeforeWaitClock);
// - kMaxCommitDelaySeconds after its first registration (CommitDue, asked
//   by the driver after every unit);
// - the end of the run (FlushAllSegments).
#pragma once

#include "platform/clock.h"

class StreamTable;
class CatalogueDb;

// The longest a registration waits for its commit while data keeps coming.
constexpr double kMaxCommitDelaySeconds = 1.0;

// Whether the waiting group has waited kMaxCommitDelaySeconds. The wait is
// counted from the first call that finds the group, which the driver makes
// right after the unit whose flush queued it. A clock set back makes the
// group due at once.
bool CommitDue(StreamTable& table, double now);

// The link's clock during a run with grouped registrations: a wait for the
// server that would not end at once first commits the waiting group, so no
// registration waits on an idle link. A wait that finds data costs no
// commit and no extra system call: the zero-time look replaces the wait.
class CommitBeforeWaitClock : public platform::Clock {
 public:
  CommitBeforeWaitClock(platform::Clock& clock, CatalogueDb& catalogue, StreamTable& table)
      : clock_(clock), catalogue_(catalogue), table_(table) {}

  double Now() override { return clock_.Now(); }
  void SleepMs(int milliseconds) override;
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override;

 private:
  platform::Clock& clock_;
  CatalogueDb& catalogue_;
  StreamTable& table_;
};
