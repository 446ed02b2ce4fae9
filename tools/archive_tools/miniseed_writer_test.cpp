// Records of the streaming writer read back with libmseed.
#include "tools/archive_tools/miniseed_writer.h"

#include <libmseed.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "testing/testkit/temp_dir.h"

namespace archivetools {
namespace {

struct Record {
  hptime_t start;
  int encoding;
  std::vector<float> samples;
};

std::vector<Record> ReadRecords(const std::string& path) {
  std::vector<Record> records;
  MSRecord* msr = nullptr;
  while (ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0) == MS_NOERROR) {
    Record record{msr->starttime, msr->encoding, {}};
    for (int64_t i = 0; i < msr->numsamples; ++i) {
      record.samples.push_back(msr->sampletype == 'f' ? static_cast<float*>(msr->datasamples)[i]
                                                      : static_cast<float>(static_cast<int32_t*>(msr->datasamples)[i]));
    }
    records.push_back(record);
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  return records;
}

// Writes `samples` at 40 sps from `begin` in chunks of `chunk` samples to a
// file and reads it back.
std::vector<Record> WriteAndRead(const testkit::TempDir& dir, double begin, const std::vector<float>& samples,
                                 Encoding encoding, size_t chunk) {
  std::string bytes;
  RecordWriter writer({"XX", "ABC", "", "BHZ"}, encoding, 512, [&](const char* record, size_t length) {
    EXPECT_EQ(length, 512u);
    bytes.append(record, length);
    return true;
  });
  std::string error;
  for (size_t done = 0; done < samples.size(); done += chunk) {
    SampleChunk piece{begin + done / 40.0, 40.0, done == 0, {}};
    piece.samples.assign(samples.begin() + done, samples.begin() + std::min(samples.size(), done + chunk));
    EXPECT_TRUE(writer.Add(piece, &error)) << error;
  }
  EXPECT_TRUE(writer.Finish(&error)) << error;
  const std::string path = dir.File("out.mseed");
  EXPECT_TRUE(testkit::WriteFileBytes(path, bytes));
  return ReadRecords(path);
}

// Every record starts at its first sample to the microsecond (the fixed
// header alone holds 0.0001 s) and holds the samples in order, whatever the
// chunks the samples came in.
TEST(RecordWriter, RecordsKeepMicrosecondStartsAndEverySample) {
  testkit::TempDir dir("selvadur-writer");
  std::vector<float> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back(static_cast<float>((i * 7919) % 2001 - 1000) + (i > 1500 ? 0.5f : 0.0f));
  for (Encoding encoding : {Encoding::kFloat32, Encoding::kSteim2WhereWhole}) {
    for (double begin : {1700000000.000123, 1699999999.999999}) {
      for (size_t chunk : {size_t{7}, size_t{1000}, size_t{5000}}) {
        SCOPED_TRACE(testing::Message() << std::fixed << begin << " chunk " << chunk);
        const std::vector<Record> records = WriteAndRead(dir, begin, samples, encoding, chunk);
        ASSERT_GT(records.size(), 2u);
        size_t at = 0;
        for (const Record& record : records) {
          EXPECT_EQ(record.start, std::llround((begin + at / 40.0) * 1e6)) << "sample " << at;
          for (float value : record.samples) ASSERT_EQ(value, samples[at++]);
        }
        EXPECT_EQ(at, samples.size());
      }
    }
  }
}

// Steim-2 where every value of a record is whole; FLOAT32 records carry the
// others, and a short run of whole numbers among them stays FLOAT32.
TEST(RecordWriter, Steim2OnlyForRecordsOfWholeNumbers) {
  testkit::TempDir dir("selvadur-writer");
  std::vector<float> samples;
  for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(i % 50));  // whole
  for (int i = 0; i < 500; ++i) samples.push_back(i % 100 == 50 ? 3.0f : i * 0.25f + 0.1f);  // fractions, rare whole
  for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(-i));  // whole
  samples.push_back(3e8f);  // whole but beyond what Steim-2 carries
  const std::vector<Record> records = WriteAndRead(dir, 1700000000.0, samples, Encoding::kSteim2WhereWhole, 300);
  std::map<int, size_t> samples_by_encoding;
  for (const Record& record : records) {
    samples_by_encoding[record.encoding] += record.samples.size();
    if (record.encoding == DE_STEIM2) {
      for (float value : record.samples) ASSERT_TRUE(IsSteim2Whole(value)) << value;
    }
  }
  EXPECT_EQ(samples_by_encoding[DE_STEIM2], 2000u);
  EXPECT_EQ(samples_by_encoding[DE_FLOAT32], 501u);
  EXPECT_FALSE(IsSteim2Whole(0.5f));
  EXPECT_FALSE(IsSteim2Whole(std::nanf("")));
}

TEST(RecordWriter, AFailingSinkStopsTheWriter) {
  RecordWriter writer({"XX", "ABC", "", "BHZ"}, Encoding::kFloat32, 512, [](const char*, size_t) { return false; });
  SampleChunk piece{1700000000.0, 40.0, true, std::vector<float>(1000, 0.5f)};
  std::string error;
  EXPECT_FALSE(writer.Add(piece, &error));
  EXPECT_EQ(error, "cannot write the output");
}

}  // namespace
}  // namespace archivetools
