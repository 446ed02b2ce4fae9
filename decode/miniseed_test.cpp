/*
 * Tests ReadMiniSeedHeader and DecodeMiniSeedRecord on version 2 records packed through testkit
 * with libmseed. A long Steim2 series is decoded back sample for sample across its records, a
 * table of single-field patches is expected to be accepted or refused, and codes are cut at their
 * first blank. Each test first calls TESTKIT_NEEDS_LIBMSEED. Patched header fields are written
 * big-endian, one or two bytes wide.
 */
#include "decode/miniseed.h"
#include "decode/time_conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/data_block.h"
#include "decode/steim2.h"
#include "testing/testkit/mseed_records.h"

namespace {

// 2006-12-14 10:15:30.5 UTC
constexpr double kStart = 1166091330.5;
// Factor 20 with multiplier 1 in the packed records, as the rate cases below rely on.
constexpr double kRate = 20.0;

// Values from -48 to 48, since (i*41) % 97 runs 0 to 96; e.g. i = 1 gives -7 and i = 2 gives 34.
// 41 and 97 share no factor, so the pattern repeats only every 97 samples.
std::vector<int32_t> Ramp(int n) {
  std::vector<int32_t> samples;
  for (int i = 0; i < n; ++i) samples.push_back((i * 41) % 97 - 48);
  return samples;
}

// High byte first; e.g. 0x8000 becomes 0x80 then 0x00, read back as -32768 by a signed field.
void PutBigEndian16(uint8_t* record, size_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value >> 8);
  record[offset + 1] = static_cast<uint8_t>(value);
}

TEST(MiniSeedHeaderTest, ReadsAndDecodesLibmseedRecords) {
  TESTKIT_NEEDS_LIBMSEED();
  const std::vector<int32_t> series = Ramp(1500);
  // 1500 samples at 20 sps, enough to span more than two records.
  const auto records = testkit::PackSteim2Records("IU", "KONO", "10", "LHZ", kStart, kRate, series);
  ASSERT_GT(records.size(), 2u);
  size_t first = 0;
  for (const auto& record : records) {
    // Exactly the record on the heap, so a read past it is caught.
    std::vector<uint8_t> bytes(record.size());
    std::memcpy(bytes.data(), record.data(), record.size());
    MiniSeedHeader header;
    ASSERT_TRUE(ReadMiniSeedHeader(bytes.data(), bytes.size(), header));
    EXPECT_EQ(header.station, "KONO");
    EXPECT_EQ(header.location, "10");
    EXPECT_EQ(header.channel, "LHZ");
    EXPECT_EQ(header.rate_factor, kRate);
    const std::vector<int32_t> expected = testkit::UnpackSamples(record);
    ASSERT_EQ(header.sample_count, expected.size());

    auto block = std::make_unique<DataBlock>();
    DecodeMiniSeedRecord(bytes.data(), header, *block);
    EXPECT_STREQ(block->station, "KONO");
    EXPECT_STREQ(block->channel, "LHZ");
    EXPECT_EQ(block->location, "10");
    EXPECT_EQ(block->sample_interval, 1.0 / kRate);
    // Each record starts after the samples of the records before it: e.g. after 400 samples,
    // kStart + 20 s, within 1e-4 s.
    EXPECT_NEAR(block->start_time, kStart + first / kRate, 1e-4);
    ASSERT_EQ(block->sample_count, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(block->float_samples[i], static_cast<float>(expected[i])) << i;
    }
    first += expected.size();
  }
  // The records together return every sample packed.
  EXPECT_EQ(first, series.size());
}

// Rates must lie within 1e-5 to 1e5 sps: factor -32768 divides to about 3.05e-5, 20 × 32767 =
// 655340 is too fast, 20 × 5000 = 100000 is at the bound, and multiplier 0x8000 divides 20 by
// 32768. Years 1900 to 2500, days 1 to 366, hours to 23 and seconds to 60 are accepted.
TEST(MiniSeedHeaderTest, RejectsWhatCannotBeDecoded) {
  TESTKIT_NEEDS_LIBMSEED();
  constexpr size_t kWhole = kMiniSeedRecordSize;
  struct Case {
    const char* name;
    size_t offset;  // field to patch, 0 for none
    uint16_t value;
    size_t length;  // bytes received
    bool accepted;
    size_t width = 2;  // bytes of the field: 2 (big-endian) or 1
  } cases[] = {
      {"the record as packed", 0, 0, kWhole, true},
      {"zero samples", kSampleCountOffset, 0, kWhole, false},
      {"most samples a block holds", kSampleCountOffset, kMaxBlockSamples, kWhole, true},
      {"more samples than a block holds", kSampleCountOffset, kMaxBlockSamples + 1, kWhole, false},
      {"factor 0", kRateFactorOffset, 0, kWhole, false},
      // A negative factor divides: ten seconds a sample.
      {"negative factor", kRateFactorOffset, static_cast<uint16_t>(-10), kWhole, true},
      {"multiplier 0", kRateMultiplierOffset, 0, kWhole, false},
      // Six whole frames lie between byte 65 and the record's end.
      {"data at byte 65", kDataOffsetOffset, 65, kWhole, true},
      {"less than a frame after the data begin", kDataOffsetOffset, 449, kWhole, false},
      {"data past the record", kDataOffsetOffset, 0xFFFF, kWhole, false},
      {"frames past the bytes received", 0, 0, kWhole - 1, false},
      {"only the fixed header", 0, 0, kMiniSeedFixedHeaderSize, false},
      {"less than the fixed header", 0, 0, kMiniSeedFixedHeaderSize - 1, false},
      {"data inside the fixed header", kDataOffsetOffset, 48, kWhole, true},
      // The start time's fields, each in its range (a leap second included).
      {"year 1900", kBtimeOffset, 1900, kWhole, true},
      {"year 2500", kBtimeOffset, 2500, kWhole, true},
      {"year 0", kBtimeOffset, 0, kWhole, false},
      {"year 1899", kBtimeOffset, 1899, kWhole, false},
      {"year 2501", kBtimeOffset, 2501, kWhole, false},
      {"year 9999", kBtimeOffset, 9999, kWhole, false},
      {"day 366", kBtimeOffset + 2, 366, kWhole, true},
      {"day 0", kBtimeOffset + 2, 0, kWhole, false},
      {"day 400", kBtimeOffset + 2, 400, kWhole, false},
      {"hour 23", kBtimeOffset + 4, 23, kWhole, true, 1},
      {"hour 24", kBtimeOffset + 4, 24, kWhole, false, 1},
      {"hour 99", kBtimeOffset + 4, 99, kWhole, false, 1},
      {"minute 60", kBtimeOffset + 5, 60, kWhole, false, 1},
      {"second 60", kBtimeOffset + 6, 60, kWhole, true, 1},
      {"second 61", kBtimeOffset + 6, 61, kWhole, false, 1},
      // Rates from factor and multiplier (the packed record: factor 20,
      // multiplier 1), within 1e-5 to 1e5 samples per second.
      {"factor 32767", kRateFactorOffset, 32767, kWhole, true},
      {"factor -32768 x multiplier 1: 3.05e-5 sps", kRateFactorOffset, 0x8000, kWhole, true},
      {"20 x 32767: 655340 sps", kRateMultiplierOffset, 32767, kWhole, false},
      {"20 x 5000 = 100000 sps", kRateMultiplierOffset, 5000, kWhole, true},
      {"20 / 32768: 6.1e-4 sps", kRateMultiplierOffset, 0x8000, kWhole, true},
  };
  const auto records = testkit::PackSteim2Records("IU", "ANMO", "", "BHZ", kStart, kRate, Ramp(200));
  ASSERT_FALSE(records.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy of the first packed record.
    testkit::MiniSeedRecord record = records.front();
    if (c.offset != 0 && c.width == 2) PutBigEndian16(record.data(), c.offset, c.value);
    if (c.offset != 0 && c.width == 1) record.data()[c.offset] = static_cast<uint8_t>(c.value);
    // Only c.length bytes are copied, so the cases that shorten the record see exactly that many
    // bytes.
    std::vector<uint8_t> bytes(c.length);
    std::memcpy(bytes.data(), record.data(), c.length);
    MiniSeedHeader header;
    EXPECT_EQ(ReadMiniSeedHeader(bytes.data(), bytes.size(), header), c.accepted);
  }
  MiniSeedHeader header;
  // A null record of length 0 must be refused.
  EXPECT_FALSE(ReadMiniSeedHeader(nullptr, 0, header));
}

TEST(MiniSeedHeaderTest, CodesEndAtTheirFirstBlank) {
  TESTKIT_NEEDS_LIBMSEED();
  testkit::MiniSeedRecord record =
      testkit::PackSteim2Records("IU", "ANMO", "", "BHZ", kStart, kRate, Ramp(10)).front();
  // "AB XY" keeps only "AB"; the text after the blank is dropped.
  std::memcpy(record.data() + kStationOffset, "AB XY", kStationWidth);
  // A leading blank ends the location at once, so it reads as empty.
  std::memcpy(record.data() + kLocationOffset, " 1", kLocationWidth);
  std::memcpy(record.data() + kChannelOffset, "BH ", kChannelWidth);
  MiniSeedHeader header;
  ASSERT_TRUE(ReadMiniSeedHeader(record.data(), record.size(), header));
  EXPECT_EQ(header.station, "AB");
  EXPECT_EQ(header.location, "");
  EXPECT_EQ(header.channel, "BH");
}

}  // namespace
