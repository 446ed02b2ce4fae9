// Live data of the test server (--live): records made on demand from the
// signal as the data's clock passes their end, without end, and the faults a
// live client meets (the connection closed or reset, a server that stops
// answering).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/testserver/options.h"
#include "testing/testserver/records.h"

// Seconds since 1970 by the wall clock.
double WallClockNow();

// The data's clock: --start when the wall clock read --live-origin, running
// --pace times faster than real time (1 without --pace).
double LiveDataNow(const ServerOptions& options);

// The records of chunk `chunk` (samples chunk x --chunk-samples onwards) of
// every stream, in stream order (channels outer, locations inner). The same
// chunk is the same records in every process, so a restarted server goes on
// where the last one was.
bool LiveChunkRecords(const ServerOptions& options, int64_t chunk, std::vector<PackedRecord>* records,
                      std::string* error);

// The chunk that holds the sample at `time` (the first chunk for times
// before --start).
int64_t LiveChunkAt(const ServerOptions& options, double time);
// Epoch time just after the last sample of `chunk`.
double LiveChunkEnd(const ServerOptions& options, int64_t chunk);

// What happens to a live connection once its units run out.
enum class LiveFault { kNone, kClose, kReset, kStall };

// Chooses the faults of this server's connections: after a random number of
// units (from --fault-seed, between 1 and twice --fault-after) the next kind
// of --live-faults in turn, until --fault-count faults were made.
class LiveFaults {
 public:
  explicit LiveFaults(const ServerOptions& options);
  // For the next connection: the fault and after how many units it comes.
  LiveFault Next(int64_t* after_units);

 private:
  const ServerOptions& options_;
  uint64_t state_;
  int made_ = 0;
};

// Serves live data on `fd` from the chunk that holds `begin` (the data's
// clock when `begin` is not finite) until the client goes or a fault of
// `faults` ends the connection. SeedLink units are "SL" + six hex digits +
// record, with the INFO packets of --info-every among them and one in
// answer to every INFO command; LISS units are the bare records. `wanted`
// says which records the client asked for.
using LiveSelection = bool (*)(const PackedRecord& record, const void* context);
void ServeLive(int fd, const ServerOptions& options, double begin, bool seedlink, LiveSelection wanted,
               const void* context, LiveFaults& faults);

// "SLINFO  " + `record`: the last (or only) packet of an INFO answer.
std::string SeedLinkInfoPacket(const PackedRecord& record);
