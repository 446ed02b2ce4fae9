// miniSEED 2 records of every decoded encoding, packed by libmseed in both
// byte orders, decode to what libmseed itself reads from them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "testing/testkit/mseed_records.h"

namespace {

// The start is half a second past a whole second, so the fraction of the start time is not zero.
constexpr double kStart = 1166091330.5;
// Samples per second; the decoded interval must equal one over the rate libmseed reads.
constexpr double kRate = 40.0;

// A walk that reaches past 2^24 (where floats round) for the wide
// encodings, and stays within 16 bits for int16.
std::vector<int32_t> Walk(int n, bool narrow) {
  std::vector<int32_t> samples;
  // The wide walk begins 216 below 2^24 (16777216), so its first step already carries it past the
  // point where floats stop holding every integer.
  int64_t value = narrow ? -30000 : 16777000;
  for (int i = 0; i < n; ++i) {
    // Each step is (i * 7919) % 601 - 300, from -300 to 300. In the wide walk every fiftieth
    // sample, the first included, also adds 40000: at i = 0 the value becomes 16777000 - 300 +
    // 40000 = 16816700.
    value += (i * 7919) % 601 - 300 + (i % 50 == 0 && !narrow ? 40000 : 0);
    // The narrow walk is clamped to the int16 range so every value can be encoded.
    if (narrow) value = std::max<int64_t>(-32768, std::min<int64_t>(32767, value));
    samples.push_back(static_cast<int32_t>(value));
  }
  return samples;
}

const uint8_t* Bytes(const std::string& record) { return reinterpret_cast<const uint8_t*>(record.data()); }

TEST(EncodingsTest, LibmseedRecordsOfEveryEncodingAndByteOrder) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* name;
    uint8_t encoding;
  } encodings[] = {{"Steim-1", kSteim1Encoding}, {"Steim-2", kSteim2Encoding}, {"int16", kInt16Encoding},
                   {"int32", kInt32Encoding},    {"float32", kFloat32Encoding}, {"float64", kFloat64Encoding}};
  // Six encodings, two byte orders and two record lengths give 24 packings of the same series.
  for (const auto& e : encodings) {
    for (const bool little : {false, true}) {
      for (const int length : {512, 4096}) {
        SCOPED_TRACE(std::string(e.name) + (little ? " little-endian " : " big-endian ") + std::to_string(length));
        testkit::RecordLayout layout;
        layout.encoding = e.encoding;
        layout.little_endian = little;
        layout.record_length = length;
        // 3000 samples fill several records, so the records are checked in sequence against the
        // one series.
        const std::vector<int32_t> series = Walk(3000, e.encoding == kInt16Encoding);
        const auto records = testkit::PackRecords("XX", "ABC", "00", "BHZ", kStart, kRate, series, layout);
        ASSERT_FALSE(records.empty());
        size_t total = 0;
        // One block is reused for every record, and each decode overwrites its count and samples.
        auto block = std::make_unique<DataBlock>();
        for (const std::string& record : records) {
          // libmseed's own unpacking of the record is the reference.
          const testkit::UnpackedRecord truth = testkit::Unpack(record);
          ASSERT_TRUE(truth.ok);
          std::vector<float> expected;
          for (int32_t v : truth.samples) expected.push_back(static_cast<float>(v));
          // Whichever of the two lists libmseed fills, its values become floats, since that is how
          // the decoder stores samples.
          for (double v : truth.float_samples) expected.push_back(static_cast<float>(v));
          std::vector<uint8_t> bytes(record.begin(), record.end());
          MiniSeedHeader header;
          ASSERT_TRUE(ReadMiniSeedHeader(bytes.data(), bytes.size(), header)) << static_cast<int>(header.problem);
          EXPECT_EQ(header.encoding, e.encoding);
          ASSERT_EQ(DecodeMiniSeedRecord(bytes.data(), header, *block), DecodeResult::kDecoded);
          EXPECT_EQ(header.start_us, truth.start_us);
          // Exact equality: the interval must be the very double 1/rate.
          EXPECT_EQ(block->sample_interval, 1.0 / truth.sample_rate);
          ASSERT_EQ(block->sample_count, static_cast<int32_t>(expected.size()));
          // The comparison is on bytes, so values that compare equal as floats but differ in bits,
          // such as -0 and 0, would still fail.
          EXPECT_EQ(std::memcmp(block->float_samples, expected.data(), expected.size() * sizeof(float)), 0);
          // Each sample must also match the packed series at its running position after float
          // rounding, which catches a record that lost or repeated samples.
          for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(block->float_samples[i], static_cast<float>(series[total + i])) << total + i;
          total += expected.size();
        }
        EXPECT_EQ(total, series.size());
      }
    }
  }
}

// float64 values beyond the float range become the largest float of their
// sign, and the record says so; infinities stay infinities.
TEST(EncodingsTest, Float64BeyondTheFloatRange) {
  TESTKIT_NEEDS_LIBMSEED();
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    testkit::RecordLayout layout;
    layout.encoding = kFloat64Encoding;
    layout.little_endian = little;
    // Only the first record of a 40-sample float64 packing is tampered with.
    std::string record = testkit::PackRecords("XX", "ABC", "00", "BHZ", kStart, kRate, Walk(40, false), layout).front();
    MiniSeedHeader header;
    ASSERT_TRUE(ReadMiniSeedHeader(Bytes(record), record.size(), header));
    // 1e300, -1e300 and 3.5e38 lie beyond the largest float (about 3.4e38); infinity and 2.5 are
    // representable.
    const double values[] = {1e300, -1e300, std::numeric_limits<double>::infinity(), 3.5e38, 2.5};
    for (size_t i = 0; i < std::size(values); ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, &values[i], sizeof bits);
      for (int b = 0; b < 8; ++b) {
        // The double's bits are written in the data's byte order: big-endian puts the top byte
        // (shift 56) first, and little-endian puts the lowest (shift 0) first.
        const int shift = little ? 8 * b : 56 - 8 * b;
        record[header.data_offset + 8 * i + static_cast<size_t>(b)] = static_cast<char>((bits >> shift) & 0xFF);
      }
    }
    auto block = std::make_unique<DataBlock>();
    // The record is still decoded; the result only reports the clamping.
    ASSERT_EQ(DecodeMiniSeedRecord(Bytes(record), header, *block), DecodeResult::kOutOfRange);
    constexpr float kLargest = std::numeric_limits<float>::max();
    EXPECT_EQ(block->float_samples[0], kLargest);
    EXPECT_EQ(block->float_samples[1], -kLargest);
    EXPECT_EQ(block->float_samples[2], std::numeric_limits<float>::infinity());
    EXPECT_EQ(block->float_samples[3], kLargest);
    EXPECT_EQ(block->float_samples[4], 2.5f);
    // The five rewritten values are among the 40 samples, and the count stays as the header gave
    // it.
    EXPECT_EQ(block->sample_count, 40);
  }
}

// Blockette 1000 at byte 48 of libmseed's records: its encoding byte.
TEST(EncodingsTest, OtherEncodingsAndShortDataAreRefused) {
  TESTKIT_NEEDS_LIBMSEED();
  // Byte 52 is the blockette's start plus the encoding field's offset of 4.
  constexpr size_t kEncodingByte = 48 + kDataOnlyEncoding;
  testkit::RecordLayout layout;
  layout.encoding = kInt32Encoding;
  const std::string packed = testkit::PackRecords("XX", "ABC", "00", "BHZ", kStart, kRate, Walk(200, false), layout).front();
  MiniSeedHeader packed_header;
  ASSERT_TRUE(ReadMiniSeedHeader(Bytes(packed), packed.size(), packed_header));
  const size_t data_bytes = packed.size() - packed_header.data_offset;
  // fitting(width, more) is the sample count that just fills the data bytes at `width` bytes each,
  // plus `more`. With 448 data bytes, fitting(4, 0) is 112 and fitting(4, 1) is 113.
  const auto fitting = [&](size_t width, size_t more) { return static_cast<uint16_t>(data_bytes / width + more); };
  struct Case {
    const char* name;
    uint8_t encoding;
    uint16_t sample_count;  // 0: as packed
    RecordProblem problem;
  } cases[] = {
      {"int32 as packed", kInt32Encoding, 0, RecordProblem::kNone},
      {"text", 0, 0, RecordProblem::kUnknownEncoding},
      {"int24", 2, 0, RecordProblem::kUnknownEncoding},
      {"GEOSCOPE", 13, 0, RecordProblem::kUnknownEncoding},
      {"every int32 the data hold", kInt32Encoding, fitting(4, 0), RecordProblem::kNone},
      {"one int32 more than the data hold", kInt32Encoding, fitting(4, 1), RecordProblem::kDataOutside},
      {"one float64 more", kFloat64Encoding, fitting(8, 1), RecordProblem::kDataOutside},
      {"int16 fit where int32 would not", kInt16Encoding, fitting(2, 0), RecordProblem::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an untouched copy of the packed record.
    std::string record = packed;
    record[kEncodingByte] = static_cast<char>(c.encoding);
    if (c.sample_count != 0) {
      // The count is stored high byte first.
      record[kSampleCountOffset] = static_cast<char>(c.sample_count >> 8);
      record[kSampleCountOffset + 1] = static_cast<char>(c.sample_count & 0xFF);
    }
    std::vector<uint8_t> bytes(record.begin(), record.end());
    MiniSeedHeader header;
    // A header is accepted exactly when the case expects no problem. The problem is set either
    // way, and it is kNone on acceptance.
    EXPECT_EQ(ReadMiniSeedHeader(bytes.data(), bytes.size(), header), c.problem == RecordProblem::kNone);
    EXPECT_EQ(header.problem, c.problem);
  }
}

}  // namespace
