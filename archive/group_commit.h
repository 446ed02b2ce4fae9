// Group commit: while data arrives faster than real time (a backfill after
// an outage), the registrations of several flushes wait and go into one
// catalogue transaction, so a station-day costs a few commits instead of
// one durable commit per flush. In real-time operation the link is idle
// after every unit and each registration is still committed at once.
//
// A waiting group is committed at the first of:
// - the link is about to wait for the server, i.e. no further whole unit
//   is waiting (CommitBeforeWaitClock);
// - kMaxCommitDelaySeconds after its first registration (CommitDue, asked
//   by the driver after every unit);
// - the end of the run.
// Who commits is a GroupCommits: the flush's own registration queue
// (TableCommits, as the tests drive it) or the writer beside the receive
// loop (archive/segment_writer.h), which takes the request in order with
// the segments before it.
#pragma once

#include "archive/flush_state.h"
#include "platform/clock.h"

class StreamTable;
class CatalogueDb;

// The longest a registration waits for its commit while data keeps coming.
constexpr double kMaxCommitDelaySeconds = 1.0;

// Whether a group, waiting when `has_work`, has waited
// kMaxCommitDelaySeconds. The wait is counted from the first call that
// finds the group, which the driver makes right after the unit whose flush
// queued it. A clock set back makes the group due at once. The commit
// clears `schedule.waiting`.
bool CommitDue(CommitSchedule& schedule, bool has_work, double now);

// The same for the registrations the table's flushes queued.
bool CommitDue(StreamTable& table, double now);

// Whatever commits the waiting group of a run.
class GroupCommits {
 public:
  virtual ~GroupCommits() = default;
  // Whether registrations wait for a commit that may be tried now.
  virtual bool HasCommitWork() = 0;
  // Commits the waiting group (or has it committed, in order).
  virtual void Commit() = 0;
};

// The registrations a table's flushes queued, committed where they are
// asked for.
class TableCommits : public GroupCommits {
 public:
  TableCommits(CatalogueDb& catalogue, StreamTable& table) : catalogue_(catalogue), table_(table) {}
  bool HasCommitWork() override;
  void Commit() override;

 private:
  CatalogueDb& catalogue_;
  StreamTable& table_;
};

// The link's clock during a run with grouped registrations: a wait for the
// server that would not end at once first commits the waiting group, so no
// registration waits on an idle link. A wait that finds data costs no
// commit and no extra system call: the zero-time look replaces the wait.
class CommitBeforeWaitClock : public platform::Clock {
 public:
  CommitBeforeWaitClock(platform::Clock& clock, GroupCommits& commits) : clock_(clock), commits_(commits) {}

  double Now() override { return clock_.Now(); }
  void SleepMs(int milliseconds) override;
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override;
  // A connect under way: the link is idle, the group is committed first.
  platform::WaitResult WaitWritable(int handle, int timeout_ms) override;

 private:
  platform::Clock& clock_;
  GroupCommits& commits_;
};
