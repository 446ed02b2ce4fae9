// Stream selection and window reading of the archive tools on hand-made
// rows and files.
#include "tools/archive_tools/archive_streams.h"

#include <gtest/gtest.h>

#include "testing/testkit/filelist_row.h"

namespace archivetools {
namespace {

// Location cases run through MatchesLocationPattern and channel cases through MatchesCodePattern.
// The long run of stars checks that collapsing them still finds "Z".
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
      {"BH?", "BHN", false, true}, {"BH?", "HHZ", false, false}, {"*Z", "HHZ", false, true}, {"**********************Z", "HHZ", false, true}, {"BH", "BHZ", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.location ? MatchesLocationPattern(c.pattern, c.code) : MatchesCodePattern(c.pattern, c.code), c.matches)
        << c.pattern << " " << c.code;
  }
}

// A 10 sps row of station ABC whose file name is built from its channel and location.
FileListRow Row(const char* channel, const char* location, double begin, double length, int64_t offset) {
  return testkit::TenSpsRow(channel, location, begin, length, offset, std::string("f-") + channel + "_" + location);
}

TEST(ArchiveStreams, GroupingKeepsSelectedStreamsApart) {
  const std::vector<FileListRow> rows = {Row("BHN", "00", 0, 1, 0), Row("BHN", "??", 0, 1, 0), Row("BHZ", "00", 0, 1, 0),
                                         Row("BHZ", "00", 1, 1, 40)};
  // Three streams: BHN/00, BHN blank, and BHZ/00 with its two consecutive rows.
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
  // Adding 0.01 4900 times does not give exactly 49.0, yet RowSampleCount must still round length
  // × rate to 4900. With 0.014 at 100 sps the product is 1.4, which gives 1.
  for (int i = 0; i < 4900; ++i) length += 0.01;  // a sum with rounding error
  row.length = length;
  EXPECT_EQ(RowSampleCount(row), 4900);
  row.length = 0.014;
  EXPECT_EQ(RowSampleCount(row), 1);
}

}  // namespace
}  // namespace archivetools
