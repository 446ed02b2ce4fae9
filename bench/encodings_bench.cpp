// Decoding of 512-byte miniSEED 2 records of every encoding into floats,
// record header included: ours (ReadMiniSeedHeader and DecodeMiniSeedRecord)
// against libmseed 2 (msr_unpack with its data, then the conversion to
// floats that we deliver), on the same records in the same run; and ours on
// miniSEED 3 records of the test vectors, which libmseed 2 does not read.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "testing/testkit/mseed_records.h"

namespace {

constexpr size_t kRecordsPerPass = 256;
// Passed to msr_unpack: unpack the data samples too, and print nothing.
constexpr flag kWithData = 1;
constexpr flag kQuiet = 0;

struct Encoding {
  const char* name;
  int code;
};
// Each name goes into the benchmark labels; each code is the encoding the records are packed with.
constexpr Encoding kEncodings[] = {{"steim1", DE_STEIM1}, {"steim2", DE_STEIM2}, {"int16", DE_INT16},
                                   {"int32", DE_INT32},   {"float32", DE_FLOAT32}, {"float64", DE_FLOAT64}};

struct Records {
  std::vector<std::string> records;
  int64_t total_samples = 0;
};

// Full records only, of a signal every encoding holds exactly (int16's
// range).
Records MakeRecords(int encoding) {
  Records set;
  testkit::RecordLayout layout;
  layout.encoding = encoding;
  // 800 samples per record, for every record of the pass.
  const std::vector<int32_t> samples = bench::SignalSamples(bench::Signal::kNarrow8, kRecordsPerPass * 800);
  for (const std::string& record :
       testkit::PackRecords("XX", "ABC", "00", "BHZ", 1.7e9, 100.0, samples, layout)) {
    // Stops at kRecordsPerPass, leaving out later records; when the packer yields fewer,
    // RunEncoding skips the benchmark.
    if (set.records.size() == kRecordsPerPass) break;
    set.records.push_back(record);
  }
  return set;
}

// Returns the sample count, or -1 when the header cannot be read or the decode is refused or
// contradicts; every other DecodeResult counts as success.
int DecodeOurs(std::string& record, DataBlock& block) {
  MiniSeedHeader header;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  if (!ReadMiniSeedHeader(bytes, record.size(), header)) return -1;
  const DecodeResult result = DecodeMiniSeedRecord(bytes, header, block);
  if (result == DecodeResult::kRefused || result == DecodeResult::kContradictsXn) return -1;
  return block.sample_count;
}

// `msr` is kept across calls so msr_unpack can refill the same record; the caller frees it. The
// conversion to floats is part of what is timed, as that is what our decoder delivers.
int DecodeLibmseed(std::string& record, DataBlock& block, MSRecord*& msr) {
  if (msr_unpack(record.data(), static_cast<int>(record.size()), &msr, kWithData, kQuiet) != MS_NOERROR) return -1;
  const auto count = static_cast<int>(msr->numsamples);
  for (int i = 0; i < count; ++i) {
    switch (msr->sampletype) {
      case 'i': block.float_samples[i] = static_cast<float>(static_cast<const int32_t*>(msr->datasamples)[i]); break;
      case 'f': block.float_samples[i] = static_cast<const float*>(msr->datasamples)[i]; break;
      case 'd': block.float_samples[i] = static_cast<float>(static_cast<const double*>(msr->datasamples)[i]); break;
      // Any other sample type, such as text, fails the record.
      default: return -1;
    }
  }
  return count;
}

void RunEncoding(benchmark::State& state, int encoding, bool ours) {
  Records set = MakeRecords(encoding);
  if (set.records.size() != kRecordsPerPass) {
    state.SkipWithError("libmseed did not pack the records");
    return;
  }
  auto block = std::make_unique<DataBlock>();
  auto reference = std::make_unique<DataBlock>();
  // Shared by the check and the timed loop, and freed on each way out.
  MSRecord* msr = nullptr;
  // Both must deliver the same floats, or the comparison is void.
  for (std::string& record : set.records) {
    // Our decoder fills `reference`, libmseed fills `block`; counts and every float must match.
    const int count = DecodeOurs(record, *reference);
    if (count <= 0 || DecodeLibmseed(record, *block, msr) != count ||
        !std::equal(block->float_samples, block->float_samples + count, reference->float_samples)) {
      state.SkipWithError("decoders disagree");
      msr_free(&msr);
      return;
    }
    // Summed here, before timing, so the timed loop does no bookkeeping.
    set.total_samples += count;
  }
  for (auto _ : state) {
    for (std::string& record : set.records) {
      benchmark::DoNotOptimize(ours ? DecodeOurs(record, *block) : DecodeLibmseed(record, *block, msr));
      // Makes the decoded floats count as written, so the decode cannot be dropped.
      benchmark::ClobberMemory();
    }
  }
  msr_free(&msr);
  // Items are samples, so the reported rate is samples per second.
  state.SetItemsProcessed(state.iterations() * set.total_samples);
}

// The miniSEED 3 vectors' records, CRC check included.
void RunMiniSeed3(benchmark::State& state, const std::string& file) {
  std::vector<std::string> records;
  {
    // SELVADUR_SOURCE_DIR is a string macro; the file is read whole, or not at all when it cannot
    // be opened.
    FILE* in = std::fopen((std::string(SELVADUR_SOURCE_DIR "/decode/testdata/mseed3/") + file).c_str(), "rb");
    std::string bytes;
    char chunk[65536];
    for (size_t n; in != nullptr && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    if (in != nullptr) std::fclose(in);
    // Splits the bytes into consecutive records by each one's declared length, stopping once fewer
    // bytes remain than a fixed header.
    for (size_t at = 0; at + kMiniSeed3FixedHeaderSize <= bytes.size();) {
      const size_t length =
          DeclaredRecordLength(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at);
      records.push_back(bytes.substr(at, length));
      at += length;
    }
  }
  auto block = std::make_unique<DataBlock>();
  int64_t total = 0;
  for (std::string& record : records) {
    const int count = DecodeOurs(record, *block);
    // Every vector record must yield at least one sample before anything is timed.
    if (count <= 0) {
      state.SkipWithError("a vector record does not decode");
      return;
    }
    total += count;
  }
  for (auto _ : state) {
    for (std::string& record : records) {
      benchmark::DoNotOptimize(DecodeOurs(record, *block));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * total);
}

// A static object, so every benchmark is registered before the benchmark library runs them.
struct Registration {
  Registration() {
    for (const Encoding& e : kEncodings) {
      benchmark::RegisterBenchmark(bench::Name({"encodings", e.name, "ours"}).c_str(),
                                   [code = e.code](benchmark::State& state) { RunEncoding(state, code, true); });
      benchmark::RegisterBenchmark(bench::Name({"encodings", e.name, "libmseed_unpack_float"}).c_str(),
                                   [code = e.code](benchmark::State& state) { RunEncoding(state, code, false); });
    }
    // Each vector file becomes one benchmark, "encodings/mseed3/FILE/ours".
    for (const char* file : {"steim2_100sps.mseed", "steim1_20sps.mseed", "int32_1sps.mseed", "float32_40sps.mseed"}) {
      benchmark::RegisterBenchmark(bench::Name({"encodings", "mseed3", file, "ours"}).c_str(),
                                   [file](benchmark::State& state) { RunMiniSeed3(state, file); });
    }
  }
} registration;

}  // namespace
