// miniSEED 3 records through the run's record parsing: the selection of the
// configured streams and the notices a run prints about refused records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "testing/testkit/decoding.h"
#include "testing/testkit/mseed3_vectors.h"

namespace {

std::vector<uint8_t> Unit(const std::string& record, bool seedlink) {
  std::string unit = seedlink ? "SL000001" + record : record;
  return std::vector<uint8_t>(unit.begin(), unit.end());
}

bool Parse(const testkit::Decoding& config, const std::string& record, bool seedlink = false) {
  auto block = std::make_unique<DataBlock>();
  const std::vector<uint8_t> unit = Unit(record, seedlink);
  return config.ParseMiniSeedRecord(unit.data(), unit.size(), *block);
}

TEST(MiniSeed3RecordTest, ConfiguredStreamsOnEitherServerKind) {
  const std::string record = testkit::VectorRecords("steim2_100sps.mseed").front();  // XX.ABC.00.BHZ
  struct Case {
    const char* name;
    const char* server_type;
    const char* station;
    const char* network;
    const char* channel;
    const char* location;
    bool accepted;
  } cases[] = {
      {"LISS", "liss", "ABC", "", "BHZ", "00", true},
      {"SeedLink", "seed", "ABC", "", "BHZ", "00", true},
      {"codes in any case, the network named", "liss", "abc", "XX", "bhz", "00", true},
      {"another location", "liss", "ABC", "", "BHZ", "10", false},
      {"another channel", "liss", "ABC", "", "BHN", "00", false},
      {"another station", "liss", "ABD", "", "BHZ", "00", false},
      {"another network", "liss", "ABC", "YY", "BHZ", "00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Decoding config(c.station, c.server_type, {{c.channel, {c.location}}});
    config.settings().network = c.network;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Parse(config, record, std::string(c.server_type) == "seed"), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// A record whose CRC does not match is told of once for its stream; the
// stream's sound records around it are archived as ever.
TEST(MiniSeed3RecordTest, ABrokenCrcIsRefusedOncePerStream) {
  const auto records = testkit::VectorRecords("steim2_100sps.mseed");
  const testkit::Decoding config("ABC", "liss", {{"BHZ", {"00"}}});
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < 6; ++i) {
    std::string record = records[i];
    const bool broken = i % 2 == 1;
    if (broken) record[record.size() / 2] ^= 0x10;
    EXPECT_EQ(Parse(config, record), !broken) << i;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Records of ABC BHZ_00 are not archived: their CRC does not match their bytes\n");
}

// A nanosecond field of 4,000,000,000 would put the record 4 s late: it is
// refused as any start field out of its range, once for the stream.
TEST(MiniSeed3RecordTest, ANanosecondFieldOfWholeSecondsIsRefused) {
  const auto records = testkit::VectorRecords("steim2_100sps.mseed");
  const testkit::Decoding config("ABC", "liss", {{"BHZ", {"00"}}});
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < 3; ++i) {
    std::string record = records[i];
    for (int b = 0; b < 4; ++b) record[kMs3NanosecondOffset + b] = static_cast<char>((4000000000u >> (8 * b)) & 0xFF);
    testkit::RestoreCrc(record);
    EXPECT_FALSE(Parse(config, record)) << i;
  }
  EXPECT_TRUE(Parse(config, records[3]));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Records of ABC BHZ_00 are not archived: a field of their start time is outside its range", 0),
            0u)
      << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

// An identifier without a SEED form is told of once per identifier when
// its station is the run's, and not at all for other stations.
TEST(MiniSeed3RecordTest, AnIdentifierWithoutSeedFormIsToldOfOnce) {
  const auto records = testkit::VectorRecords("longcodes.mseed");
  ASSERT_FALSE(records.empty());
  const testkit::Decoding ours("LONGSTA", "liss", {{"HHZ", {"00"}}});
  const testkit::Decoding other("ABC", "liss", {{"HHZ", {"00"}}});
  testing::internal::CaptureStdout();
  for (const std::string& record : records) {
    EXPECT_FALSE(Parse(ours, record));
    EXPECT_FALSE(Parse(other, record));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Records of FDSN:XX2023_LONGSTA_00_H_H_ZZ are not archived: their source identifier has no SEED "
            "form\n");
}

}  // namespace
