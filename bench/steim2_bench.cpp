// Steim-2 decoding of 512-byte records into floats: ours against libmseed's
// decoder on the same records, in the same run.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "decode/data_block.h"
#include "decode/steim2.h"

// Exported by libmseed 2.x but not declared in its header.
extern "C" int msr_decode_steim2(int32_t* input, int inputlength, int samplecount, int32_t* output,
                                 int outputlength, char* srcname, int swapflag);

namespace {

// Records per pass: enough to leave the first-level cache, as records
// arriving from a socket do.
constexpr size_t kRecordsPerPass = 256;
constexpr size_t kDataOffset = 64;
// The records are big-endian, the host little-endian.
constexpr int kSwap = 1;
constexpr flag kWithData = 1;
constexpr flag kQuiet = 0;
constexpr char kIntegerSamples = 'i';

const bench::Signal kSignals[] = {bench::Signal::kSine, bench::Signal::kNarrow4, bench::Signal::kNarrow8,
                                  bench::Signal::kWide15, bench::Signal::kWide30};

// What the decoders keep between records.
struct Context {
  Steim2Decoder ours = DecodeSteim2;
  std::array<int32_t, kMaxBlockSamples> scratch{};
  MSRecord* msr = nullptr;
  ~Context() { msr_free(&msr); }
};

// One decoder under test: fills `out` with the record's samples as floats
// and answers how many it wrote.
using Decoder = int (*)(testkit::MiniSeedRecord& record, int32_t count, float* out, Context& context);

int DecodeOurs(testkit::MiniSeedRecord& record, int32_t count, float* out, Context& context) {
  return context.ours(record.data() + kDataOffset, kSteim2FrameCount, ByteOrder::kBigEndian, count, out);
}

// libmseed's raw frame decoder, integers only (its own output).
int DecodeLibmseedRaw(testkit::MiniSeedRecord& record, int32_t count, float*, Context& context) {
  static char name[] = "bench";
  return msr_decode_steim2(reinterpret_cast<int32_t*>(record.data() + kDataOffset), kSteim2DataSize, count,
                           context.scratch.data(), kMaxBlockSamples * sizeof(int32_t), name, kSwap);
}

int ToFloats(const int32_t* samples, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<float>(samples[i]);
  return count;
}

// The raw decoder followed by the conversion to floats that we deliver.
int DecodeLibmseedRawFloat(testkit::MiniSeedRecord& record, int32_t count, float* out, Context& context) {
  return ToFloats(context.scratch.data(), DecodeLibmseedRaw(record, count, out, context), out);
}

// What a libmseed client does: unpack the record with its data, then
// convert the integers to floats.
int DecodeLibmseedUnpack(testkit::MiniSeedRecord& record, int32_t, float* out, Context& context) {
  MSRecord*& msr = context.msr;
  if (msr_unpack(reinterpret_cast<char*>(record.data()), static_cast<int>(record.size()), &msr, kWithData,
                 kQuiet) != MS_NOERROR ||
      msr->sampletype != kIntegerSamples) {
    return -1;
  }
  return ToFloats(static_cast<const int32_t*>(msr->datasamples), static_cast<int>(msr->numsamples), out);
}

void RunDecoder(benchmark::State& state, bench::Signal signal, Decoder decoder, Steim2Decoder ours) {
  bench::RecordSet set = bench::MakeRecords(signal, kRecordsPerPass);
  if (set.records.size() != kRecordsPerPass) {
    state.SkipWithError("libmseed did not pack the records");
    return;
  }
  std::array<float, kMaxBlockSamples> out{};
  std::array<float, kMaxBlockSamples> reference{};
  Context context;
  context.ours = ours;
  Context reference_context;
  // Every decoder must deliver what ours does, or the comparison is void.
  const bool integers_only = decoder == DecodeLibmseedRaw;
  for (size_t r = 0; r < set.records.size(); ++r) {
    DecodeOurs(set.records[r], set.sample_counts[r], reference.data(), reference_context);
    const int count = decoder(set.records[r], set.sample_counts[r], out.data(), context);
    bool same = count == set.sample_counts[r];
    for (int i = 0; same && i < count; ++i) {
      same = (integers_only ? static_cast<float>(context.scratch[i]) : out[i]) == reference[i];
    }
    if (!same) {
      state.SkipWithError(("decoders disagree on record " + std::to_string(r)).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (size_t r = 0; r < set.records.size(); ++r) {
      benchmark::DoNotOptimize(decoder(set.records[r], set.sample_counts[r], out.data(), context));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * set.total_samples);
  state.counters["samples_per_record"] =
      static_cast<double>(set.total_samples) / static_cast<double>(set.records.size());
}

struct Registration {
  Registration() {
    const std::pair<const char*, Decoder> libmseed[] = {
        {"libmseed_raw", DecodeLibmseedRaw},
        {"libmseed_raw_float", DecodeLibmseedRawFloat},
        {"libmseed_unpack_float", DecodeLibmseedUnpack},
    };
    const std::vector<Steim2Build> builds = RunnableSteim2Builds();
    for (bench::Signal signal : kSignals) {
      const char* signal_name = bench::SignalName(signal);
      // "ours" is what the logger runs: the fastest build this processor
      // has; the others follow for comparison.
      benchmark::RegisterBenchmark(bench::Name({"steim2", signal_name, "ours"}).c_str(),
                                   [signal](benchmark::State& state) {
                                     RunDecoder(state, signal, DecodeOurs, DecodeSteim2);
                                   });
      for (const Steim2Build& build : builds) {
        const std::string build_name = std::string("ours_") + build.name;
        benchmark::RegisterBenchmark(bench::Name({"steim2", signal_name, build_name.c_str()}).c_str(),
                                     [signal, decode = build.decode](benchmark::State& state) {
                                       RunDecoder(state, signal, DecodeOurs, decode);
                                     });
      }
      for (const auto& [name, decoder] : libmseed) {
        benchmark::RegisterBenchmark(bench::Name({"steim2", signal_name, name}).c_str(),
                                     [signal, decoder = decoder](benchmark::State& state) {
                                       RunDecoder(state, signal, decoder, DecodeSteim2);
                                     });
      }
    }
  }
} registration;

}  // namespace
