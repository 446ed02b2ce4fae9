/*
 * Decides when waiting catalogue registrations are committed. CommitDue starts timing a group the
 * first time it sees one and reports it due after kMaxCommitDelaySeconds. CommitBeforeWaitClock
 * wraps the link's clock, so a wait that may block first has its GroupCommits commit.
 */
#include "archive/group_commit.h"

#include "archive/registration_queue.h"
#include "archive/stream_table.h"

bool CommitDue(CommitSchedule& schedule, bool has_work, double now) {
  if (!has_work) return false;
  if (!schedule.waiting) {
    schedule.waiting = true;
    schedule.since = now;
    return false;
  }
  const double waited = now - schedule.since;
  // A negative wait means the clock was set back, so the group is due at once.
  return waited >= kMaxCommitDelaySeconds || waited < 0.0;
}

bool CommitDue(StreamTable& table, double now) {
  FlushState& state = table.flush_state;
  return CommitDue(state.schedule, HasCommitWork(state), now);
}

bool TableCommits::HasCommitWork() { return ::HasCommitWork(table_.flush_state); }

void TableCommits::Commit() { CommitRegistrations(catalogue_, table_); }

void CommitBeforeWaitClock::SleepMs(int milliseconds) {
  if (milliseconds > 0 && commits_.HasCommitWork()) commits_.Commit();
  clock_.SleepMs(milliseconds);
}

platform::WaitResult CommitBeforeWaitClock::WaitReadable(int handle, int timeout_ms) {
  if (timeout_ms != 0 && commits_.HasCommitWork()) {
    // Data already waiting ends the wait without a commit.
    const platform::WaitResult at_once = clock_.WaitReadable(handle, 0);
    if (at_once != platform::WaitResult::kTimeout) return at_once;
    commits_.Commit();
  }
  return clock_.WaitReadable(handle, timeout_ms);
}

platform::WaitResult CommitBeforeWaitClock::WaitWritable(int handle, int timeout_ms) {
  if (timeout_ms != 0 && commits_.HasCommitWork()) commits_.Commit();
  return clock_.WaitWritable(handle, timeout_ms);
}
