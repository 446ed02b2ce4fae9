/*
 * Builds the benchmarks' fixed inputs: a sampled sine, or a seeded random walk whose steps are
 * bounded per Signal, and 512-byte Steim-2 records packed from them. MakeRecords asks
 * SignalSamples for one record's worth of samples beyond what the wanted count needs, keeps only
 * that many records, and reads each record's sample count from its header. Name and SignalName
 * supply the benchmark labels.
 */
#include "bench/bench_data.h"

#include <cmath>
#include <random>

#include "decode/byte_order.h"
#include "decode/miniseed.h"

namespace bench {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSineAmplitude = 2000.0;
constexpr double kSineHz = 1.0;
constexpr double kSampleRate = 100.0;
constexpr double kStartEpoch = 1700000000.0;
constexpr uint32_t kSeed = 20231114;

// Most samples a 512-byte Steim-2 record can carry, for sizing the input.
constexpr size_t kMostSamplesPerRecord = 7 * 15 * 7;

// The largest step, either way, of each random walk; the sine has no step limit and yields 0, a
// value SignalSamples never uses.
int32_t DifferenceLimit(Signal signal) {
  switch (signal) {
    case Signal::kNarrow4:
      return 7;
    case Signal::kNarrow8:
      return 100;
    case Signal::kWide15:
      return 2000;
    case Signal::kWide30:
      return 100000;
    case Signal::kSine:
      break;
  }
  return 0;
}

}  // namespace

// For example {"flush", "full_segment", "sqlite"} gives "flush/full_segment/sqlite"; an empty list
// gives an empty name.
std::string Name(std::initializer_list<const char*> parts) {
  std::string name;
  for (const char* part : parts) {
    if (!name.empty()) name.push_back('/');
    name.append(part);
  }
  return name;
}

const char* SignalName(Signal signal) {
  switch (signal) {
    case Signal::kSine:
      return "sine";
    case Signal::kNarrow4:
      return "diff+-7";
    case Signal::kNarrow8:
      return "diff+-100";
    case Signal::kWide15:
      return "diff+-2000";
    case Signal::kWide30:
      return "diff+-100000";
  }
  return "?";
}

std::vector<int32_t> SignalSamples(Signal signal, size_t count) {
  std::vector<int32_t> samples(count);
  if (signal == Signal::kSine) {
    for (size_t i = 0; i < count; ++i) {
      // Sample i lies i / 100 s into the signal; at 1 Hz one period spans 100 samples.
      samples[i] = static_cast<int32_t>(
          std::lround(kSineAmplitude * std::sin(kTwoPi * kSineHz * static_cast<double>(i) / kSampleRate)));
    }
    return samples;
  }
  // mt19937's output sequence is fixed by the standard; the distributions'
  // are not, so the range is taken by hand.
  std::mt19937 random(kSeed);
  const int32_t limit = DifferenceLimit(signal);
  // For limit 7 the span is 15, so random() % 15 lies in 0..14 and the step in -7..+7.
  const uint32_t span = static_cast<uint32_t>(2 * limit + 1);
  // Each call restarts the walk at zero with a fresh generator, so equal arguments give equal
  // samples.
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    value += static_cast<int32_t>(random() % span) - limit;
    samples[i] = value;
  }
  return samples;
}

RecordSet MakeRecords(Signal signal, size_t record_count) {
  RecordSet set;
  // One more record's worth than asked, so at least record_count records come out full.
  const std::vector<int32_t> samples = SignalSamples(signal, (record_count + 1) * kMostSamplesPerRecord);
  set.records = testkit::PackSteim2Records("XX", "ABC", "00", "BHZ", kStartEpoch, kSampleRate, samples);
  // Whole records only: the flushed last one is partly filled.
  if (set.records.size() > record_count) set.records.resize(record_count);
  for (const testkit::MiniSeedRecord& record : set.records) {
    // A big-endian 16-bit field of the record header.
    const int32_t count = ReadBigEndian16(record.data() + kSampleCountOffset);
    set.sample_counts.push_back(count);
    set.total_samples += count;
  }
  return set;
}

}  // namespace bench
