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
  // due. The line is looked at only as units arrive: while the link is
  // silent nothing is printed, and the link ends the run after its receive
  // limit anyway.
  void UnitReceived(const StreamTable& table);

  // The line for `now`: the UTC time, the units received since the last
  // line, per stream the time of its last buffered sample and how far it
  // lags behind `now` ("none" before its first block), and the
  // registrations waiting for the catalogue.
  std::string Format(const StreamTable& table, double now) const;

 private:
  platform::Clock& clock_;
  double period_;
  double due_;
  int64_t units_ = 0;
};
