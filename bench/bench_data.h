// Inputs shared by the micro-benchmarks: synthetic signals and the
// miniSEED records libmseed packs from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/testkit/mseed_records.h"

namespace bench {

// A benchmark's name: the parts joined by "/".
std::string Name(std::initializer_list<const char*> parts);

// Signals by the Steim-2 word their differences mostly need.
enum class Signal {
  kSine,      // the test server's 1 Hz sine of amplitude 2000: 8- and 10-bit differences
  kNarrow4,   // random walk, differences in +-7: seven 4-bit differences per word
  kNarrow8,   // differences in +-100: four 8-bit differences per word
  kWide15,    // differences in +-2000: two 15-bit differences per word
  kWide30,    // differences in +-100000: one 30-bit difference per word
};

// Name for benchmark labels.
const char* SignalName(Signal signal);

// `count` samples of the signal; the same on every run.
std::vector<int32_t> SignalSamples(Signal signal, size_t count);

// 512-byte Steim-2 records of the signal, full ones only, together with the
// sample count each carries.
struct RecordSet {
  std::vector<testkit::MiniSeedRecord> records;
  std::vector<int32_t> sample_counts;
  int64_t total_samples = 0;
};
RecordSet MakeRecords(Signal signal, size_t record_count);

}  // namespace bench
