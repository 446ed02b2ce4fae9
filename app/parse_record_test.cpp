#include "app/unit_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "decode/steim2.h"
#include "decode/time_conv.h"
#include "link/server_kind.h"
#include "link/server_link.h"
#include "testing/testkit/link_settings.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/decoding.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/mseed_records.h"

namespace {

// 2006-12-14 10:15:30.5 UTC
constexpr double kStart = 1166091330.5;
constexpr double kRate = 20.0;
// Sample rate multiplier (signed 16), which the parser leaves alone.
constexpr size_t kMultiplierOffset = 34;

void PutBigEndian16(uint8_t* record, size_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value >> 8);
  record[offset + 1] = static_cast<uint8_t>(value);
}

std::vector<int32_t> Ramp(int n) {
  std::vector<int32_t> samples;
  for (int i = 0; i < n; ++i) samples.push_back((i * 37) % 101 - 50);
  return samples;
}

// One record of `sta`/`loc`/`chan` from libmseed, with room to patch it.
testkit::MiniSeedRecord MakeRecord(const std::string& sta = "ANMO", const std::string& loc = "",
                                   const std::string& chan = "BHZ") {
  const auto records = testkit::PackSteim2Records("IU", sta, loc, chan, kStart, kRate, Ramp(300));
  return records.empty() ? testkit::MiniSeedRecord{} : records.front();
}

// The received unit: the record behind a SeedLink header for "seed", bare
// otherwise; exactly `length` bytes of heap so that any read past the unit
// is caught by the address sanitizer.
std::vector<uint8_t> MakeUnit(const testkit::MiniSeedRecord& record, bool seedlink,
                              size_t length = 0) {
  const size_t skip = seedlink ? kSeedLinkHeaderSize : 0;
  std::vector<uint8_t> unit(skip + record.size());
  if (seedlink) std::memcpy(unit.data(), "SL000001", kSeedLinkHeaderSize);
  std::memcpy(unit.data() + skip, record.data(), record.size());
  if (length != 0) unit.resize(length);
  return unit;
}

using testkit::Decoding;

// Station ANMO, channel BHZ with one "??" stream.
Decoding BhzConfig(const std::string& server_type = "liss") {
  return Decoding("ANMO", server_type, {{"BHZ", {"??"}}});
}

// A block already holding a previous record's values; a rejected record
// must leave them as they are.
std::unique_ptr<DataBlock> PreviousBlock() {
  auto block = std::make_unique<DataBlock>();
  std::strcpy(block->station, "OLD");
  std::strcpy(block->channel, "OLD");
  block->location = "old";
  block->sample_count = 3;
  block->sample_interval = 9.0;
  block->start_time = 42.0;
  block->float_samples[0] = 7.0f;
  return block;
}

void ExpectPrevious(const DataBlock& block) {
  EXPECT_STREQ(block.station, "OLD");
  EXPECT_STREQ(block.channel, "OLD");
  EXPECT_EQ(block.location, "old");
  EXPECT_EQ(block.sample_count, 3);
  EXPECT_EQ(block.sample_interval, 9.0);
  EXPECT_EQ(block.start_time, 42.0);
  EXPECT_EQ(block.float_samples[0], 7.0f);
}

bool Parse(const Decoding& config, const std::vector<uint8_t>& unit, DataBlock& block) {
  return config.ParseMiniSeedRecord(unit.data(), unit.size(), block);
}

// Parses `unit` into a block holding a previous record's values, expects
// acceptance or rejection, and on rejection that those values stayed.
std::unique_ptr<DataBlock> ParseExpecting(const Decoding& config,
                                          const std::vector<uint8_t>& unit, bool accepted) {
  auto block = PreviousBlock();
  EXPECT_EQ(Parse(config, unit, *block), accepted);
  if (!accepted) ExpectPrevious(*block);
  return block;
}

TEST(MiniSeedTest, FillsTheBlockFromLibmseedRecords) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* server_type;
    bool seedlink;
  } cases[] = {{"seed", true}, {"SeedLink", true}, {"liss", false}, {"LISS", false}};
  const std::vector<int32_t> series = Ramp(2000);
  const auto records = testkit::PackSteim2Records("IU", "ANMO", "", "BHZ", kStart, kRate, series);
  ASSERT_GT(records.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_type);
    const auto config = Decoding("ANMO", c.server_type, {{"bhz", {"??"}}});
    size_t first = 0;
    for (const auto& record : records) {
      const std::vector<uint8_t> unit = MakeUnit(record, c.seedlink);
      const std::vector<uint8_t> before = unit;
      auto block = PreviousBlock();
      ASSERT_TRUE(Parse(config, unit, *block));
      EXPECT_EQ(unit, before) << "the received unit was rewritten";
      EXPECT_STREQ(block->station, "ANMO");
      EXPECT_STREQ(block->channel, "BHZ");
      EXPECT_EQ(block->location, "");
      EXPECT_EQ(block->sample_interval, 1.0 / kRate);
      EXPECT_NEAR(block->start_time, kStart + first / kRate, 1e-4);
      const std::vector<int32_t> expected = testkit::UnpackSamples(record);
      ASSERT_EQ(block->sample_count, static_cast<int32_t>(expected.size()));
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(block->float_samples[i], static_cast<float>(expected[i])) << i;
      }
      first += expected.size();
    }
    EXPECT_EQ(first, series.size());
  }
}

// Records as libmseed writes them and as stations send them: every rate,
// blockettes 100 and 1001 before the data, little-endian headers and
// frames, codes padded with NUL bytes, frame 0 word 3 without a
// difference, a time correction not yet applied, 4096-byte records. Each
// block holds exactly libmseed's samples, from libmseed's start time to
// the microsecond.
TEST(MiniSeedTest, RecordsAsTheFieldWritesThem) {
  TESTKIT_NEEDS_LIBMSEED();
  enum Change { kNone, kNulPadding, kEmptyWord3, kTimeCorrection };
  struct Case {
    const char* name;
    double rate;
    testkit::RecordLayout layout;
    Change change;
    int samples;
  };
  const testkit::RecordLayout plain;
  const testkit::RecordLayout extra{512, false, true};
  const testkit::RecordLayout little{512, true, false};
  const testkit::RecordLayout little_extra{512, true, true};
  const testkit::RecordLayout longest{4096, false, false};
  const testkit::RecordLayout longest_little{4096, true, true};
  const Case cases[] = {
      {"0.1 sps", 0.1, plain, kNone, 900},
      {"1 sps", 1.0, extra, kNone, 900},
      {"2.5 sps", 2.5, little, kNone, 900},
      {"20 sps", 20.0, little_extra, kNone, 900},
      {"100 sps", 100.0, extra, kNone, 900},
      {"NUL padding", 20.0, plain, kNulPadding, 500},
      {"NUL padding, little-endian", 2.5, little_extra, kNulPadding, 500},
      {"word 3 empty", 100.0, plain, kEmptyWord3, 20},
      {"word 3 empty, little-endian with 100 and 1001", 1.0, little_extra, kEmptyWord3, 20},
      {"time correction not applied", 20.0, extra, kTimeCorrection, 500},
      {"time correction not applied, little-endian", 0.1, little, kTimeCorrection, 500},
      {"4096 bytes", 100.0, longest, kNone, 12000},
      {"4096 bytes little-endian with 100 and 1001", 20.0, longest_little, kNone, 12000},
  };
  // 123 microseconds past the second: blockette 1001 carries the 23.
  const double start = kStart + 0.000123;
  for (const bool seedlink : {false, true}) {
    for (const Case& c : cases) {
      // LISS units are 512 bytes.
      if (!seedlink && c.layout.record_length != 512) continue;
      SCOPED_TRACE(std::string(c.name) + (seedlink ? " seed" : " liss"));
      std::vector<int32_t> series;
      for (int i = 0; i < c.samples; ++i) series.push_back((i * 7919) % 2001 - 1000 + (i % 50 == 0 ? 300000 : 0));
      auto records = testkit::PackRecords("IU", "ANMO", "", "BHZ", start, c.rate, series, c.layout);
      ASSERT_FALSE(records.empty());
      const auto config = Decoding("ANMO", seedlink ? "seed" : "liss", {{"BHZ", {"??"}}});
      size_t total = 0;
      for (std::string& record : records) {
        if (c.change == kNulPadding) testkit::PadCodesWithNul(record);
        if (c.change == kEmptyWord3) {
          ASSERT_TRUE(testkit::EmptyFirstDifferenceWord(record));
        }
        if (c.change == kTimeCorrection) testkit::SetUnappliedTimeCorrection(record, 12345);
        const testkit::UnpackedRecord expected = testkit::Unpack(record);
        ASSERT_TRUE(expected.ok);
        std::vector<uint8_t> unit;
        if (seedlink) unit.assign({'S', 'L', '0', '0', '0', '0', '0', '1'});
        unit.insert(unit.end(), record.begin(), record.end());
        auto block = PreviousBlock();
        testing::internal::CaptureStdout();
        const bool parsed = Parse(config, unit, *block);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(parsed);
        EXPECT_STREQ(block->station, "ANMO");
        EXPECT_STREQ(block->channel, "BHZ");
        EXPECT_EQ(block->location, "");
        EXPECT_DOUBLE_EQ(block->sample_interval, 1.0 / c.rate);
        EXPECT_EQ(block->start_time, static_cast<double>(expected.start_us) / 1e6);
        ASSERT_EQ(block->sample_count, static_cast<int32_t>(expected.samples.size()));
        for (size_t i = 0; i < expected.samples.size(); ++i)
          ASSERT_EQ(block->float_samples[i], static_cast<float>(expected.samples[i])) << "sample " << i;
        total += expected.samples.size();
      }
      EXPECT_EQ(total, series.size());
    }
  }
}

// With a network configured, records of the station from any other network
// are not archived; without one, every network's are.
TEST(MiniSeedTest, NetworkSelection) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* configured;
    const char* record;
    bool accepted;
  } cases[] = {{"IU", "IU", true}, {"iu", "IU", true}, {"IU", "XX", false}, {"", "XX", true}, {"", "IU", true},
               {"IU", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " / " + c.record);
    const auto records = testkit::PackRecords(c.record, "ANMO", "", "BHZ", kStart, kRate, Ramp(100), {});
    ASSERT_FALSE(records.empty());
    auto config = BhzConfig();
    config.settings().network = c.configured;
    ParseExpecting(config, std::vector<uint8_t>(records[0].begin(), records[0].end()), c.accepted);
  }
}

// Without NETWORK= the first network received is the run's; records of
// the station from another network are refused, with one notice per other
// network naming both codes and the key.
TEST(MiniSeedTest, WithoutNetworkTheFirstReceivedIsTaken) {
  TESTKIT_NEEDS_LIBMSEED();
  auto unit = [](const char* network, const char* channel) {
    const auto records = testkit::PackRecords(network, "ANMO", "", channel, kStart, kRate, Ramp(100), {});
    return records.empty() ? std::vector<uint8_t>() : std::vector<uint8_t>(records[0].begin(), records[0].end());
  };
  const Decoding config("ANMO", "liss", {{"BHZ", {"??"}}, {"BHN", {"??"}}});
  struct Step {
    const char* network;
    const char* channel;
    bool accepted;
    const char* notice;  // printed by this step; empty: nothing
  } steps[] = {
      // A record of a stream the run does not take decides nothing.
      {"ZZ", "HHZ", false, ""},
      {"XX", "BHZ", true, ""},
      {"YY", "BHZ", false,
       "Records of ANMO of network YY are not archived: this run archives network XX, the first it received the "
       "station from (NETWORK= names the network)\n"},
      {"YY", "BHN", false, ""},
      {"xx", "BHN", true, ""},
      {"WW", "BHZ", false, "Records of ANMO of network WW are not archived: this run archives network XX"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.network) + "." + step.channel);
    const std::vector<uint8_t> bytes = unit(step.network, step.channel);
    ASSERT_FALSE(bytes.empty());
    testing::internal::CaptureStdout();
    const std::unique_ptr<DataBlock> block = ParseExpecting(config, bytes, step.accepted);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind(step.notice, 0), 0u) << printed;
    if (*step.notice == '\0') EXPECT_EQ(printed, "");
  }
}

TEST(MiniSeedTest, ChannelAndLocationMatching) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* name;
    std::vector<testkit::ChannelSetup> streams;
    const char* record_location;
    const char* record_channel;
    bool accepted;
  } cases[] = {
      {"?? takes the blank code, channel in any case", {{"bhz", {"??"}}}, "", "BHZ", true},
      {"00 and 01 do not take the blank code", {{"BHZ", {"00", "01"}}}, "", "BHZ", false},
      {"second buffer matches", {{"BHZ", {"00", "01"}}}, "01", "BHZ", true},
      {"location in any case", {{"BHZ", {"l1"}}}, "L1", "BHZ", true},
      {"?? does not take a real code", {{"BHZ", {"??"}}}, "00", "BHZ", false},
      {"other channel", {{"BHN", {"??", "00"}}}, "", "BHZ", false},
      {"a later channel of the same code", {{"BHZ", {"00"}}, {"bhz", {"??"}}}, "", "BHZ", true},
      {"channel field ends at its blank", {{"BH", {"??"}}}, "", "BH", true},
      {"no channels", {}, "", "BHZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto block = ParseExpecting(
        Decoding("ANMO", "liss", c.streams),
        MakeUnit(MakeRecord("ANMO", c.record_location, c.record_channel), false), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(block->location, c.record_location);
      EXPECT_STREQ(block->channel, c.record_channel);
    }
  }
}

TEST(MiniSeedTest, StationMatching) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* configured;
    const char* field;  // the five bytes of the station field
    bool accepted;
    const char* code;
  } cases[] = {
      {"anmo", "ANMO ", true, "ANMO"},   {"ANMO", "anmo ", true, "anmo"},
      {"AB", "AB XY", true, "AB"},       {"ABXY", "AB XY", false, ""},
      {"ANM", "ANMO ", false, ""},       {"ANMOX", "ANMO ", false, ""},
      {"KONO1", "KONO1", true, "KONO1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    testkit::MiniSeedRecord record = MakeRecord();
    std::memcpy(record.data() + kStationOffset, c.field, kStationWidth);
    const auto block = ParseExpecting(Decoding(c.configured, "liss", {{"BHZ", {"??"}}}),
                                      MakeUnit(record, false), c.accepted);
    if (c.accepted) {
      EXPECT_STREQ(block->station, c.code);
    }
  }
}

TEST(MiniSeedTest, HeaderFieldLimits) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* name;
    size_t offset;
    uint16_t value;
    bool accepted;
  } cases[] = {
      {"factor -10 (ten seconds a sample)", kRateFactorOffset, static_cast<uint16_t>(-10), true},
      {"factor 0", kRateFactorOffset, 0, false},
      {"multiplier 2", kMultiplierOffset, 2, true},
      {"multiplier 0", kMultiplierOffset, 0, false},
      {"zero samples", kSampleCountOffset, 0, false},
      {"most samples a block holds", kSampleCountOffset, kMaxBlockSamples, true},
      {"more samples than a block holds", kSampleCountOffset, kMaxBlockSamples + 1, false},
      {"largest count the field holds", kSampleCountOffset, 0xFFFF, false},
      {"less than a frame after the data begin", kDataOffsetOffset, 449, false},
      {"no frame at all", kDataOffsetOffset, 512, false},
      {"data far beyond the record", kDataOffsetOffset, 0xFFFF, false},
      // Decoded all the same; the header's bytes taken for frames hold too
      // few samples, and none is invented.
      {"data inside the header is decoded, too few samples", kDataOffsetOffset, 48, false},
  };
  for (const bool seedlink : {false, true}) {
    const auto config = BhzConfig(seedlink ? "seed" : "liss");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (seedlink ? " seed" : " liss"));
      testkit::MiniSeedRecord record = MakeRecord();
      PutBigEndian16(record.data(), c.offset, c.value);
      ParseExpecting(config, MakeUnit(record, seedlink), c.accepted);
    }
  }
}

// The standard rule: a positive factor or multiplier multiplies, a
// negative one divides by its magnitude.
TEST(MiniSeedTest, SampleIntervalFromFactorAndMultiplier) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    int16_t factor;
    int16_t multiplier;
    double interval;
  } cases[] = {{20, 2, 0.025}, {20, 1, 0.05}, {10, 2, 0.05}, {5, -2, 0.4},   {-10, 1, 10.0},
               {1, -10, 10.0}, {-10, -1, 10.0}, {-1, 1, 1.0}, {100, 1, 0.01}, {-2, -5, 10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.factor) + " x " + std::to_string(c.multiplier));
    testkit::MiniSeedRecord record = MakeRecord();
    PutBigEndian16(record.data(), kRateFactorOffset, static_cast<uint16_t>(c.factor));
    PutBigEndian16(record.data(), kMultiplierOffset, static_cast<uint16_t>(c.multiplier));
    EXPECT_DOUBLE_EQ(ParseExpecting(BhzConfig(), MakeUnit(record, false), true)->sample_interval, c.interval);
  }
}

// A record that claims more samples than its frames hold never gets
// invented ones: if its frames end on its last sample (Xn) the count was
// wrong and the decoded samples are kept, else the record is refused.
// Either is told once for the stream, however many records.
TEST(MiniSeedTest, HeaderCountBeyondTheFramesKeepsOnlyWhatTheyHold) {
  TESTKIT_NEEDS_LIBMSEED();
  testkit::MiniSeedRecord record = MakeRecord();
  const std::vector<int32_t> held = testkit::UnpackSamples(record);
  PutBigEndian16(record.data(), kSampleCountOffset, kMaxBlockSamples);
  const auto config = BhzConfig();
  testing::internal::CaptureStdout();
  const auto block = ParseExpecting(config, MakeUnit(record, false), true);
  ParseExpecting(config, MakeUnit(record, false), true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Records of ANMO BHZ_?? claim more samples than their frames hold: only those the frames hold are "
            "archived\n");
  ASSERT_EQ(block->sample_count, static_cast<int32_t>(held.size()));
  for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(block->float_samples[i], static_cast<float>(held[i])) << i;

  // Xn (frame 0 word 2, at byte 64 + 8) no longer the last sample.
  record[64 + 8 + 3] ^= 1;
  testing::internal::CaptureStdout();
  ParseExpecting(config, MakeUnit(record, false), false);
  ParseExpecting(config, MakeUnit(record, false), false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Records of ANMO BHZ_?? are not archived: their frames hold fewer samples than they claim\n");
}

// The frames' last sample is compared with Xn whatever the count: a
// record whose X0 was raised by 1,000,000 decodes every sample shifted by
// that much, and only Xn tells. Such a record, or one whose Xn alone was
// changed, is refused, in Steim-1 and Steim-2 of either byte order, with
// one notice for the stream however many records; a sound record of the
// stream is still archived.
TEST(MiniSeedTest, FramesThatContradictXnAreRefused) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Change {
    const char* name;
    testkit::SteimConstant constant;
    int32_t amount;
  } changes[] = {
      {"X0 raised by 1000000", testkit::SteimConstant::kX0, 1000000},
      {"X0 lowered by 1", testkit::SteimConstant::kX0, -1},
      {"Xn raised by 1", testkit::SteimConstant::kXn, 1},
  };
  struct Layout {
    const char* name;
    testkit::RecordLayout layout;
  } layouts[] = {
      {"Steim-2", {512, false, false, 11}},
      {"Steim-2 little-endian", {512, true, true, 11}},
      {"Steim-1", {512, false, false, 10}},
      {"Steim-1 little-endian", {512, true, true, 10}},
  };
  std::vector<int32_t> series = Ramp(400);
  for (size_t i = 0; i < series.size(); ++i) series[i] += static_cast<int32_t>(i % 7 == 0 ? 20000 : 0);
  for (const Layout& l : layouts) {
    const auto records = testkit::PackRecords("IU", "ANMO", "", "BHZ", kStart, kRate, series, l.layout);
    ASSERT_GE(records.size(), 2u);
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(l.name) + ", " + change.name);
      const auto config = BhzConfig();
      testing::internal::CaptureStdout();
      for (std::string record : records) {
        testkit::RaiseSteimConstant(record, change.constant, change.amount);
        ParseExpecting(config, std::vector<uint8_t>(record.begin(), record.end()), false);
      }
      const std::string sound = records[0];
      const auto block = ParseExpecting(config, std::vector<uint8_t>(sound.begin(), sound.end()), true);
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "Records of ANMO BHZ_?? are not archived: their last sample is not the last value their frames "
                "record (Xn)\n");
      const std::vector<int32_t> expected = testkit::Unpack(sound).samples;
      ASSERT_EQ(block->sample_count, static_cast<int32_t>(expected.size()));
      EXPECT_EQ(block->float_samples[0], static_cast<float>(expected[0]));
    }
  }
}

TEST(MiniSeedTest, ZeroSamplesRejectedBeforeAnyCode) {
  TESTKIT_NEEDS_LIBMSEED();
  // Zero samples with codes that would all match, and with codes that
  // would not: rejected either way, block untouched.
  for (const char* station : {"ANMO", "XXXX"}) {
    testkit::MiniSeedRecord record = MakeRecord(station);
    PutBigEndian16(record.data(), kSampleCountOffset, 0);
    ParseExpecting(BhzConfig(), MakeUnit(record, false), false);
  }
}

TEST(MiniSeedTest, UnitLayoutFollowsServerType) {
  TESTKIT_NEEDS_LIBMSEED();
  // The record lies 8 bytes into a SeedLink packet and at the start of a
  // LISS unit; read at the wrong place its fields are off and it is
  // rejected. A unit shorter than its kind needs is rejected without a
  // read past its end.
  const testkit::MiniSeedRecord record = MakeRecord();
  constexpr size_t kWhole = 0;
  struct Case {
    const char* server_type;
    bool seedlink_unit;
    size_t length;
    bool accepted;
  } cases[] = {
      {"seed", true, kWhole, true},
      {"liss", false, kWhole, true},
      {"liss", true, kWhole, false},
      {"seed", false, kWhole, false},
      {"liss", false, kMiniSeedRecordSize - 1, false},
      {"liss", false, kMiniSeedFixedHeaderSize, false},
      {"liss", false, kMiniSeedFixedHeaderSize - 1, false},
      {"liss", false, 1, false},
      {"seed", true, kSeedLinkHeaderSize + kMiniSeedRecordSize - 1, false},
      {"seed", true, kSeedLinkHeaderSize + kMiniSeedFixedHeaderSize - 1, false},
      {"seed", true, kSeedLinkHeaderSize, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_type) + (c.seedlink_unit ? " packet " : " record ") +
                 std::to_string(c.length));
    ParseExpecting(BhzConfig(c.server_type), MakeUnit(record, c.seedlink_unit, c.length),
                   c.accepted);
  }
  auto block = PreviousBlock();
  EXPECT_FALSE(BhzConfig("liss").ParseMiniSeedRecord(nullptr, 0, *block));
}

}  // namespace

namespace {

void PutBigEndian32(uint8_t* record, size_t offset, uint32_t value) {
  PutBigEndian16(record, offset, static_cast<uint16_t>(value >> 16));
  PutBigEndian16(record, offset + 2, static_cast<uint16_t>(value));
}

// A record's time and rate are checked before anything of it is archived:
// header fields in their ranges, a first sample at most 10 minutes after
// the run's clock, a rate from 1e-5 to 1e5 samples per second. One notice per
// stream and problem.
TEST(MiniSeedTest, RecordTimingIsCheckedBeforeArchiving) {
  TESTKIT_NEEDS_LIBMSEED();
  struct Case {
    const char* name;
    void (*patch)(uint8_t* record);
    double clock;  // the run's clock
    const char* notice;  // nullptr: archived
  } cases[] = {
      {"as packed", [](uint8_t*) {}, kStart + 3600, nullptr},
      {"10 minutes ahead of the clock", [](uint8_t*) {}, kStart - 600, nullptr},
      {"10 minutes and a second ahead of the clock", [](uint8_t*) {}, kStart - 601, "more than 10 minutes after"},
      // Once archived, it would move the stream's received end 6 h ahead.
      {"6 hours ahead of the clock", [](uint8_t*) {}, kStart - 6 * 3600, "more than 10 minutes after"},
      {"year 2100 in 2006", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset, 2100); }, kStart,
       "more than 10 minutes after"},
      {"fraction of the second 9999", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset + 8, 9999); }, kStart, nullptr},
      // A whole second in the fraction would archive the record 1 s late.
      {"fraction of the second 10000", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset + 8, 10000); }, kStart,
       "a field of their start time"},
      {"fraction of the second 65535", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset + 8, 65535); }, kStart,
       "a field of their start time"},
      {"year 9999", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset, 9999); }, kStart, "a field of their start time"},
      {"year 0", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset, 0); }, kStart, "a field of their start time"},
      {"day 0", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset + 2, 0); }, kStart, "a field of their start time"},
      {"day 400", [](uint8_t* r) { PutBigEndian16(r, kBtimeOffset + 2, 400); }, kStart, "a field of their start time"},
      {"hour 99", [](uint8_t* r) { r[kBtimeOffset + 4] = 99; }, kStart, "a field of their start time"},
      // A time correction of two days, not yet applied.
      {"time correction of two days", [](uint8_t* r) { PutBigEndian32(r, kTimeCorrectionOffset, 1728000000u); },
       kStart, "more than 10 minutes after"},
      {"32767 x 32767 sps", [](uint8_t* r) {
         PutBigEndian16(r, kRateFactorOffset, 32767);
         PutBigEndian16(r, kRateMultiplierOffset, 32767);
       }, kStart, "sample rate is outside"},
      {"1 / (32768 x 32768) sps", [](uint8_t* r) {
         PutBigEndian16(r, kRateFactorOffset, 0x8000);
         PutBigEndian16(r, kRateMultiplierOffset, 0x8000);
       }, kStart, "sample rate is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoding config = BhzConfig("liss");
    testkit::ManualClock clock(c.clock);
    testkit::ConfiguredLink link(clock);
    testkit::MiniSeedRecord record = MakeRecord();
    ASSERT_FALSE(record.empty());
    c.patch(record.data());
    std::memcpy(link.record_buffer.data(), record.data(), record.size());
    link.record_size = static_cast<int>(record.size());
    auto block = std::make_unique<DataBlock>();
    testing::internal::CaptureStdout();
    const bool first = config.decoder.DecodeRecord(link, *block);
    const bool second = config.decoder.DecodeRecord(link, *block);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, c.notice == nullptr);
    EXPECT_EQ(second, c.notice == nullptr);
    if (c.notice == nullptr) {
      EXPECT_EQ(output, "");
    } else {
      EXPECT_EQ(output.rfind("Records of ANMO BHZ_?? are not archived: ", 0), 0u) << output;
      EXPECT_NE(output.find(c.notice), std::string::npos) << output;
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
  }
}

}  // namespace
