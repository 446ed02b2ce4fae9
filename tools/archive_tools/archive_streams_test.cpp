// Stream selection and window reading of the archive tools on hand-made
// rows and files.
#include "tools/archive_tools/archive_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "testing/testkit/filelist_row.h"
#include "testing/testkit/temp_dir.h"

namespace archivetools {
namespace {

TEST(ArchivePatterns, LocationsAndChannelsMatchLikeTheIni) {
  struct Case {
    const char* pattern;
    const char* code;
    bool location;
    bool matches;
  } cases[] = {
      {"??", "??", true, true},   {"??", "", true, true},     {"??", "00", true, false}, {"", "??", true, true},
      {"00", "00", true, true},   {"0?", "01", true, true},   {"0?", "??", true, false}, {"*", "10", true, true},
      {"*", "??", true, true},    {"1*", "10", true, true},   {"1*", "00", true, false}, {"BHZ", "bhz", false, true},
      {"BH?", "BHN", false, true}, {"BH?", "HHZ", false, false}, {"*Z", "HHZ", false, true}, {"BH", "BHZ", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.location ? MatchesLocationPattern(c.pattern, c.code) : MatchesCodePattern(c.pattern, c.code), c.matches)
        << c.pattern << " " << c.code;
  }
}

FileListRow Row(const char* channel, const char* location, double begin, double length, int64_t offset) {
  return testkit::TenSpsRow(channel, location, begin, length, offset, std::string("f-") + channel + "_" + location);
}

TEST(ArchiveStreams, GroupingKeepsSelectedStreamsApart) {
  const std::vector<FileListRow> rows = {Row("BHN", "00", 0, 1, 0), Row("BHN", "??", 0, 1, 0), Row("BHZ", "00", 0, 1, 0),
                                         Row("BHZ", "00", 1, 1, 40)};
  EXPECT_EQ(GroupStreams(rows, {}, {}).size(), 3u);
  const std::vector<StreamRows> z = GroupStreams(rows, {"BHZ"}, {"00"});
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].rows.size(), 2u);
  const std::vector<StreamRows> blank = GroupStreams(rows, {"BH?"}, {"??"});
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(StreamName(blank[0].rows[0]), "ABC..BHN");
}

TEST(ArchiveStreams, RowSampleCountRoundsTheSummedLength) {
  FileListRow row = Row("BHZ", "00", 0, 0, 0);
  row.sample_rate = 100.0;
  double length = 0.0;
  for (int i = 0; i < 4900; ++i) length += 0.01;  // a sum with rounding error
  row.length = length;
  EXPECT_EQ(RowSampleCount(row), 4900);
  row.length = 0.014;
  EXPECT_EQ(RowSampleCount(row), 1);
}

// Stream BHZ/00 at 10 sps: rows of 2 s (samples 0..19) and 1 s (20..29)
// that continue each other, a gap, a row of 1 s (100..109), and a row
// that overlaps the first.
class ArchiveWindow : public testing::Test {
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
    stream_.rows = {Row("BHZ", "00", 100.0, 2.0, 0), Row("BHZ", "00", 102.0, 1.0, 80), Row("BHZ", "00", 110.0, 1.0, 120)};
  }
  testkit::TempDir dir_{"selvadur-window"};
  StreamRows stream_;
};

TEST_F(ArchiveWindow, CutsRowsAtTheWindowAndJoinsContinuingRows) {
  struct Case {
    double begin, end;
    std::vector<std::pair<double, std::vector<float>>> stretches;
  } cases[] = {
      // Begin inside the first row, end inside the second: one stretch.
      {101.55, 102.25, {{101.6, {16.25, 17.25, 18.25, 19.25, 20.25, 21.25, 22.25}}}},
      // A sample exactly on the end is left out, one on the begin kept.
      {102.8, 110.2, {{102.8, {28.25, 29.25}}, {110.0, {30.25, 31.25}}}},
      {111.0, 120.0, {}},
  };
  for (const Case& c : cases) {
    WindowSamples window;
    ReadWindow(dir_.path(), stream_, c.begin, c.end, &window);
    EXPECT_TRUE(window.bad_rows.empty());
    ASSERT_EQ(window.stretches.size(), c.stretches.size()) << c.begin;
    for (size_t i = 0; i < c.stretches.size(); ++i) {
      EXPECT_NEAR(window.stretches[i].begin, c.stretches[i].first, 1e-9);
      EXPECT_EQ(window.stretches[i].samples, c.stretches[i].second) << c.begin;
    }
    EXPECT_TRUE(window.overlaps.empty());
  }
}

TEST_F(ArchiveWindow, OverlappingRowIsReportedAndKeptApart) {
  stream_.rows.insert(stream_.rows.begin() + 1, Row("BHZ", "00", 101.0, 0.5, 160));
  WindowSamples window;
  ReadWindow(dir_.path(), stream_, 100.0, 103.0, &window);
  ASSERT_EQ(window.overlaps.size(), 1u);
  EXPECT_NE(window.overlaps[0].find("ABC.00.BHZ row at 1970-01-01T00:01:41.000000Z"), std::string::npos)
      << window.overlaps[0];
  // First row, the overlap, then the continuation of the first row alone.
  ASSERT_EQ(window.stretches.size(), 3u);
  EXPECT_EQ(window.stretches[1].samples.size(), 5u);
  EXPECT_EQ(window.stretches[1].samples.front(), 40.25f);
  EXPECT_EQ(window.stretches[2].samples.front(), 20.25f);
}

// A file that shrank after the row check: that row is named, the others
// are read.
TEST_F(ArchiveWindow, RowWhoseFileFallsShortIsNamedAndTheOthersRead) {
  stream_.rows.back().length = 3.0;  // needs bytes up to 240 of 200
  stream_.rows.back().index = 7;
  WindowSamples window;
  ReadWindow(dir_.path(), stream_, 100.0, 120.0, &window);
  ASSERT_EQ(window.bad_rows.size(), 1u);
  EXPECT_EQ(window.bad_rows[0].rfind("bad row NINDEX 7 (ABC.00.BHZ): file ", 0), 0u) << window.bad_rows[0];
  EXPECT_NE(window.bad_rows[0].find("holds fewer bytes"), std::string::npos) << window.bad_rows[0];
  ASSERT_EQ(window.stretches.size(), 1u);
  EXPECT_EQ(window.stretches[0].samples.size(), 30u);
}

}  // namespace
}  // namespace archivetools
