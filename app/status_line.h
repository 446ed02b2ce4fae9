// The operator's status line (STATUS=seconds): every that many seconds of
// the run's clock, one line on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Clock;
}
class StreamTable;

class StatusLine {
 public:
  // The first line is due `period_seconds` after construction.
  StatusLine(platform::Clock& clock, int period_seconds);

  // Counts one unit received from the link and prints the line when it is
  // due.
  void UnitReceived(const StreamTable& table);
  // Prints the line when it is due at `now` (a live run's link waiting for
  // a silent server asks, so that a silent station shows in the log).
  void PrintWhenDue(const StreamTable& table, double now);
  // Clock time at which the next line is due.
  double due() const { return due_; }

  // The line for `now`: the UTC time, the units received since the last
  // line (or, when none came, how long the link has been silent), per
  // stream the time of its last buffered sample and how far it
  // lags behind `now` ("none" before its first block), and the
  // registrations waiting for the catalogue.
  std::string Format(const StreamTable& table, double now) const;

 private:
  platform::Clock& clock_;
  double period_;
  double due_;
  int64_t units_ = 0;
  // Clock time of the last unit, or of construction.
  double last_unit_;
};
