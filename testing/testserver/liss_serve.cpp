/*
 * Serves one LISS connection. With --live it hands the socket to ServeLive from the data's current
 * time and takes every record. Otherwise each held record's bytes become one unit paired with its
 * end time, and the connection lingers only when every unit went out.
 */
#include "testing/testserver/liss_serve.h"

#include <limits>
#include <string>

#include "testing/testserver/connection.h"
#include "testing/testserver/live.h"

namespace {

// The LiveSelection that accepts every record; a LISS client cannot choose streams, and the
// context is ignored.
bool EveryRecord(const PackedRecord&, const void*) { return true; }

}  // namespace

void ServeLissClient(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options) {
  // The LiveFaults is static, so its fault count and random state carry over from one connection
  // to the next.
  if (options.live) {
    // A LISS client gets what comes from now on.
    static LiveFaults faults(options);
    ServeLive(fd, options, std::numeric_limits<double>::infinity(), false, &EveryRecord, nullptr, faults);
    return;
  }
  std::vector<std::string> units;
  std::vector<double> ready_times;
  units.reserve(records.size());
  for (const PackedRecord& record : records) {
    units.emplace_back(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    ready_times.push_back(record.end_time);
  }
  StreamOutcome outcome = SendUnits(fd, units, ready_times, options);
  FinishClient(fd, outcome == StreamOutcome::kAllSent ? options.linger_seconds : 0.0);
}
