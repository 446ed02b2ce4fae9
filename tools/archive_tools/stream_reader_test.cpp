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
  std::vector<std::string> bad_rows;
  size_t largest_chunk = 0;
};

ReadBack ReadAll(const std::string& data_dir, const StreamRows& stream, ReadWindowTimes window, size_t chunk) {
  StreamReader reader(data_dir, stream, window, chunk);
  ReadBack back;
  SampleChunk piece;
  while (reader.Next(&piece)) {
    back.largest_chunk = std::max(back.largest_chunk, piece.samples.size());
    if (piece.starts_stretch || back.stretches.empty()) back.stretches.push_back({piece.begin, {}});
    back.stretches.back().samples.insert(back.stretches.back().samples.end(), piece.samples.begin(), piece.samples.end());
  }
  back.notices = reader.TakeNotices();
  back.bad_rows = reader.TakeBadRows();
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
      ASSERT_TRUE(back.bad_rows.empty()) << back.bad_rows.front();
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
  ASSERT_TRUE(back.bad_rows.empty()) << back.bad_rows.front();
  ASSERT_EQ(back.notices.size(), 1u);
  EXPECT_NE(back.notices[0].find("ABC.00.BHZ row at 1970-01-01T00:01:41.000000Z"), std::string::npos)
      << back.notices[0];
  // First row, the overlap, then the continuation of the first row alone.
  ASSERT_EQ(back.stretches.size(), 3u);
  EXPECT_EQ(back.stretches[1].samples.size(), 5u);
  EXPECT_EQ(back.stretches[1].samples.front(), 40.25f);
  EXPECT_EQ(back.stretches[2].samples.front(), 20.25f);
}

// A row the row check refuses never reaches the reader: SelectStreams
// names it and hands out the others.
TEST_F(StreamReading, RowTheRowCheckRefusesIsNamedAndTheOthersRead) {
  std::vector<FileListRow> rows = stream_.rows;
  rows.insert(rows.begin() + 1, Row(101.0, 0.0, 0));
  rows[1].index = 5;
  const Selection selection = SelectStreams(dir_.path(), rows, {}, {});
  ASSERT_EQ(selection.bad_rows.size(), 1u);
  EXPECT_EQ(selection.bad_rows[0].rfind("bad row NINDEX 5 (ABC.00.BHZ): ", 0), 0u) << selection.bad_rows[0];
  ASSERT_EQ(selection.streams.size(), 1u);
  ReadBack back = ReadAll(dir_.path(), selection.streams[0], {100.0, 120.0}, 8);
  EXPECT_TRUE(back.bad_rows.empty());
  EXPECT_EQ(back.stretches.size(), 2u);
}

// A file that shrank or went away after the row check: that row is named
// with the reason, the others are read.
TEST_F(StreamReading, RowWhoseFileCannotBeReadIsNamedAndTheOthersRead) {
  struct Case {
    const char* file_name;
    double length;
    const char* reason;
  } cases[] = {
      {"f-BHZ_00", 3.0, "file "},  // needs bytes up to 240 of 200
      {"missing", 1.0, "cannot read file "},
  };
  for (const Case& c : cases) {
    stream_.rows.back().file_name = c.file_name;
    stream_.rows.back().length = c.length;
    stream_.rows.back().index = 7;
    ReadBack back = ReadAll(dir_.path(), stream_, {100.0, 120.0}, kDefaultChunkSamples);
    ASSERT_EQ(back.bad_rows.size(), 1u) << c.file_name;
    EXPECT_EQ(back.bad_rows[0].rfind(std::string("bad row NINDEX 7 (ABC.00.BHZ): ") + c.reason, 0), 0u)
        << back.bad_rows[0];
    ASSERT_EQ(back.stretches.size(), 1u) << c.file_name;
    EXPECT_EQ(back.stretches[0].samples.size(), 30u);
  }

  // A file that falls short in the middle of a row: what was read is kept,
  // the row is named, and the row after it is read.
  stream_.rows = {Row(100.0, 2.0, 0), Row(102.0, 3.0, 120), Row(110.0, 1.0, 0)};
  ReadBack cut = ReadAll(dir_.path(), stream_, {100.0, 120.0}, 4);
  ASSERT_EQ(cut.bad_rows.size(), 1u);
  EXPECT_NE(cut.bad_rows[0].find("holds fewer bytes than the row needs"), std::string::npos) << cut.bad_rows[0];
  ASSERT_EQ(cut.stretches.size(), 2u);
  EXPECT_EQ(cut.stretches[0].samples.size(), 20u + 20u);  // the cut row's whole chunks: bytes 120..200
  EXPECT_EQ(cut.stretches[0].samples.back(), 49.25f);
  EXPECT_NEAR(cut.stretches[1].begin, 110.0, 1e-9);
  EXPECT_EQ(cut.stretches[1].samples.front(), 0.25f);
}

}  // namespace
}  // namespace archivetools
