// Expansion of difference-coded xfer samples, 32- and 16-bit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "xfer/xfer_samples.h"

namespace {

// Samples of one packet: a full scratch area of 32-bit samples.
constexpr int kSamplesPerPacket = kXferScratchSize / static_cast<int>(sizeof(int32_t));
constexpr int kPacketsPerPass = 64;
constexpr uint32_t kSeed = 7;

// The wire form of one number: bit 0 the sign, bits 1-6 the lowest six
// magnitude bits, bit 7 set when a byte with seven more follows.
constexpr uint8_t kNegative = 0x01;
constexpr int kFirstBits = 6;
constexpr int kLaterBits = 7;
constexpr uint8_t kMore = 0x80;

// Writes `value` low bits first; for -100, magnitude 100 gives 36 in six bits, so the first byte
// is 36<<1 | 1 = 0x49, sent as 0xC9 because 1 is left, and a last byte 0x01 follows.
void AppendNumber(std::vector<uint8_t>& out, int32_t value) {
  // Subtracting from 0u in unsigned arithmetic keeps the most negative int32 well defined: its
  // magnitude, 2^31, fits a uint32.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  uint8_t byte = static_cast<uint8_t>(((magnitude & ((1u << kFirstBits) - 1)) << 1) | (value < 0 ? kNegative : 0));
  for (magnitude >>= kFirstBits; magnitude != 0; magnitude >>= kLaterBits) {
    out.push_back(byte | kMore);
    byte = static_cast<uint8_t>(magnitude & ((1u << kLaterBits) - 1));
  }
  out.push_back(byte);
}

// Differences drawn from +-limit: the bytes per number they need decide the
// speed.
struct Spread {
  const char* name;
  int32_t limit;
};
// Each limit fills one more byte: 63 fits the first six bits, 8191 six plus seven, 32767 needs a
// third byte.
const Spread kSpreads[] = {{"1byte(+-63)", 63}, {"2bytes(+-8191)", 8191}, {"3bytes(+-32767)", 32767}};
// 2^30 needs 31 bits, past the 6+7+7+7 of four bytes, so each number can take five bytes;
// registered for 32-bit samples only.
const Spread kWideOnlySpreads[] = {{"5bytes(+-2^30)", 1 << 30}};

struct Packets {
  std::vector<std::vector<uint8_t>> encoded;
};

Packets Encode(int32_t limit) {
  Packets packets;
  // The fixed seed gives every run and every sample width the same packets.
  std::mt19937 random(kSeed);
  // Computed in 64 bits because 2 x 2^30 + 1 overflows int32; draws fall in -limit..limit.
  const uint64_t span = 2 * static_cast<uint64_t>(limit) + 1;
  for (int p = 0; p < kPacketsPerPass; ++p) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kSamplesPerPacket; ++i) {
      AppendNumber(bytes, static_cast<int32_t>(static_cast<int64_t>(random() % span) - limit));
    }
    packets.encoded.push_back(std::move(bytes));
  }
  return packets;
}

template <typename Sample>
void Expand(benchmark::State& state, int32_t limit) {
  const Packets packets = Encode(limit);
  std::vector<Sample> out(kSamplesPerPacket);
  // One `code` is passed to every call, checks and timed passes alike, and never reset between
  // packets.
  int32_t code = 0;
  // Each packet must be consumed to its last byte before timing starts; otherwise the run reports
  // an error and stops.
  for (const auto& bytes : packets.encoded) {
    if (ExpandDifferences(out.data(), bytes.data(), static_cast<int>(bytes.size()), kSamplesPerPacket, &code) !=
        static_cast<int>(bytes.size())) {
      state.SkipWithError("expansion did not use the whole input");
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& bytes : packets.encoded) {
      benchmark::DoNotOptimize(
          ExpandDifferences(out.data(), bytes.data(), static_cast<int>(bytes.size()), kSamplesPerPacket, &code));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerPass * kSamplesPerPacket);
}

struct Registration {
  Registration() {
    for (const Spread& s : kSpreads) {
      const int32_t limit = s.limit;
      benchmark::RegisterBenchmark(bench::Name({"xfer_expand", "32bit", s.name}).c_str(),
                                   [limit](benchmark::State& state) { Expand<int32_t>(state, limit); });
      benchmark::RegisterBenchmark(bench::Name({"xfer_expand", "16bit", s.name}).c_str(),
                                   [limit](benchmark::State& state) { Expand<int16_t>(state, limit); });
    }
    for (const Spread& s : kWideOnlySpreads) {
      const int32_t limit = s.limit;
      benchmark::RegisterBenchmark(bench::Name({"xfer_expand", "32bit", s.name}).c_str(),
                                   [limit](benchmark::State& state) { Expand<int32_t>(state, limit); });
    }
  }
} registration;

}  // namespace
