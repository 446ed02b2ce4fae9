#include "decode/steim2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "decode/data_block.h"
#include "testing/testkit/mseed_records.h"

namespace {

constexpr float kUntouched = -12345.5f;
// Frame 0: X0 in word 1, Xn in word 2, the first difference in word 3.
constexpr int kFirstDifferenceWord = 3;

// Encodes a data word: `fields` of `width` bits each, the first starting
// `skip` bits below the top, below a two-bit sub-code.
uint32_t PackWord(uint32_t sub_code, int width, int skip, std::initializer_list<int32_t> fields) {
  uint32_t word = sub_code << 30;
  int top = 32 - skip;
  for (int32_t d : fields) {
    top -= width;
    word |= (static_cast<uint32_t>(d) & ((1u << width) - 1)) << top;
  }
  return word;
}

// Code 1: four 8-bit differences, the bytes in wire order.
uint32_t Bytes(int32_t a, int32_t b, int32_t c, int32_t d) {
  return (static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(b & 0xFF) << 16) |
         (static_cast<uint32_t>(c & 0xFF) << 8) | static_cast<uint32_t>(d & 0xFF);
}

struct CodedWord {
  int code;
  uint32_t value;
};

constexpr int kCodeNone = 0, kCodeBytes = 1, kCodeWide = 2, kCodeNarrow = 3;

CodedWord Word30(int32_t d) { return {kCodeWide, PackWord(1, 30, 2, {d})}; }
CodedWord Word15(int32_t a, int32_t b) { return {kCodeWide, PackWord(2, 15, 2, {a, b})}; }
CodedWord Word10(int32_t a, int32_t b, int32_t c) {
  return {kCodeWide, PackWord(3, 10, 2, {a, b, c})};
}
CodedWord Word6(std::initializer_list<int32_t> d) { return {kCodeNarrow, PackWord(0, 6, 2, d)}; }
CodedWord Word5(std::initializer_list<int32_t> d) { return {kCodeNarrow, PackWord(1, 5, 2, d)}; }
CodedWord Word4(std::initializer_list<int32_t> d) { return {kCodeNarrow, PackWord(2, 4, 4, d)}; }
CodedWord Word8(int32_t a, int32_t b, int32_t c, int32_t d) {
  return {kCodeBytes, Bytes(a, b, c, d)};
}

// Seven frames built word by word, big-endian, every word code 0 until set.
class Frames {
 public:
  Frames& Set(int frame, int word, CodedWord w) {
    uint8_t* f = bytes_.data() + frame * kSteim2FrameSize;
    PutWord(f + 4 * word, w.value);
    uint32_t control = GetWord(f);
    const int shift = 30 - 2 * word;
    control = (control & ~(3u << shift)) | (static_cast<uint32_t>(w.code) << shift);
    PutWord(f, control);
    return *this;
  }
  Frames& FirstSample(int32_t x0) { return Set(0, 1, {kCodeNone, static_cast<uint32_t>(x0)}); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* mutable_data() { return bytes_.data(); }

  static uint32_t GetWord(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }

 private:
  static void PutWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
  std::array<uint8_t, kSteim2DataSize> bytes_{};
};

// How the frames of one call lie.
struct Layout {
  int32_t frame_count = kSteim2FrameCount;
  ByteOrder order = ByteOrder::kBigEndian;
};

// DecodeSteim2's output (`room` floats, those it did not write left at
// kUntouched); every other build of the decoder that this processor runs
// must leave exactly the same bytes and answer the same count.
std::vector<float> Decode(const uint8_t* frames, int32_t count, size_t room = kMaxBlockSamples,
                          Layout layout = {}, int32_t* decoded = nullptr) {
  std::vector<float> out(room, kUntouched);
  const int32_t n = DecodeSteim2(frames, layout.frame_count, layout.order, count, out.data());
  if (decoded != nullptr) *decoded = n;
  for (const Steim2Build& build : RunnableSteim2Builds()) {
    std::vector<float> other(room, kUntouched);
    EXPECT_EQ(build.decode(frames, layout.frame_count, layout.order, count, other.data()), n) << build.name;
    const auto differs = std::mismatch(out.begin(), out.end(), other.begin(), [](float a, float b) {
      return std::memcmp(&a, &b, sizeof a) == 0;
    });
    EXPECT_TRUE(differs.first == out.end())
        << build.name << " build differs at sample " << (differs.first - out.begin());
  }
  return out;
}

// The decoding rules written out difference by difference, as plainly as
// possible; the oracle for frames of arbitrary content. Only the samples
// that the frames carry.
std::vector<float> ReferenceDecode(const uint8_t* frames, int32_t count) {
  std::vector<float> out;
  const int64_t x0 = static_cast<int32_t>(Frames::GetWord(frames + 4));
  int64_t v = x0;
  // The first difference after X0 and Xn refers to the previous record.
  bool cancel_pending = true;
  for (int f = 0; f < kSteim2FrameCount; ++f) {
    const uint8_t* frame = frames + f * kSteim2FrameSize;
    const uint32_t control = Frames::GetWord(frame);
    for (int k = 1; k < kSteim2WordsPerFrame; ++k) {
      const uint32_t w = Frames::GetWord(frame + 4 * k);
      const uint32_t code = (control >> (30 - 2 * k)) & 3;
      const uint32_t sub = w >> 30;
      int n = 0, width = 0, top = 30;
      if (code == 1) std::tie(n, width, top) = std::tuple(4, 8, 32);
      if (code == 2 && sub == 1) std::tie(n, width) = std::tuple(1, 30);
      if (code == 2 && sub == 2) std::tie(n, width) = std::tuple(2, 15);
      if (code == 2 && sub == 3) std::tie(n, width) = std::tuple(3, 10);
      if (code == 3 && sub == 0) std::tie(n, width) = std::tuple(5, 6);
      if (code == 3 && sub == 1) std::tie(n, width) = std::tuple(6, 5);
      if (code == 3 && sub == 2) std::tie(n, width, top) = std::tuple(7, 4, 28);
      for (int j = 0; j < n; ++j) {
        const int low = top - (j + 1) * width;
        int64_t d = (w >> low) & ((1u << width) - 1);
        if (d >= (int64_t{1} << (width - 1))) d -= int64_t{1} << width;
        if (cancel_pending && (f > 0 || k >= 3)) {
          v = x0;
          cancel_pending = false;
        } else {
          v += d;
        }
        if (static_cast<int32_t>(out.size()) < count) out.push_back(static_cast<float>(v));
      }
    }
  }
  return out;
}

void ExpectPrefix(const std::vector<float>& out, const std::vector<float>& expected) {
  ASSERT_LE(expected.size(), out.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << "sample " << i;
  if (expected.size() < out.size()) {
    EXPECT_EQ(out[expected.size()], kUntouched) << "written past the count";
  }
}

struct HandCase {
  const char* name;
  int32_t first_sample;
  std::vector<CodedWord> words;  // from frame 0 word 3 on
  int32_t count;
  std::vector<float> expected;
};

TEST(Steim2Test, ThePortableBuildIsAlwaysThereAndLast) {
  const std::vector<Steim2Build> builds = RunnableSteim2Builds();
  ASSERT_FALSE(builds.empty());
  EXPECT_STREQ(builds.back().name, "portable");
}

TEST(Steim2Test, HandBuiltFrames) {
  const HandCase cases[] = {
      {"first difference cancelled", 100, {Word8(5, 1, -2, 3)}, 4, {100, 101, 99, 102}},
      {"30-bit all ones is -1", 50, {Word30(7), Word30(-1)}, 2, {50, 49}},
      {"4-bit 1000 is -8",
       20,
       {Word30(0), Word4({-8, 1, 2, 3, 4, 5, 6})},
       8,
       {20, 12, 13, 15, 18, 22, 27, 33}},
      {"every width",
       0,
       {Word8(9, -128, 127, 1), Word30(-100000), Word15(-16384, 16383), Word10(-512, 511, 3),
        Word6({-32, 31, 0, 1, -1}), Word5({-16, 15, 2, -2, 0, 1}), Word4({7, -8, 7, -8, 1, 1, 1})},
       28,
       {0,       -128,    -1,      0,      -100000, -116384, -100001, -100513, -100002, -99999,
        -100031, -100000, -100000, -99999, -100000, -100016, -100001, -99999,  -100001, -100001,
        -100000, -99993,  -100001, -99994, -100002, -100001, -100000, -99999}},
      {"header beyond the differences: only what the frames carry",
       5,
       {Word8(0, 1, 1, 1), Word10(1, 1, 1)},
       10,
       {5, 6, 7, 8, 9, 10, 11}},
      {"passed-over sub-codes leave the value",
       1,
       {Word8(3, 1, 1, 1), {kCodeWide, 0x3FFFFFFFu}, {kCodeNarrow, 0xFFFFFFFFu}, Word8(1, 1, 1, 1)},
       8,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      // As libmseed decodes such frames: the first difference found is the
      // one that refers to the previous record.
      {"no difference in word 3: the first one later is cancelled",
       100,
       {{kCodeNone, 0x12345678u}, Word8(5, 1, -2, 3)},
       4,
       {100, 101, 99, 102}},
      {"sub-code 0 in word 3: the first one later is cancelled",
       100,
       {{kCodeWide, 0x0000FFFFu}, Word8(5, 1, -2, 3)},
       4,
       {100, 101, 99, 102}},
      {"2^24 + 1 becomes 2^24",
       16777217,
       {Word8(0, 1, 1, 1)},
       4,
       {16777216.0f, 16777218.0f, 16777220.0f, 16777220.0f}},
      {"sums beyond 32 bits stay exact",
       2147483647,
       {Word30(0), Word30((1 << 29) - 1), Word30((1 << 29) - 1)},
       3,
       {2147483648.0f, 2684354560.0f, 3221225472.0f}},
      {"zero samples writes nothing", 7, {Word8(1, 1, 1, 1)}, 0, {}},
      {"negative count writes nothing", 7, {Word8(1, 1, 1, 1)}, -3, {}},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames;
    frames.FirstSample(c.first_sample);
    int index = kFirstDifferenceWord;
    for (const CodedWord& w : c.words) frames.Set(0, index++, w);
    ExpectPrefix(Decode(frames.data(), c.count), c.expected);
  }
}

TEST(Steim2Test, MinusEightDespiteUnusedBits) {
  // Bits 29..28 of a 4-bit word carry nothing; set them and nothing changes.
  Frames frames;
  frames.FirstSample(0)
      .Set(0, 3, Word30(0))
      .Set(0, 4, {kCodeNarrow, PackWord(2, 4, 4, {-8}) | (3u << 28)});
  ExpectPrefix(Decode(frames.data(), 2), {0, -8});
}

TEST(Steim2Test, AllSevenFramesFeedTheCountAndSurplusIsDropped) {
  // Every data word holds seven 4-bit differences of +1, so the frames carry
  // 721 differences after X0 and Xn; the last frame's words count too.
  Frames frames;
  frames.FirstSample(1000);
  for (int f = 0; f < kSteim2FrameCount; ++f) {
    for (int k = (f == 0 ? 3 : 1); k < kSteim2WordsPerFrame; ++k)
      frames.Set(f, k, Word4({1, 1, 1, 1, 1, 1, 1}));
  }
  const int32_t held = 103 * 7;
  const std::vector<float> all = Decode(frames.data(), held);
  EXPECT_EQ(all[0], 1000.0f);
  EXPECT_EQ(all[held - 1], 1000.0f + held - 1);
  EXPECT_EQ(all[held], kUntouched);

  std::vector<float> expected(700);
  for (int i = 0; i < 700; ++i) expected[i] = 1000.0f + i;
  ExpectPrefix(Decode(frames.data(), 700), expected);

  // A count beyond what the frames carry gets what they carry, no more.
  int32_t decoded = 0;
  const std::vector<float> beyond = Decode(frames.data(), kMaxBlockSamples, kMaxBlockSamples, {}, &decoded);
  EXPECT_EQ(decoded, held);
  ExpectPrefix(beyond, std::vector<float>(all.begin(), all.begin() + held));
}

TEST(Steim2Test, SevenHundredThirtyFiveDifferencesHeaderSevenHundred) {
  // Words 1 and 2 of frame 0 coded as data too: every one of the 105 data
  // words yields seven differences.
  Frames frames;
  for (int f = 0; f < kSteim2FrameCount; ++f) {
    for (int k = 1; k < kSteim2WordsPerFrame; ++k)
      frames.Set(f, k, Word4({1, 2, 3, -1, -2, -3, 0}));
  }
  const std::vector<float> out = Decode(frames.data(), 700);
  ExpectPrefix(out, ReferenceDecode(frames.data(), 700));
  constexpr int kSevenFramesDifferences = kSteim2FrameCount * (kSteim2WordsPerFrame - 1) * 7;
  EXPECT_EQ(ReferenceDecode(frames.data(), kMaxBlockSamples)[kSevenFramesDifferences - 1],
            Decode(frames.data(), kMaxBlockSamples)[kSevenFramesDifferences - 1]);
}

TEST(Steim2Test, ArbitraryFramesMatchTheRules) {
  // Random control and data words, including codes on X0 and Xn and
  // passed-over sub-codes, against the plain rule-by-rule decoder.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    Frames frames;
    for (int i = 0; i < kSteim2DataSize; ++i)
      frames.mutable_data()[i] = static_cast<uint8_t>(rng());
    const int32_t count = static_cast<int32_t>(rng() % 800);
    SCOPED_TRACE(round);
    ExpectPrefix(Decode(frames.data(), count), ReferenceDecode(frames.data(), count));
  }
}

TEST(Steim2Test, LeavesTheRecordAsItWas) {
  Frames frames;
  frames.FirstSample(-5).Set(0, 3, Word8(1, 2, 3, 4)).Set(0, 4, Word10(1, 2, 3));
  const Frames before = frames;
  Decode(frames.data(), 6);
  EXPECT_EQ(0, std::memcmp(before.data(), frames.data(), kSteim2DataSize));
}

// A series whose differences need each Steim-2 width in turn: runs of
// differences just too wide for the next narrower format, around a base
// beyond 2^24 so float rounding shows.
std::vector<int32_t> EveryWidthSeries() {
  const std::pair<int, int> bands[] = {{0, 4}, {4, 5}, {5, 6}, {6, 8}, {8, 10}, {10, 15}, {15, 30}};
  std::mt19937 rng(7);
  std::vector<int32_t> series;
  constexpr int64_t kBase = (1 << 28) + 1;
  int64_t value = kBase;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [narrower, width] : bands) {
      const int64_t low = narrower == 0 ? 0 : (int64_t{1} << (narrower - 1));
      const int64_t high = (int64_t{1} << (width - 1)) - 1;
      std::uniform_int_distribution<int64_t> magnitude(low, high);
      for (int i = 0; i < 400; ++i) {
        // Steps toward the base keep the series within 32 bits.
        const int64_t d = magnitude(rng);
        value += value > kBase ? -d : d;
        series.push_back(static_cast<int32_t>(value));
      }
    }
  }
  return series;
}

// (code, sub-code) of every data word in a record's frames.
std::set<std::pair<int, int>> FormatsUsed(const testkit::MiniSeedRecord& record) {
  std::set<std::pair<int, int>> used;
  const uint8_t* frames = record.data() + 64;
  for (int f = 0; f < kSteim2FrameCount; ++f) {
    const uint32_t control = Frames::GetWord(frames + f * kSteim2FrameSize);
    for (int k = 1; k < kSteim2WordsPerFrame; ++k) {
      const int code = static_cast<int>((control >> (30 - 2 * k)) & 3);
      const int sub =
          static_cast<int>(Frames::GetWord(frames + f * kSteim2FrameSize + 4 * k) >> 30);
      if (code == kCodeWide || code == kCodeNarrow) used.insert({code, sub});
      if (code == kCodeBytes) used.insert({code, 0});
    }
  }
  return used;
}

TEST(Steim2Test, MatchesLibmseedOnRecordsOfEveryWidth) {
  TESTKIT_NEEDS_LIBMSEED();
  const std::vector<int32_t> series = EveryWidthSeries();
  const auto records = testkit::PackSteim2Records("XX", "ANMO", "", "BHZ", 1.0e9, 20.0, series);
  ASSERT_GT(records.size(), 5u);

  std::set<std::pair<int, int>> used;
  size_t total = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(r);
    const std::vector<int32_t> expected = testkit::UnpackSamples(records[r]);
    ASSERT_FALSE(expected.empty());
    const uint16_t data_offset = static_cast<uint16_t>((records[r][44] << 8) | records[r][45]);
    ASSERT_EQ(data_offset, 64);
    const std::vector<float> out =
        Decode(records[r].data() + data_offset, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(out[i], static_cast<float>(expected[i])) << "sample " << i;
    }
    EXPECT_EQ(out[expected.size()], kUntouched);
    total += expected.size();
    const auto formats = FormatsUsed(records[r]);
    used.insert(formats.begin(), formats.end());
  }
  EXPECT_EQ(total, series.size());
  const std::set<std::pair<int, int>> every_width = {
      {kCodeBytes, 0},  {kCodeWide, 1},   {kCodeWide, 2},  {kCodeWide, 3},
      {kCodeNarrow, 0}, {kCodeNarrow, 1}, {kCodeNarrow, 2}};
  EXPECT_EQ(used, every_width);
}

// Records as libmseed lays them out: the number of frames follows from the
// record length and the beginning of data, and the words are in the
// record's byte order. Each record's frames are copied to a buffer of
// exactly their size, so a read past them shows under AddressSanitizer.
TEST(Steim2Test, FramesOfEveryLayoutMatchLibmseed) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* name;
    testkit::RecordLayout layout;
    double rate;
    int frames;
  };
  const Case cases[] = {
      {"512 bytes, data at 64", {}, 100.0, 7},
      {"blockettes 100 and 1001, data at 128", {512, false, true}, 20.0, 6},
      {"little-endian", {512, true, false}, 2.5, 7},
      {"little-endian with 100 and 1001", {512, true, true}, 1.0, 6},
      {"4096 bytes", {4096, false, false}, 100.0, 63},
      {"4096 bytes little-endian", {4096, true, false}, 0.1, 63},
  };
  const std::vector<int32_t> series = EveryWidthSeries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = testkit::PackRecords("XX", "ANMO", "", "BHZ", 1.0e9, c.rate, series, c.layout);
    ASSERT_GT(records.size(), 1u);
    size_t total = 0;
    for (const std::string& record : records) {
      const testkit::UnpackedRecord expected = testkit::Unpack(record);
      ASSERT_TRUE(expected.ok);
      const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
      const int data_offset = c.layout.little_endian ? bytes[44] | (bytes[45] << 8) : (bytes[44] << 8) | bytes[45];
      const int frames = (static_cast<int>(record.size()) - data_offset) / kSteim2FrameSize;
      ASSERT_EQ(frames, c.frames);
      const std::vector<uint8_t> exact(bytes + data_offset, bytes + record.size());
      const ByteOrder order = c.layout.little_endian ? ByteOrder::kLittleEndian : ByteOrder::kBigEndian;
      const auto count = static_cast<int32_t>(expected.samples.size());
      int32_t decoded = 0;
      const std::vector<float> out = Decode(exact.data(), count, kMaxBlockSamples, {frames, order}, &decoded);
      ASSERT_EQ(decoded, count);
      for (int32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], static_cast<float>(expected.samples[i])) << "sample " << i;
      EXPECT_EQ(out[count], kUntouched);
      EXPECT_EQ(Steim2LastSample(exact.data(), order), expected.samples.back());
      total += expected.samples.size();
    }
    EXPECT_EQ(total, series.size());
  }
}

// The decoder takes only the frames it is given: a record of six frames
// whose header claims the samples of seven gets six frames' worth.
TEST(Steim2Test, FramesPastTheCountAreNotRead) {
  Frames frames;
  frames.FirstSample(0);
  for (int f = 0; f < kSteim2FrameCount; ++f) {
    for (int k = (f == 0 ? 3 : 1); k < kSteim2WordsPerFrame; ++k) frames.Set(f, k, Word4({1, 1, 1, 1, 1, 1, 1}));
  }
  const int32_t six_frames = (13 + 5 * 15) * 7;
  int32_t decoded = 0;
  const std::vector<float> out = Decode(frames.data(), 103 * 7, kMaxBlockSamples, {6, ByteOrder::kBigEndian}, &decoded);
  EXPECT_EQ(decoded, six_frames);
  EXPECT_EQ(out[six_frames - 1], static_cast<float>(six_frames - 1));
  EXPECT_EQ(out[six_frames], kUntouched);
  EXPECT_EQ(Decode(frames.data(), 10, kMaxBlockSamples, {0, ByteOrder::kBigEndian}, &decoded)[0], kUntouched);
  EXPECT_EQ(decoded, 0);
}

}  // namespace
