#include "testing/testserver/liss_serve.h"

#include <string>

#include "testing/testserver/connection.h"

void ServeLissClient(int fd, const std::vector<PackedRecord>& records, const ServerOptions& options) {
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
