// The station's directory stays inside the data directory, and a run
// proves it can write there before it takes anything from a server.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/file_name.h"
#include "testing/testkit/temp_dir.h"

namespace {

TEST(StationDirectory, NoStationCodeLeadsOutOfTheDataDirectory) {
  testkit::TempDir dir("selvadur-station-dir");
  const std::string data = dir.File("data");
  struct Case {
    const char* station;
    const char* directory;  // under the data directory
  } cases[] = {
      {"ABC", "ABC"}, {"..", "%2E%2E"}, {".", "%2E"}, {"../X", "..%2FX"}, {"../../etc", "..%2F..%2Fetc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    EXPECT_EQ(StationDirectory(data, c.station), data + "/" + c.directory);
    std::string error;
    ASSERT_TRUE(ProveStationDirectoryWritable(data, c.station, &error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(data + "/" + c.directory));
    // The test file is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(data + "/" + c.directory));
  }
  // Nothing beside the data directory.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.path() != data;
  EXPECT_EQ(entries, 0u);
}

TEST(StationDirectory, UnwritableDataDirectoryIsNamedWithTheReason) {
  testkit::TempDir dir("selvadur-station-dir");
  // Below a regular file no directory can be made, not even by root.
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File("plain-file"), "x"));
  std::string error;
  EXPECT_FALSE(ProveStationDirectoryWritable(dir.File("plain-file/data"), "ABC", &error));
  EXPECT_EQ(error, dir.File("plain-file/data/ABC") + ": Not a directory");
}

}  // namespace
