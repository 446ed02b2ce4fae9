// Records of the streaming writer read back with libmseed.
#include "tools/archive_tools/miniseed_writer.h"

#include <libmseed.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "testing/testkit/filelist_row.h"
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
    EXPECT_EQ(length % 512, 0u);  // whole records, one or more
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
  for (Encoding encoding : {Encoding::kFloat32, Encoding::kSteim2ForWholeStretches}) {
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

// A trace as libmseed joins the records: its samples and the encodings of
// its records.
struct JoinedTrace {
  std::set<int> encodings;
  std::vector<float> samples;
};

// Joins the records of `path` into traces with libmseed, the oracle: a
// record it refuses to join (another sample type) is counted in *refused.
std::vector<JoinedTrace> JoinRecords(const std::string& path, int* refused) {
  MSTraceGroup* group = mst_initgroup(nullptr);
  std::map<const MSTrace*, std::set<int>> encodings;
  MSRecord* msr = nullptr;
  *refused = 0;
  while (ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0) == MS_NOERROR) {
    const MSTrace* trace = mst_addmsrtogroup(group, msr, 0, -1.0, -1.0);
    if (trace == nullptr) {
      ++*refused;
      continue;
    }
    encodings[trace].insert(msr->encoding);
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  std::vector<JoinedTrace> traces;
  for (const MSTrace* trace = group->traces; trace != nullptr; trace = trace->next) {
    JoinedTrace joined{encodings[trace], {}};
    for (int64_t i = 0; i < trace->numsamples; ++i) {
      joined.samples.push_back(trace->sampletype == 'f'
                                   ? static_cast<float*>(trace->datasamples)[i]
                                   : static_cast<float>(static_cast<int32_t*>(trace->datasamples)[i]));
    }
    traces.push_back(joined);
  }
  mst_freegroup(&group);
  return traces;
}

// One encoding per trace: Steim-2 only when every sample of the trace in
// the window is a whole number Steim-2 holds, else FLOAT32 throughout, so
// that libmseed joins each trace's records into one trace with the samples
// exact. The stream: two rows that continue each other (samples 0..999, the
// row break at 600), a gap, a row of samples 1000..1199, at 10 sps.
TEST(RecordWriter, EachTraceHasOneEncodingWhereverItsFractionsLie) {
  testkit::TempDir dir("selvadur-writer");
  std::filesystem::create_directories(dir.File("ABC"));
  StreamRows stream;
  stream.rows = {testkit::TenSpsRow("BHZ", "00", 100.0, 60.0, 0, "f"),
                 testkit::TenSpsRow("BHZ", "00", 160.0, 40.0, 2400, "f"),
                 testkit::TenSpsRow("BHZ", "00", 210.0, 20.0, 4000, "f")};
  constexpr size_t kSamples = 1200;
  constexpr size_t kFirstStretch = 1000;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, float>> changes;  // sample index, value
    ReadWindowTimes window;
    int first_encoding, second_encoding;
  } cases[] = {
      {"all whole", {}, {0.0, 1e9}, DE_STEIM2, DE_STEIM2},
      {"the largest values Steim-2 holds", {{5, 268435440.0f}, {6, -268435440.0f}}, {0.0, 1e9}, DE_STEIM2, DE_STEIM2},
      {"a fraction at the start", {{0, 0.5f}}, {0.0, 1e9}, DE_FLOAT32, DE_STEIM2},
      {"a fraction in the middle, in the second row", {{650, -3.25f}}, {0.0, 1e9}, DE_FLOAT32, DE_STEIM2},
      {"a fraction at the end", {{kFirstStretch - 1, 7.5f}}, {0.0, 1e9}, DE_FLOAT32, DE_STEIM2},
      {"a whole number beyond Steim-2", {{300, 3e8f}}, {0.0, 1e9}, DE_FLOAT32, DE_STEIM2},
      {"a fraction in the second trace", {{1100, 0.001f}}, {0.0, 1e9}, DE_STEIM2, DE_FLOAT32},
      // Only the samples of the request count.
      {"a fraction before the window", {{0, 0.5f}}, {100.1, 1e9}, DE_STEIM2, DE_STEIM2},
      {"a fraction after the window", {{1100, 0.5f}}, {0.0, 215.0}, DE_STEIM2, DE_STEIM2},
  };
  for (const Case& c : cases) {
    std::vector<float> values;
    for (size_t i = 0; i < kSamples; ++i) values.push_back(static_cast<float>(static_cast<int>(i * 7919 % 2001) - 1000));
    for (const auto& [index, value] : c.changes) values[index] = value;
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("ABC/f"), std::string(reinterpret_cast<const char*>(values.data()),
                                                                       values.size() * sizeof(float))));
    for (size_t chunk : {size_t{64}, kDefaultChunkSamples}) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunks of " << chunk);
      StreamReader reader(dir.path(), stream, c.window, chunk);
      reader.TestStretches(IsSteim2Whole);
      std::string bytes;
      RecordWriter writer({"XX", "ABC", "00", "BHZ"}, Encoding::kSteim2ForWholeStretches, 512,
                          [&](const char* record, size_t length) {
                            bytes.append(record, length);
                            return true;
                          });
      std::string error;
      SampleChunk piece;
      while (reader.Next(&piece)) ASSERT_TRUE(writer.Add(piece, &error)) << error;
      ASSERT_TRUE(writer.Finish(&error)) << error;
      EXPECT_TRUE(reader.TakeBadRows().empty());
      const std::string path = dir.File("out.mseed");
      ASSERT_TRUE(testkit::WriteFileBytes(path, bytes));
      int refused = 0;
      const std::vector<JoinedTrace> traces = JoinRecords(path, &refused);
      EXPECT_EQ(refused, 0);
      ASSERT_EQ(traces.size(), 2u);
      const size_t first = c.window.begin > 100.0 ? 1 : 0;
      const size_t end = c.window.end < 1e9 ? 1050 : kSamples;
      const std::vector<float> expected[2] = {{values.begin() + first, values.begin() + kFirstStretch},
                                              {values.begin() + kFirstStretch, values.begin() + end}};
      const int encodings[2] = {c.first_encoding, c.second_encoding};
      for (size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(traces[t].encodings, std::set<int>{encodings[t]}) << "trace " << t;
        EXPECT_EQ(traces[t].samples, expected[t]) << "trace " << t;
      }
    }
  }
  EXPECT_FALSE(IsSteim2Whole(0.5f));
  EXPECT_FALSE(IsSteim2Whole(std::nanf("")));
  EXPECT_FALSE(IsSteim2Whole(268435456.0f));
}

// A sample that is not whole after all (the file changed between the look
// ahead and the read) is not lost: the Steim-2 records end before it and
// FLOAT32 ones carry it and the rest.
TEST(RecordWriter, AFractionInAStretchTakenForWholeGoesOnAsFloat32) {
  testkit::TempDir dir("selvadur-writer");
  std::vector<float> samples(1000, 4.0f);
  samples[700] = 4.5f;
  std::string bytes;
  RecordWriter writer({"XX", "ABC", "", "BHZ"}, Encoding::kSteim2ForWholeStretches, 512,
                      [&](const char* record, size_t length) {
                        bytes.append(record, length);
                        return true;
                      });
  SampleChunk piece{1700000000.0, 40.0, true, samples, /*whole_stretch=*/true};
  std::string error;
  ASSERT_TRUE(writer.Add(piece, &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;
  const std::string path = dir.File("out.mseed");
  ASSERT_TRUE(testkit::WriteFileBytes(path, bytes));
  std::vector<float> back;
  std::map<int, size_t> samples_by_encoding;
  for (const Record& record : ReadRecords(path)) {
    samples_by_encoding[record.encoding] += record.samples.size();
    back.insert(back.end(), record.samples.begin(), record.samples.end());
  }
  EXPECT_EQ(back, samples);
  EXPECT_EQ(samples_by_encoding[DE_STEIM2], 700u);
  EXPECT_EQ(samples_by_encoding[DE_FLOAT32], 300u);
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
