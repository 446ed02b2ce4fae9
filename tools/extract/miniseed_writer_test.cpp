// Records of selvadur-extract read back with libmseed.
#include "tools/extract/miniseed_writer.h"

#include <libmseed.h>

#include <gtest/gtest.h>

#include <cmath>

#include "testing/testkit/temp_dir.h"

namespace extract {
namespace {

struct Record {
  hptime_t start;
  std::vector<float> samples;
};

std::vector<Record> ReadRecords(const std::string& path) {
  std::vector<Record> records;
  MSRecord* msr = nullptr;
  // Reads with automatic record length, skipping non-data records and unpacking samples, until end
  // of file or the first error.
  while (ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0) == MS_NOERROR) {
    Record record{msr->starttime, {}};
    for (int64_t i = 0; i < msr->numsamples; ++i) {
      record.samples.push_back(msr->sampletype == 'f' ? static_cast<float*>(msr->datasamples)[i]
                                                      : static_cast<float>(static_cast<int32_t*>(msr->datasamples)[i]));
    }
    records.push_back(record);
  }
  // A null path releases the record and closes the file.
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  return records;
}

// Start times that the 0.0001 s field of the fixed header cannot hold keep
// their microseconds, in every record of the stretch.
TEST(MiniSeedWriter, RecordsKeepMicrosecondStartTimes) {
  testkit::TempDir dir("selvadur-writer");
  for (Encoding encoding : {Encoding::kFloat32, Encoding::kSteim2}) {
    // The three starts are a time with microseconds below the fixed header's 0.0001 s step, an
    // exact half second, and one microsecond before a whole second, where rounding to the header's
    // step would carry over into the next second.
    for (double begin : {1700000000.000123, 1700000000.5, 1699999999.999999}) {
      archivetools::Stretch stretch{begin, 40.0, {}};
      // Whole numbers from -1000 to 1000, so Steim-2 accepts them; 3000 of them fill more than two
      // 512-byte records.
      for (int i = 0; i < 3000; ++i) stretch.samples.push_back(static_cast<float>((i * 7919) % 2001 - 1000));
      const std::string path = dir.File("out.mseed");
      std::FILE* out = std::fopen(path.c_str(), "wb");
      std::string error;
      ASSERT_TRUE(WriteStretch({"XX", "ABC", "", "BHZ"}, stretch, encoding, 512, out, nullptr, nullptr, &error))
          << error;
      std::fclose(out);
      const std::vector<Record> records = ReadRecords(path);
      ASSERT_GT(records.size(), 2u);
      size_t at = 0;
      for (const Record& record : records) {
        // Each record must start at the time of its own first sample, begin + index / 40 rounded
        // to the microsecond.
        EXPECT_EQ(record.start, std::llround((begin + at / 40.0) * 1e6)) << std::fixed << begin << " sample " << at;
        for (float value : record.samples) ASSERT_EQ(value, stretch.samples[at++]);
      }
      EXPECT_EQ(at, stretch.samples.size());
    }
  }
}

TEST(MiniSeedWriter, Steim2NeedsWholeNumbers) {
  // The braces build a Stretch of begin, sample rate and samples.
  EXPECT_TRUE(AllWholeNumbers({0, 1, {1.0f, -7.0f, 100000.0f}}));
  EXPECT_FALSE(AllWholeNumbers({0, 1, {1.0f, 0.5f}}));
  // 3e9 is a whole number but lies beyond the Steim-2 limit.
  EXPECT_FALSE(AllWholeNumbers({0, 1, {3e9f}}));
}

}  // namespace
}  // namespace extract
