/*
 * Builds and prints the operator's status line on the run's clock. UnitReceived counts a unit and
 * stamps its time, then asks PrintWhenDue; the run clock asks too while the link is silent.
 * Printing resets the count and moves the due time past now by whole periods.
 */
#include "app/status_line.h"

#include <cstdio>

#include "archive/stream_table.h"
#include "decode/time_conv.h"
#include "platform/clock.h"

StatusLine::StatusLine(platform::Clock& clock, int period_seconds)
    : clock_(clock), period_(period_seconds), due_(clock.Now() + period_seconds), last_unit_(clock.Now()) {}

void StatusLine::UnitReceived(const StreamTable& table) {
  ++units_;
  last_unit_ = clock_.Now();
  PrintWhenDue(table, last_unit_);
}

void StatusLine::PrintWhenDue(const StreamTable& table, double now) {
  // Before the due time nothing is printed and the unit count keeps growing.
  if (now < due_) return;
  std::printf("%s", Format(table, now).c_str());
  std::fflush(stdout);
  units_ = 0;
  // One line however long the wait was; the next one a whole period later.
  while (due_ <= now) due_ += period_;
}

std::string StatusLine::Format(const StreamTable& table, double now) const {
  std::string line = "Status " + FormatIsoTime(now) + ": ";
  if (units_ > 0) {
    line += std::to_string(units_) + " records";
  } else {
    // Silence is cut to whole seconds: 12.9 s shows as 12.
    line += "no record for " + std::to_string(static_cast<int64_t>(now - last_unit_)) + " s";
  }
  char lag[32];
  for (const ChannelStreams& channel : table.channels) {
    for (const StreamBuffer& stream : channel.streams) {
      line += "; " + channel.code + "_" + stream.location;
      // A stream with no buffered sample shows "none", which also keeps the division below from
      // using a zero count.
      if (stream.segment_count <= 0) {
        line += " none";
        continue;
      }
      // Example: 300 samples over 3 s starting at 100 give an interval of 0.01 s, so the last
      // sample is at 102.99.
      const double interval = stream.segment_duration / stream.segment_count;
      const double last = stream.segment_start + stream.segment_duration - interval;
      std::snprintf(lag, sizeof lag, " lag %.1f s", now - last);
      // Appended piece by piece: GCC 12 misreads `" " + string&&` as an
      // overlapping copy at -O2 (-Wrestrict).
      line += ' ';
      line += FormatIsoTime(last);
      line += lag;
    }
  }
  line += "; " + std::to_string(table.RegistrationsWaiting()) + " registrations waiting\n";
  return line;
}
