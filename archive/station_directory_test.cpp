// The station's directory stays inside the data directory, and a run
// proves it can write there before it takes anything from a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Notes the directory calls in order.
class NotedDirectories : public platform::FileSystem {
 public:
  bool MakeDirectory(const std::string& path) override {
    const bool made = FileSystem::MakeDirectory(path);
    calls.push_back((made ? "made " : "found ") + path);
    return made;
  }
  bool SyncDirectory(const std::string& path) override {
    calls.push_back("synced " + path);
    return FileSystem::SyncDirectory(path);
  }
  std::vector<std::string> calls;
};

// The station directory a run makes is durable in the data directory before
// the run takes anything (and so before any row names a file in it); one
// that was there costs no sync.
TEST(StationDirectory, AStationDirectoryMadeIsSyncedIntoTheDataDirectory) {
  testkit::TempDir dir("selvadur-station-dir");
  const std::string data = dir.File("data");
  ASSERT_TRUE(std::filesystem::create_directories(data));
  NotedDirectories files;
  std::string error;
  ASSERT_TRUE(ProveStationDirectoryWritable(data, "ABC", &error, files)) << error;
  EXPECT_EQ(files.calls, (std::vector<std::string>{"found " + data, "made " + data + "/ABC", "synced " + data}));
  files.calls.clear();
  ASSERT_TRUE(ProveStationDirectoryWritable(data, "ABC", &error, files)) << error;
  EXPECT_EQ(files.calls, (std::vector<std::string>{"found " + data, "found " + data + "/ABC"}));
}

}  // namespace
