#include "decode/steim2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "decode/byte_order.h"
#include "decode/data_block.h"

namespace {

constexpr int kWordBytes = 4;
constexpr int kWordBits = 32;
constexpr int kCodeBits = 2;
// Sub-codes sit in the two most significant bits of a data word.
constexpr int kSubCodeShift = kWordBits - kCodeBits;
constexpr int kFormatCount = 1 << (2 * kCodeBits);
// Control code of a word of four 8-bit differences.
constexpr uint32_t kByteDifferences = 1;
// Word of frame 0 holding X0, the first sample of the record.
constexpr int kFirstSampleWord = 1;
// Word of frame 0 holding Xn, the last sample of the record.
constexpr int kLastSampleWord = 2;
// Word of frame 0 whose first difference refers to the previous record.
constexpr int kFirstDifferenceWord = 3;

// How a data word splits into differences: `count` fields of `width` bits,
// the first starting `skip` bits below the most significant bit.
struct WordFormat {
  int count;
  int width;
  int skip;
};

constexpr WordFormat kNoDifferences{0, 0, 0};
// Code 1 uses the whole word, so its "sub-code" bits are data.
constexpr WordFormat kFourBytes{4, 8, 0};

// Indexed by control code * 4 + sub-code.
// clang-format off
constexpr WordFormat kWordFormats[kFormatCount] = {
    // code 0: no data
    kNoDifferences, kNoDifferences, kNoDifferences, kNoDifferences,
    // code 1: four 8-bit differences, the bytes in wire order
    kFourBytes, kFourBytes, kFourBytes, kFourBytes,
    // code 2: passed over, one 30-bit, two 15-bit, three 10-bit
    kNoDifferences, {1, 30, 2}, {2, 15, 2}, {3, 10, 2},
    // code 3: five 6-bit, six 5-bit, seven 4-bit (bits 29..28 unused), passed over
    {5, 6, 2}, {6, 5, 2}, {7, 4, 4}, kNoDifferences,
};
// clang-format on

static_assert(kSteim2MaxDifferences <= kMaxBlockSamples, "a block holds every sample a record can carry");

constexpr bool FormatsFitTheirWords() {
  for (const WordFormat& f : kWordFormats) {
    if (f.skip + f.count * f.width > kWordBits || f.count > kSteim2MostDifferencesPerWord)
      return false;
  }
  return true;
}
static_assert(FormatsFitTheirWords());

// Everything the decoding calls is inlined into each build of it (see
// below), so that all of it is compiled for that build's vector unit.
#define STEIM2_INLINE inline __attribute__((always_inline))

template <ByteOrder kOrder>
STEIM2_INLINE uint32_t WordAt(const uint8_t* frame, int word) {
  return Read32(frame + word * kWordBytes, kOrder);
}

// Eight 32-bit lanes: a word is split into all its fields at once, lane j
// holding field j (lanes past the format's count hold 0, the eighth is
// padding). The compiler maps these onto whatever vector unit the target
// has.
constexpr int kLanes = 8;
static_assert(kLanes >= kSteim2MostDifferencesPerWord);
using LaneWords = uint32_t __attribute__((vector_size(kLanes * sizeof(uint32_t))));
using LaneFields = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

// Field j of a word is (word << left_j) >> right with an arithmetic right
// shift; the left shift is done as a multiplication by 2^left_j, which
// every vector unit has per lane.
struct FieldPlan {
  LaneWords multiplier = {};
  int32_t right_shift = 0;
  int32_t count = 0;
};

constexpr uint32_t LaneMultiplier(const WordFormat& format, size_t lane) {
  const int j = static_cast<int>(lane);
  return j < format.count ? 1u << (format.skip + j * format.width) : 0u;
}

template <size_t... Lane>
constexpr FieldPlan MakeFieldPlan(const WordFormat& format, std::index_sequence<Lane...>) {
  return {LaneWords{LaneMultiplier(format, Lane)...},
          format.count > 0 ? kWordBits - format.width : 0, format.count};
}

constexpr std::array<FieldPlan, kFormatCount> MakeFieldPlans() {
  std::array<FieldPlan, kFormatCount> plans{};
  for (int f = 0; f < kFormatCount; ++f) {
    plans[f] = MakeFieldPlan(kWordFormats[f], std::make_index_sequence<kLanes>());
  }
  return plans;
}
constexpr std::array<FieldPlan, kFormatCount> kFieldPlans = MakeFieldPlans();

// Writes kLanes values at `out`, the first plan.count of them the word's
// differences; answers that count.
STEIM2_INLINE int32_t SplitWord(uint32_t word, const FieldPlan& plan, int32_t* out) {
  const LaneWords aligned = word * plan.multiplier;
  const LaneFields fields = __builtin_bit_cast(LaneFields, aligned) >> plan.right_shift;
  std::memcpy(out, &fields, sizeof fields);
  return plan.count;
}

// Splits words [begin, end) of a frame, writing their differences from
// `out` on; answers how many there were.
template <ByteOrder kOrder>
STEIM2_INLINE int32_t SplitWords(const uint8_t* frame, int begin, int end, int32_t* out) {
  // The control word shifted so that the code of word `k` is on top.
  uint32_t codes = WordAt<kOrder>(frame, 0) << (kCodeBits * begin);
  int32_t taken = 0;
  for (int k = begin; k < end; ++k) {
    const uint32_t code = codes >> kSubCodeShift;
    codes <<= kCodeBits;
    // Four 8-bit differences are bytes, first to last in the record's byte
    // order whatever its word order.
    const uint32_t word = code == kByteDifferences ? WordAt<ByteOrder::kBigEndian>(frame, k) : WordAt<kOrder>(frame, k);
    taken +=
        SplitWord(word, kFieldPlans[(code << kCodeBits) | (word >> kSubCodeShift)], out + taken);
  }
  return taken;
}

// Running sum from `value` over differences [begin, end), each sum stored
// as output sample of the same index.
STEIM2_INLINE void Integrate(const int32_t* differences, int32_t begin, int32_t end, int64_t value,
                             float* output) {
  // Unrolled: the loop is short enough that its own bookkeeping shows.
#pragma GCC unroll 4
  for (int32_t i = begin; i < end; ++i) {
    value += differences[i];
    output[i] = static_cast<float>(value);
  }
}

template <ByteOrder kOrder>
STEIM2_INLINE int32_t DecodeInOrder(const uint8_t* frames, int32_t frame_count, int32_t sample_count,
                                    float* output) {
  const int32_t wanted = std::clamp<int32_t>(sample_count, 0, kMaxBlockSamples);
  const int32_t frames_held = std::clamp<int32_t>(frame_count, 0, kSteim2MaxFrameCount);
  if (frames_held == 0 || wanted == 0) return 0;
  const int64_t first_sample = static_cast<int32_t>(WordAt<kOrder>(frames, kFirstSampleWord));

  // First the differences of every word of every frame, then the running
  // sum over those that become samples. Words 1 and 2 of frame 0 carry code
  // 0 in any sound record; should they not, they are split like the rest.
  int32_t differences[kSteim2MaxDifferences + kLanes];
  int32_t taken = SplitWords<kOrder>(frames, kFirstSampleWord, kFirstDifferenceWord, differences);
  // Index of the difference that refers to the previous record.
  const int32_t cancelled = taken;
  taken += SplitWords<kOrder>(frames, kFirstDifferenceWord, kSteim2WordsPerFrame, differences + taken);
  for (int f = 1; f < frames_held; ++f) {
    taken += SplitWords<kOrder>(frames + f * kSteim2FrameSize, 1, kSteim2WordsPerFrame, differences + taken);
  }

  const int32_t stored = std::min(taken, wanted);
  if (cancelled < stored) {
    Integrate(differences, 0, cancelled, first_sample, output);
    // The cancelled difference makes this sample X0 itself.
    output[cancelled] = static_cast<float>(first_sample);
    Integrate(differences, cancelled + 1, stored, first_sample, output);
  } else {
    Integrate(differences, 0, stored, first_sample, output);
  }
  return stored;
}

STEIM2_INLINE int32_t Decode(const uint8_t* frames, int32_t frame_count, ByteOrder order, int32_t sample_count,
                             float* output) {
  return order == ByteOrder::kBigEndian
             ? DecodeInOrder<ByteOrder::kBigEndian>(frames, frame_count, sample_count, output)
             : DecodeInOrder<ByteOrder::kLittleEndian>(frames, frame_count, sample_count, output);
}

// The lanes multiply by a different power of two each. The x86-64 baseline
// (SSE2) has no 32-bit lane multiplication and emulates it at several
// times the cost, so there the decoder is also built for the vector units
// that have one, and the best one the processor offers is used.
int32_t DecodePortable(const uint8_t* frames, int32_t frame_count, ByteOrder order, int32_t sample_count,
                       float* output) {
  return Decode(frames, frame_count, order, sample_count, output);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define STEIM2_X86_BUILDS 1
__attribute__((target("sse4.1"))) int32_t DecodeSse41(const uint8_t* frames, int32_t frame_count, ByteOrder order,
                                                       int32_t sample_count, float* output) {
  return Decode(frames, frame_count, order, sample_count, output);
}
__attribute__((target("avx2"))) int32_t DecodeAvx2(const uint8_t* frames, int32_t frame_count, ByteOrder order,
                                                   int32_t sample_count, float* output) {
  return Decode(frames, frame_count, order, sample_count, output);
}
#endif

// Fastest first.
const Steim2Build kBuilds[] = {
#ifdef STEIM2_X86_BUILDS
    {"avx2", DecodeAvx2},
    {"sse4.1", DecodeSse41},
#endif
    {"portable", DecodePortable},
};

bool RunsHere(const Steim2Build& build) {
#ifdef STEIM2_X86_BUILDS
  __builtin_cpu_init();
  if (build.decode == DecodeAvx2) return __builtin_cpu_supports("avx2");
  if (build.decode == DecodeSse41) return __builtin_cpu_supports("sse4.1");
#endif
  return build.decode == DecodePortable;
}

Steim2Decoder FastestBuild() {
  for (const Steim2Build& build : kBuilds) {
    if (RunsHere(build)) return build.decode;
  }
  return DecodePortable;
}

}  // namespace

std::vector<Steim2Build> RunnableSteim2Builds() {
  std::vector<Steim2Build> builds;
  for (const Steim2Build& build : kBuilds) {
    if (RunsHere(build)) builds.push_back(build);
  }
  return builds;
}

int32_t DecodeSteim2(const uint8_t* frames, int32_t frame_count, ByteOrder order, int32_t sample_count,
                     float* output) {
  static const Steim2Decoder fastest = FastestBuild();
  return fastest(frames, frame_count, order, sample_count, output);
}

int32_t Steim2LastSample(const uint8_t* frames, ByteOrder order) {
  return static_cast<int32_t>(order == ByteOrder::kBigEndian ? WordAt<ByteOrder::kBigEndian>(frames, kLastSampleWord)
                                                             : WordAt<ByteOrder::kLittleEndian>(frames, kLastSampleWord));
}
