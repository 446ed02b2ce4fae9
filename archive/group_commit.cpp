#include "archive/group_commit.h"

#include "archive/stream_table.h"
#include "archive/registration_queue.h"

bool CommitDue(StreamTable& table, double now) {
  FlushState& state = table.flush_state;
  if (!HasCommitWork(state)) return false;
  if (!state.group_waiting) {
    state.group_waiting = true;
    state.group_since = now;
    return false;
  }
  const double waited = now - state.group_since;
  return waited >= kMaxCommitDelaySeconds || waited < 0.0;
}

void CommitBeforeWaitClock::SleepMs(int milliseconds) {
  if (milliseconds > 0 && HasCommitWork(table_.flush_state)) CommitRegistrations(catalogue_, table_);
  clock_.SleepMs(milliseconds);
}

platform::WaitResult CommitBeforeWaitClock::WaitReadable(int handle, int timeout_ms) {
  if (timeout_ms != 0 && HasCommitWork(table_.flush_state)) {
    const platform::WaitResult at_once = clock_.WaitReadable(handle, 0);
    if (at_once != platform::WaitResult::kTimeout) return at_once;
    CommitRegistrations(catalogue_, table_);
  }
  return clock_.WaitReadable(handle, timeout_ms);
}
