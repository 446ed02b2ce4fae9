// The streaming reader on hand-made rows and files.
#include "tools/archive_tools/stream_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "testing/testkit/filelist_row.h"
#include "testing/testkit/temp_dir.h"

namespace archivetools {
namespace {

struct ReadStretch {
  double begin = 0.0;
  std::vector<float> samples;
};

struct ReadBack {
  std::vector<ReadStretch> stretches;
  std::vector<std::string> notices;
  size_t largest_chunk = 0;
  ReadResult last = ReadResult::kEnd;
  std::string error;
};

ReadBack ReadAll(const std::string& data_dir, const StreamRows& stream, ReadWindowTimes window, size_t chunk) {
  StreamReader reader(data_dir, stream, window, chunk);
  ReadBack back;
  SampleChunk piece;
  while ((back.last = reader.Next(&piece, &back.error)) == ReadResult::kChunk) {
    back.largest_chunk = std::max(back.largest_chunk, piece.samples.size());
    if (piece.starts_stretch || back.stretches.empty()) back.stretches.push_back({piece.begin, {}});
    back.stretches.back().samples.insert(back.stretches.back().samples.end(), piece.samples.begin(), piece.samples.end());
  }
  back.notices = reader.TakeNotices();
  return back;
}

FileListRow Row(double begin, double length, int64_t offset) {
  return testkit::TenSpsRow("BHZ", "00", begin, length, offset, "f-BHZ_00");
}

// Stream BHZ/00 at 10 sps, file values i + 0.25 at sample i: rows of 2 s
// (samples 0..19) and 1 s (20..29) that continue each other, a gap, a row
// of 1 s (30..39).
class StreamReading : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("ABC"));
    std::string bytes;
    for (int i = 0; i < 50; ++i) {
      float value = static_cast<float>(i) + 0.25f;
      char raw[4];
      std::memcpy(raw, &value, 4);
      bytes.append(raw, 4);
    }
    ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("ABC/f-BHZ_00"), bytes));
    stream_.rows = {Row(100.0, 2.0, 0), Row(102.0, 1.0, 80), Row(110.0, 1.0, 120)};
  }
  testkit::TempDir dir_{"selvadur-reader"};
  StreamRows stream_;
};

TEST_F(StreamReading, CutsRowsAtTheWindowAndJoinsContinuingRowsWhateverTheChunkSize) {
  struct Case {
    ReadWindowTimes window;
    std::vector<std::pair<double, std::vector<float>>> stretches;
  } cases[] = {
      // Begin inside the first row, end inside the second: one stretch.
      {{101.55, 102.25}, {{101.6, {16.25, 17.25, 18.25, 19.25, 20.25, 21.25, 22.25}}}},
      // A sample exactly on the end is left out, one on the begin kept...
      {{102.8, 110.2}, {{102.8, {28.25, 29.25}}, {110.0, {30.25, 31.25}}}},
      // ...unless the end is inclusive.
      {{102.8, 110.2, true}, {{102.8, {28.25, 29.25}}, {110.0, {30.25, 31.25, 32.25}}}},
      {{111.0, 120.0}, {}},
      {{90.0, 100.0, true}, {{100.0, {0.25}}}},
      // Open edges, far beyond any sample position.
      {{-1e18, 101.0}, {{100.0, {0.25, 1.25, 2.25, 3.25, 4.25, 5.25, 6.25, 7.25, 8.25, 9.25}}}},
      {{110.5, 1e18, true}, {{110.5, {35.25, 36.25, 37.25, 38.25, 39.25}}}},
  };
  for (size_t chunk : {size_t{1}, size_t{3}, kDefaultChunkSamples}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.window.begin << " chunk " << chunk);
      ReadBack back = ReadAll(dir_.path(), stream_, c.window, chunk);
      ASSERT_EQ(back.last, ReadResult::kEnd) << back.error;
      EXPECT_LE(back.largest_chunk, chunk);
      ASSERT_EQ(back.stretches.size(), c.stretches.size());
      for (size_t i = 0; i < c.stretches.size(); ++i) {
        EXPECT_NEAR(back.stretches[i].begin, c.stretches[i].first, 1e-9);
        EXPECT_EQ(back.stretches[i].samples, c.stretches[i].second);
      }
      EXPECT_TRUE(back.notices.empty());
    }
  }
}

TEST_F(StreamReading, OverlappingRowIsReportedAndKeptApart) {
  stream_.rows.insert(stream_.rows.begin() + 1, Row(101.0, 0.5, 160));
  ReadBack back = ReadAll(dir_.path(), stream_, {100.0, 103.0}, 4);
  ASSERT_EQ(back.last, ReadResult::kEnd) << back.error;
  ASSERT_EQ(back.notices.size(), 1u);
  EXPECT_NE(back.notices[0].find("ABC.00.BHZ row at 1970-01-01T00:01:41.000000Z"), std::string::npos)
      << back.notices[0];
  // First row, the overlap, then the continuation of the first row alone.
  ASSERT_EQ(back.stretches.size(), 3u);
  EXPECT_EQ(back.stretches[1].samples.size(), 5u);
  EXPECT_EQ(back.stretches[1].samples.front(), 40.25f);
  EXPECT_EQ(back.stretches[2].samples.front(), 20.25f);
}

TEST_F(StreamReading, RowsThatCannotBeReadAreSkippedOrStopTheRead) {
  // A row without samples is skipped with a notice; the rest is read.
  stream_.rows.insert(stream_.rows.begin() + 1, Row(101.0, 0.0, 0));
  ReadBack skipped = ReadAll(dir_.path(), stream_, {100.0, 120.0}, 8);
  ASSERT_EQ(skipped.last, ReadResult::kEnd) << skipped.error;
  ASSERT_EQ(skipped.notices.size(), 1u);
  EXPECT_EQ(skipped.notices[0].rfind("skipped: ABC.00.BHZ row at 1970-01-01T00:01:41", 0), 0u) << skipped.notices[0];
  EXPECT_EQ(skipped.stretches.size(), 2u);

  // A file shorter than its row stops the read with the reason.
  stream_.rows.back().length = 3.0;  // needs bytes up to 240 of 200
  ReadBack cut = ReadAll(dir_.path(), stream_, {100.0, 120.0}, 8);
  EXPECT_EQ(cut.last, ReadResult::kError);
  EXPECT_NE(cut.error.find("holds fewer bytes"), std::string::npos) << cut.error;

  stream_.rows.back().file_name = "missing";
  ReadBack missing = ReadAll(dir_.path(), stream_, {100.0, 120.0}, 8);
  EXPECT_EQ(missing.last, ReadResult::kError);
  EXPECT_NE(missing.error.find("cannot read file"), std::string::npos) << missing.error;
}

}  // namespace
}  // namespace archivetools
