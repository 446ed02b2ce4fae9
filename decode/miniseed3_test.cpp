// miniSEED 3 records against the vectors libmseed 3 packed, whose true
// samples lie beside them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "decode/crc32c.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "decode/miniseed3.h"
#include "testing/testkit/mseed3_vectors.h"

namespace {

// Views a string's bytes as the uint8_t pointer the readers take.
const uint8_t* Bytes(const std::string& record) { return reinterpret_cast<const uint8_t*>(record.data()); }

// Writes the low `width` bytes of value, least significant first; the field must already lie
// within the record.
void PutLittleEndian(std::string& record, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) record[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// What a vector decodes to: its records joined into contiguous stretches,
// as a stream buffer joins blocks.
std::vector<testkit::VectorSegment> DecodeVector(const std::string& file) {
  std::vector<testkit::VectorSegment> segments;
  auto block = std::make_unique<DataBlock>();
  // One block is reused for every record; each decode overwrites it.
  for (const std::string& record : testkit::VectorRecords(file)) {
    // Exactly the record on the heap, so that a read past it is caught.
    std::vector<uint8_t> bytes(record.begin(), record.end());
    MiniSeedHeader header;
    EXPECT_TRUE(ReadMiniSeedHeader(bytes.data(), bytes.size(), header)) << static_cast<int>(header.problem);
    // The declared length must equal the record's byte count, i.e. the vector files hold records
    // with no padding between them.
    EXPECT_EQ(header.record_length, bytes.size());
    if (DecodeMiniSeedRecord(bytes.data(), header, *block) != DecodeResult::kDecoded) {
      ADD_FAILURE() << "a record not decoded whole";
      continue;
    }
    // The same underscore-joined codes the side files use, built from the header's network and the
    // block's codes.
    const std::string stream = std::string(header.network) + "_" + std::string(block->station) + "_" +
                               block->location + "_" + block->channel;
    // The rate is taken from the decoded interval, so a stored period such as -10.0 gives exactly
    // 0.1.
    const double rate = 1.0 / block->sample_interval;
    // A record continues a segment when it has the same stream and starts where that segment ends:
    // e.g. 100 samples at 100 sps from 0 end at 1,000,000 µs.
    const bool continues = !segments.empty() && segments.back().stream == stream &&
                           segments.back().start_us + std::llround(segments.back().samples.size() * 1e6 / rate) ==
                               header.start_us;
    if (!continues) {
      // A new segment takes the header's rate, and the block's start in seconds must agree with
      // the header's start in microseconds.
      segments.push_back({stream, header.start_us, header.sample_rate, {}});
      EXPECT_EQ(std::llround(block->start_time * 1e6), header.start_us);
    }
    for (int32_t i = 0; i < block->sample_count; ++i) {
      const float sample = block->float_samples[i];
      // Every vector holds whole numbers that a float carries exactly.
      EXPECT_EQ(sample, std::nearbyint(sample));
      segments.back().samples.push_back(static_cast<int32_t>(sample));
    }
  }
  return segments;
}

// Each vector's decoded segments must match its side file in stream, start, rate and every sample.
TEST(MiniSeed3Test, EveryVectorDecodesToItsTrueSamples) {
  const char* stems[] = {"steim2_100sps", "steim1_20sps",  "int32_1sps", "float32_40sps",
                         "steim2_4096",   "steim2_gap",    "slow_0p1",   "v2_steim2_100sps"};
  for (const char* stem : stems) {
    SCOPED_TRACE(stem);
    const auto expected = testkit::VectorSegments(stem);
    ASSERT_FALSE(expected.empty()) << "vector side file missing";
    const auto decoded = DecodeVector(std::string(stem) + ".mseed");
    // Asserted, so that a count mismatch stops the loop below before it indexes past either
    // vector.
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
      EXPECT_EQ(decoded[s].stream, expected[s].stream);
      EXPECT_EQ(decoded[s].start_us, expected[s].start_us);
      EXPECT_DOUBLE_EQ(decoded[s].rate, expected[s].rate);
      ASSERT_EQ(decoded[s].samples.size(), expected[s].samples.size());
      EXPECT_TRUE(decoded[s].samples == expected[s].samples);
    }
  }
}

// 0.1 sps is stored as the period -10.0: the interval is that period, not
// the reciprocal of a rounded rate.
TEST(MiniSeed3Test, APeriodGivesItsIntervalExactly) {
  const auto records = testkit::VectorRecords("slow_0p1.mseed");
  ASSERT_FALSE(records.empty());
  MiniSeedHeader header;
  ASSERT_TRUE(ReadMiniSeedHeader(Bytes(records[0]), records[0].size(), header));
  // Exact equality holds because a negative rate field is negated, not inverted twice.
  EXPECT_EQ(header.sample_interval, 10.0);
  auto block = std::make_unique<DataBlock>();
  DecodeMiniSeedRecord(Bytes(records[0]), header, *block);
  EXPECT_EQ(block->sample_interval, 10.0);
  // The channel is built from the band, source and subsource parts of the identifier.
  EXPECT_STREQ(block->channel, "VHZ");
}

TEST(MiniSeed3Test, NanosecondsRoundToTheNearestMicrosecond) {
  const std::string packed = testkit::VectorRecords("steim2_100sps.mseed").front();
  MiniSeedHeader header;
  ASSERT_TRUE(ReadMiniSeedHeader(Bytes(packed), packed.size(), header));
  // The differences are measured from the record as packed, so the {0, 0} case holds only if that
  // record starts on a whole second.
  const int64_t whole_second = header.start_us;
  struct Case {
    uint32_t nanoseconds;
    int64_t microseconds;
  } cases[] = {{0, 0}, {499, 0}, {500, 1}, {1499, 1}, {123456789, 123457}, {999999999, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    std::string record = packed;
    PutLittleEndian(record, kMs3NanosecondOffset, c.nanoseconds, 4);
    // Refitting the CRC lets the changed record reach the timing code instead of being refused as
    // kBadCrc.
    testkit::RestoreCrc(record);
    ASSERT_TRUE(ReadMiniSeedHeader(Bytes(record), record.size(), header));
    EXPECT_EQ(header.start_us - whole_second, c.microseconds);
  }
}

// Each check is reached on its own: the record's CRC is made to fit again
// after the change, except where the CRC itself is the point.
TEST(MiniSeed3Test, RefusesWhatCannotBeDecoded) {
  const std::string packed = testkit::VectorRecords("steim2_100sps.mseed").front();
  const std::string int32_packed = testkit::VectorRecords("int32_1sps.mseed").front();
  struct Case {
    const char* name;
    const std::string* base;
    // The change functions are captureless lambdas, which convert to this plain function pointer.
    void (*change)(std::string&);
    bool restore_crc;
    size_t cut;  // bytes left off the end
    RecordProblem problem;
  } cases[] = {
      {"as packed", &packed, [](std::string&) {}, false, 0, RecordProblem::kNone},
      {"a data byte changed", &packed, [](std::string& r) { r[r.size() - 1] ^= 1; }, false, 0, RecordProblem::kBadCrc},
      {"the CRC changed", &packed, [](std::string& r) { r[kMs3CrcOffset] ^= 1; }, false, 0, RecordProblem::kBadCrc},
      {"one byte short", &packed, [](std::string&) {}, false, 1, RecordProblem::kCut},
      {"only the fixed header", &packed, [](std::string& r) { r.resize(kMiniSeed3FixedHeaderSize); }, false, 0,
       RecordProblem::kCut},
      {"less than the fixed header", &packed, [](std::string& r) { r.resize(kMiniSeed3FixedHeaderSize - 1); }, false,
       0, RecordProblem::kTooShort},
      {"zero samples", &packed, [](std::string& r) { PutLittleEndian(r, kMs3SampleCountOffset, 0, 4); }, true, 0,
       RecordProblem::kNoSamples},
      {"more samples than a block holds", &packed,
       [](std::string& r) { PutLittleEndian(r, kMs3SampleCountOffset, kMaxBlockSamples + 1, 4); }, true, 0,
       RecordProblem::kTooManySamples},
      {"nanoseconds of the last instant of the second", &packed,
       [](std::string& r) { PutLittleEndian(r, kMs3NanosecondOffset, 999999999, 4); }, true, 0, RecordProblem::kNone},
      // Whole seconds in the nanosecond field would archive the record late.
      {"nanoseconds of a whole second", &packed,
       [](std::string& r) { PutLittleEndian(r, kMs3NanosecondOffset, 1000000000, 4); }, true, 0,
       RecordProblem::kTimeOutOfRange},
      {"nanoseconds of 4 seconds", &packed,
       [](std::string& r) { PutLittleEndian(r, kMs3NanosecondOffset, 4000000000u, 4); }, true, 0,
       RecordProblem::kTimeOutOfRange},
      {"rate 0", &packed, [](std::string& r) { PutLittleEndian(r, kMs3RateOffset, 0, 8); }, true, 0,
       RecordProblem::kNoSampleRate},
      {"rate not a number", &packed,
       [](std::string& r) { PutLittleEndian(r, kMs3RateOffset, std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()), 8); },
       true, 0, RecordProblem::kNoSampleRate},
      {"text encoding", &packed, [](std::string& r) { r[kMs3EncodingOffset] = 0; }, true, 0,
       RecordProblem::kUnknownEncoding},
      {"longer than a server sends", &packed,
       [](std::string& r) {
         // With this data length the declared record passes kLongestRecordLength, and the bytes
         // are padded past the declared end so that the only thing to fail is the length limit.
         PutLittleEndian(r, kMs3DataLengthOffset, kLongestRecordLength, 4);
         r.resize(kLongestRecordLength + 100);
       },
       true, 0, RecordProblem::kTooLong},
      {"no whole frame", &packed,
       [](std::string& r) {
         // 63 bytes is less than one frame; the record is cut to exactly its new declared length,
         // so neither kCut nor the CRC can fail first.
         PutLittleEndian(r, kMs3DataLengthOffset, 63, 4);
         r.resize(kMiniSeed3FixedHeaderSize + static_cast<uint8_t>(r[kMs3IdentifierLengthOffset]) + 63);
       },
       true, 0, RecordProblem::kDataOutside},
      {"int32 samples past the data", &int32_packed,
       [](std::string& r) {
         // Only the low two bytes are read, which is enough for this vector's data length; the
         // count then asks for one int32 more than the data hold.
         const uint32_t data_length = static_cast<uint8_t>(r[kMs3DataLengthOffset]) |
                                      (static_cast<uint8_t>(r[kMs3DataLengthOffset + 1]) << 8);
         PutLittleEndian(r, kMs3SampleCountOffset, data_length / 4 + 1, 4);
       },
       true, 0, RecordProblem::kDataOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = *c.base;
    c.change(record);
    if (c.restore_crc) testkit::RestoreCrc(record);
    // Bytes are cut after the CRC is restored, so a shortened record keeps the CRC of its full
    // length.
    std::vector<uint8_t> bytes(record.begin(), record.end() - static_cast<long>(c.cut));
    MiniSeedHeader header;
    // The reader must return true exactly when no problem is expected.
    EXPECT_EQ(ReadMiniSeedHeader(bytes.data(), bytes.size(), header), c.problem == RecordProblem::kNone);
    EXPECT_EQ(header.problem, c.problem);
  }
}

// Cases for empty parts, over-long parts, a fifth-to-sixth part count of four or seven parts, a
// wrong prefix and the empty string; station is checked only when the split succeeds.
TEST(MiniSeed3Test, SourceIdentifiersAndTheirSeedForm) {
  struct Case {
    const char* identifier;
    bool split;
    bool seed;
    const char* station;
  } cases[] = {
      {"FDSN:XX_ABC_00_B_H_Z", true, true, "ABC"},
      {"FDSN:XX_ABCDE__B_H_Z", true, true, "ABCDE"},  // the blank location
      {"FDSN:XX2023_LONGSTA_00_H_H_ZZ", true, false, "LONGSTA"},
      {"FDSN:XX_ABC_00_B_H_ZZ", true, false, "ABC"},
      {"FDSN:XX_ABC_00_BH_H_Z", true, false, "ABC"},
      {"FDSN:XX_ABC_00__H_Z", true, false, "ABC"},
      {"FDSN:XX_ABCDEF_00_B_H_Z", true, false, "ABCDEF"},
      {"FDSN:XX_ABC_000_B_H_Z", true, false, "ABC"},
      {"FDSN:XXX_ABC_00_B_H_Z", true, false, "ABC"},
      {"FDSN:XX__00_B_H_Z", true, false, ""},
      {"FDSN:XX_ABC_00_BHZ", false, false, ""},
      {"FDSN:XX_ABC_00_B_H_Z_1", false, false, ""},
      {"XFDSN:XX_ABC_00_B_H_Z", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    SourceIdentifierParts parts;
    ASSERT_EQ(SplitSourceIdentifier(c.identifier, parts), c.split);
    // After a failed split the parts are not compared.
    if (!c.split) continue;
    EXPECT_EQ(HasSeedForm(parts), c.seed);
    EXPECT_EQ(parts.station, c.station);
  }
}

// The vector whose identifier has no SEED form: every record refused as
// such, with the station and network read so that a run can tell whether
// it was meant for it.
TEST(MiniSeed3Test, AnIdentifierWithoutSeedFormIsRefused) {
  const auto records = testkit::VectorRecords("longcodes.mseed");
  ASSERT_EQ(records.size(), 17u);
  for (const std::string& record : records) {
    MiniSeedHeader header;
    EXPECT_FALSE(ReadMiniSeedHeader(Bytes(record), record.size(), header));
    EXPECT_EQ(header.problem, RecordProblem::kNoSeedCodes);
    EXPECT_EQ(header.station, "LONGSTA");
    EXPECT_EQ(header.network, "XX2023");
    EXPECT_EQ(header.source_identifier, "FDSN:XX2023_LONGSTA_00_H_H_ZZ");
  }
}

// The declared length comes from the fixed header alone and must equal each record's full size.
TEST(MiniSeed3Test, DeclaredLengthIsTheSumOfTheParts) {
  for (const char* file : {"steim2_100sps.mseed", "steim2_4096.mseed", "float32_40sps.mseed"}) {
    SCOPED_TRACE(file);
    for (const std::string& record : testkit::VectorRecords(file)) {
      // Only the fixed header need be there.
      EXPECT_EQ(DeclaredRecordLength(Bytes(record), kMiniSeed3FixedHeaderSize), record.size());
    }
  }
}

TEST(Crc32cTest, KnownValuesAndPieces) {
  const std::string check = "123456789";
  // This is the standard CRC-32C check value for "123456789".
  EXPECT_EQ(Crc32c(0, Bytes(check), check.size()), 0xE3069283u);
  // Zero bytes with a null pointer leave the starting value 0 unchanged.
  EXPECT_EQ(Crc32c(0, nullptr, 0), 0u);
  // In pieces of every split, as the record check runs it.
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  const uint32_t whole = Crc32c(0, Bytes(text), text.size());
  // Splits run from 0 through the full size, so both empty-piece ends are covered.
  for (size_t split = 0; split <= text.size(); ++split) {
    EXPECT_EQ(Crc32c(Crc32c(0, Bytes(text), split), Bytes(text) + split, text.size() - split), whole) << split;
  }
}

}  // namespace
