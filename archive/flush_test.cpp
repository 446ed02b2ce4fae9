#include "archive/flush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archive/registration_queue.h"
#include "archive/stream_table.h"
#include "archive/waveform_files.h"
#include "catalogue/catalogue_db.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/report.h"
#include "testing/testkit/manual_clock.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/catalogue_refusal.h"
#include "testing/testkit/fault_peers.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/postgres_cluster.h"
#include "testing/testkit/sqlite_hold.h"
#include "testing/testkit/temp_dir.h"

namespace {

using testkit::CatalogueBackend;

constexpr double kRate = 100.0;
constexpr double kInterval = 1.0 / kRate;
constexpr double kFirstSample = 1700000000.0;
// The window begins an hour before the data.
constexpr double kWindowBegin = kFirstSample - 3600.0;
constexpr int kFull = 4900;
// SQLite hands doubles out with 15 significant digits.
constexpr double kTimeTolerance = 1e-4;
constexpr double kLengthTolerance = 1e-9;

// One segment as BufferBlock would hand it over: `gap` seconds after the
// previous one ended (0: continuing it), `count` samples.
struct Segment {
  double gap;
  int count;
};

// What the logger keeps for one station: its configuration with one
// stream (BHZ, location 00) and its catalogue object.
class Logger {
 public:
  Logger(const std::string& station, const std::string& data_dir, const testkit::CatalogueFixture& fixture,
         platform::Clock& clock = platform::SystemClock())
      : streams(station, {{"BHZ", {"00"}}}, kWindowBegin), catalogue(catalogue_settings, clock) {
    settings.data_dir = data_dir;
    stream().file_name = "14112023-211320-BHZ_00." + station;
    fixture.Configure(catalogue_settings);
  }

  StreamBuffer& stream() { return config.channels[0].streams[0]; }
  std::string file_path() const {
    return settings.data_dir + "/" + settings.station + "/" + config.channels[0].streams[0].file_name;
  }

  // Fills the stream's segment by hand, marks it and flushes, as BufferBlock
  // does when a block does not continue the segment.
  void Flush(const Segment& segment) {
    StreamBuffer& s = stream();
    const double start = next_start_ + segment.gap;
    s.segment_start = start;
    s.segment_count = segment.count;
    s.segment_duration = segment.count * kInterval;
    s.sample_rate = kRate;
    for (int i = 0; i < segment.count; ++i) s.samples[i] = SampleValue(written_.size() + i);
    for (int i = 0; i < segment.count; ++i) written_.push_back(s.samples[i]);
    next_start_ = start + s.segment_duration;
    s.flush_pending = true;
    FlushSegments(catalogue, config);
  }
  void FlushAll(const std::vector<Segment>& segments) {
    for (const Segment& segment : segments) Flush(segment);
  }

  // The bytes every sample written so far should have left in the file.
  std::string ExpectedBytes() const {
    std::string bytes(written_.size() * sizeof(float), '\0');
    for (size_t i = 0; i < written_.size(); ++i) {
      uint32_t bits;
      std::memcpy(&bits, &written_[i], sizeof bits);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return bytes;
  }
  static float SampleValue(size_t index) { return static_cast<float>(index) * 0.25f - 1000.5f; }

  testkit::ConfiguredStreams streams;
  StreamTable& config = streams.table;
  StreamSettings& settings = streams.settings;
  CatalogueSettings catalogue_settings;
  CatalogueDb catalogue;

 private:
  double next_start_ = kFirstSample;
  std::vector<float> written_;
};

struct ExpectedRow {
  double begin;
  double length;
  int offset;
};

// FILELIST rows of a station, oldest first, as text; NINDEX last.
std::vector<testkit::SqlRow> Rows(testkit::CatalogueFixture& fixture, const std::string& station = "ABCD") {
  return fixture.Query(
      "select TBEGIN,TQTY,FOFF,SPS,CH,LCODE,CPATH,GAIN,DATATYPE,CREATER,CALIB,CALPER,NINDEX from FILELIST "
      "where STA='" + station + "' order by NINDEX");
}

void ExpectRows(testkit::CatalogueFixture& fixture, const std::vector<ExpectedRow>& expected,
                const std::string& station = "ABCD", const std::vector<std::string>& files = {}) {
  auto rows = Rows(fixture, station);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_NEAR(std::stod(rows[i][0]), expected[i].begin, kTimeTolerance);
    EXPECT_NEAR(std::stod(rows[i][1]), expected[i].length, kLengthTolerance);
    EXPECT_EQ(std::stoi(rows[i][2]), expected[i].offset);
    EXPECT_EQ(std::stod(rows[i][3]), kRate);
    EXPECT_EQ(rows[i][4], "BHZ");
    EXPECT_EQ(rows[i][5], "00");
    EXPECT_EQ(rows[i][6], i < files.size() ? files[i] : "14112023-211320-BHZ_00." + station);
  }
}

// Reads `count` floats at byte `offset` of the file at `path`.
std::vector<float> ReadSamples(const std::string& path, int64_t offset, int64_t count) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  std::vector<float> samples(static_cast<size_t>(count));
  file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(count * sizeof(float)));
  if (file.gcount() != static_cast<std::streamsize>(count * sizeof(float))) samples.clear();
  return samples;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class SegmentFlush : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    if (HasFatalFailure()) return;
    logger_ = std::make_unique<Logger>("ABCD", data_.File("data"), fixture());
    ASSERT_TRUE(logger().catalogue.Connect());
  }
  Logger& logger() { return *logger_; }

  testkit::TempDir data_{"selvadur-flush"};
  std::unique_ptr<Logger> logger_;
};

// A path as the test builds it ("/") and as the program joins it (the
// system's separator) compare equal with every separator one way.
std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

TEST_P(SegmentFlush, AnEmptySegmentTouchesNeitherFilesNorCatalogue) {
  logger().catalogue.Disconnect();
  logger().stream().flush_pending = true;
  std::string output = testkit::CapturedStdout([&] { FlushSegments(logger().catalogue, logger().config); });
  EXPECT_EQ(output, "");
  EXPECT_FALSE(logger().stream().flush_pending);
  EXPECT_FALSE(std::filesystem::exists(logger().settings.data_dir));
  EXPECT_FALSE(logger().catalogue.IsConnected()) << "the flush must not have connected";
  EXPECT_TRUE(Rows(fixture()).empty());
}

TEST_P(SegmentFlush, GaplessDataIsOneRowLengthenedByEverySegment) {
  // The stream's bookkeeping starts at the window begin; a window that begins
  // exactly at the first sample must still make the first segment a new row.
  for (double window_begin : {kWindowBegin, kFirstSample}) {
    SCOPED_TRACE(window_begin);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    Logger logger("ABCD", data_.File("gapless" + std::to_string(window_begin)), fixture());
    logger.stream().begin_time = window_begin;
    ASSERT_TRUE(logger.catalogue.Connect());
    std::string output = testkit::CapturedStdout([&] {
      for (int flushes = 1; flushes <= 3; ++flushes) {
        logger.Flush({0.0, kFull});
        ExpectRows(fixture(), {{kFirstSample, flushes * (kFull * kInterval), 0}});
      }
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(logger.stream().begin_time, kFirstSample);
    EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
    auto rows = Rows(fixture());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stod(rows[0][7]), 1.0) << "GAIN";
    EXPECT_EQ(std::stoi(rows[0][8]), 3) << "DATATYPE";
    EXPECT_EQ(rows[0][9], "Selvadur");
  }
}

TEST_P(SegmentFlush, AGapStartsANewRowAtTheTrueFileOffset) {
  logger().FlushAll({{0.0, 100}, {0.0, kFull}, {10.0, 50}});
  const double after_gap = kFirstSample + (100 + kFull) * kInterval + 10.0;
  ExpectRows(fixture(), {{kFirstSample, 100 * kInterval + kFull * kInterval, 0},
                         {after_gap, 50 * kInterval, (100 + kFull) * 4}});
  const std::string bytes = testkit::ReadFileBytes(logger().file_path());
  EXPECT_EQ(bytes.size(), 20200u);
  EXPECT_EQ(bytes, logger().ExpectedBytes());
}

TEST_P(SegmentFlush, SamplesThatDidNotReachTheFileGetNoRow) {
  const std::string blocker = data_.File("a-file");
  ASSERT_TRUE(testkit::WriteFileBytes(blocker, "x"));
  struct Case {
    const char* name;
    // Makes the stream's file impossible to open or to write.
    std::function<void(Logger&)> spoil;
    const char* message;
    // The system's reason the line ends with (POSIX texts).
    int error;
  };
  // Each fails for root too.
  const Case cases[] = {
      {"data directory under a plain file", [&](Logger& l) { l.settings.data_dir = blocker + "/data"; },
       "Couldn't open file: ", ENOTDIR},
#ifndef _WIN32  // the devices that stand for a full disk and for storage that keeps nothing
      {"disk full",
       [&](Logger& l) {
         std::filesystem::create_directories(l.settings.data_dir + "/" + l.settings.station);
         std::filesystem::create_symlink("/dev/full", l.file_path());
       },
       "Couldn't write file: ", ENOSPC},
      // Written and closed without complaint, but never kept: a row
      // committed for them would outlive them.
      {"storage that cannot make the samples durable",
       [&](Logger& l) {
         std::filesystem::create_directories(l.settings.data_dir + "/" + l.settings.station);
         std::filesystem::create_symlink("/dev/null", l.file_path());
       },
       "Couldn't write file: ", EINVAL},
#endif
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    Logger logger("ABCD", data_.File("run" + std::to_string(++run)), fixture());
    ASSERT_TRUE(logger.catalogue.Connect());
    logger.Flush({0.0, kFull});  // a row the next segments would lengthen
    const std::string good_dir = logger.settings.data_dir;
    std::filesystem::rename(logger.file_path(), logger.file_path() + ".first");
    // As a new run would: the file is opened again at the path.
    CloseWaveformFiles(logger.config);
    c.spoil(logger);
    std::string output = testkit::CapturedStdout([&] { logger.Flush({0.0, kFull}); });
    // The whole path, where the settings put it, and why the system refused.
#ifdef _WIN32
    EXPECT_EQ(Slashed(output).rfind(Slashed(c.message + logger.file_path() + ": "), 0), 0u) << output;
#else
    EXPECT_EQ(output, c.message + logger.file_path() + ": " + std::strerror(c.error) + "\n");
#endif
    EXPECT_FALSE(logger.stream().has_row);
    ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0}});
    // Once the file can be written again, the next segment is a row of its
    // own: the row before does not describe the lost samples.
    logger.settings.data_dir = good_dir;
    std::filesystem::remove(logger.file_path());
    logger.Flush({0.0, 100});
    ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0}, {kFirstSample + 2 * kFull * kInterval, 1.0, 0}});
  }
}

// What the archive has to say goes to the reporter the program connected,
// whole lines in order, and nothing of it to standard output.
TEST_P(SegmentFlush, ReportsReachTheConnectedReporter) {
  struct Lines : platform::Reporter {
    void Report(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
  } reporter;
  const std::string blocker = data_.File("a-file");
  ASSERT_TRUE(testkit::WriteFileBytes(blocker, "x"));
  Logger& l = logger();
  l.settings.data_dir = blocker + "/data";
  std::string output;
  {
    const platform::ScopedReporter connected(&reporter);
    output = testkit::CapturedStdout([&] {
      l.Flush({0.0, kFull});
      l.Flush({0.0, kFull});
    });
  }
  EXPECT_EQ(output, "");
  ASSERT_EQ(reporter.lines.size(), 2u);
  for (const std::string& line : reporter.lines)
    EXPECT_EQ(Slashed(line).rfind(Slashed("Couldn't open file: " + l.file_path() + ": "), 0), 0u) << line;
  // Disconnected, the archive prints again.
  output = testkit::CapturedStdout([&] { l.Flush({0.0, kFull}); });
  EXPECT_EQ(output.rfind("Couldn't open file: ", 0), 0u) << output;
}

#ifndef _WIN32  // a device that keeps nothing
// The file is replaced while its bytes wait for the group's commit, and
// they cannot be made durable: the loss is reported, not passed over.
TEST_P(SegmentFlush, BytesOfAReplacedFileThatCannotBeMadeDurableAreReported) {
  Logger& l = logger();
  l.config.flush_state.group_commit = true;
  std::filesystem::create_directories(l.settings.data_dir + "/" + l.settings.station);
  std::filesystem::create_symlink("/dev/null", l.file_path());
  std::string output = testkit::CapturedStdout([&] {
    l.Flush({0.0, kFull});
    std::filesystem::remove(l.file_path());
    ASSERT_TRUE(testkit::WriteFileBytes(l.file_path(), ""));
    l.Flush({0.0, 100});
    CommitRegistrations(l.catalogue, l.config);
  });
  EXPECT_EQ(output, "Couldn't write file: " + l.file_path() + ": " + std::strerror(EINVAL) + "\n");
  ExpectRows(fixture(), {});
  // The next group goes into the file now at the path, with a row of its own.
  l.Flush({0.0, 50});
  CommitRegistrations(l.catalogue, l.config);
  ExpectRows(fixture(), {{kFirstSample + (kFull + 100) * kInterval, 50 * kInterval, 0}});
}
#endif

#ifndef _WIN32  // a file open for writing cannot be renamed on Windows
// The file is looked at once per commit, not per segment: a group written
// into a file that was moved meanwhile, or that another writer lengthened,
// gets no row (its bytes are not where a row would say), and says so; the
// stream goes on in the file at the path with a new row.
TEST_P(SegmentFlush, AGroupWhoseFileWasMovedOrLengthenedGetsNoRow) {
  struct Case {
    const char* name;
    std::function<void(Logger&)> meddle;
    const char* reason;
    // Where the next segment lands in the file then at the path.
    int next_offset;
  };
  const Case cases[] = {
      {"moved", [](Logger& l) { std::filesystem::rename(l.file_path(), l.file_path() + ".moved"); },
       "moved or replaced while the run wrote it", 0},
      {"lengthened", [](Logger& l) { std::ofstream(l.file_path(), std::ios::app) << "abcd"; },
       "lengthened by another writer while the run wrote it", (kFull + 200) * 4 + 4},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    Logger l("ABCD", data_.File("run" + std::to_string(++run)), fixture());
    ASSERT_TRUE(l.catalogue.Connect());
    l.config.flush_state.group_commit = true;
    l.Flush({0.0, kFull});
    CommitRegistrations(l.catalogue, l.config);
    std::string output = testkit::CapturedStdout([&] {
      l.Flush({0.0, 100});
      c.meddle(l);
      l.Flush({0.0, 100});
      CommitRegistrations(l.catalogue, l.config);
    });
    EXPECT_EQ(output, "Couldn't write file: " + l.file_path() + ": " + c.reason + "\n");
    EXPECT_FALSE(l.stream().has_row);
    ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0}});
    l.Flush({0.0, 50});
    CommitRegistrations(l.catalogue, l.config);
    ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0},
                           {kFirstSample + (kFull + 200) * kInterval, 50 * kInterval, c.next_offset}});
    const std::vector<float> samples = ReadSamples(l.file_path(), c.next_offset, 50);
    ASSERT_EQ(samples.size(), 50u);
    EXPECT_EQ(samples[0], Logger::SampleValue(kFull + 200));
  }
}
#endif

#ifndef _WIN32  // POSIX paths; the Windows twin of the directory sync does nothing
// Passes the archive's file-system calls on, noting each with the number
// of rows the catalogue holds at that moment.
class WatchedFiles : public platform::FileSystem {
 public:
  WatchedFiles(const std::string& root, std::function<size_t()> rows) : root_(root), rows_(std::move(rows)) {}

  bool MakeDirectory(const std::string& path) override {
    const bool made = FileSystem::MakeDirectory(path);
    if (made) Note("made " + Short(path));
    return made;
  }
  bool OpenAppend(platform::AppendFile& file, const std::string& path, bool* created) override {
    const bool opened = FileSystem::OpenAppend(file, path, created);
    if (opened && *created) Note("created " + Short(path));
    return opened;
  }
  bool SyncData(platform::AppendFile& file) override {
    Note("data synced");
    return FileSystem::SyncData(file);
  }
  bool SyncDirectory(const std::string& path) override {
    Note("directory synced " + Short(path));
    if (directory_fails) {
      errno = EIO;
      return false;
    }
    return FileSystem::SyncDirectory(path);
  }

  // What happened since the last call.
  std::vector<std::string> Take() { return std::exchange(events_, {}); }
  bool directory_fails = false;

 private:
  void Note(const std::string& event) { events_.push_back(event + ", rows " + std::to_string(rows_())); }
  std::string Short(const std::string& path) const { return path.substr(root_.size() + 1); }

  std::string root_;
  std::function<size_t()> rows_;
  std::vector<std::string> events_;
};

// A new file's name, and a new station directory's, are durable before
// the first row that points at them is committed: the file is created,
// its data synced, then its directory, then the row committed. A file
// already named costs no directory sync.
TEST_P(SegmentFlush, ANewFilesNameIsDurableBeforeItsFirstRow) {
  Logger& l = logger();
  WatchedFiles files(data_.path(), [&] { return Rows(fixture()).size(); });
  l.config.flush_state.file_system = &files;
  const std::string file = "data/ABCD/" + l.stream().file_name;

  l.Flush({0.0, kFull});
  EXPECT_EQ(files.Take(), (std::vector<std::string>{"made data, rows 0", "made data/ABCD, rows 0",
                                                    "created " + file + ", rows 0", "data synced, rows 0",
                                                    "directory synced data, rows 0",
                                                    "directory synced data/ABCD, rows 0"}));
  EXPECT_EQ(Rows(fixture()).size(), 1u);

  l.Flush({0.0, kFull});
  EXPECT_EQ(files.Take(), std::vector<std::string>{"data synced, rows 1"});

  // The stream moves on to a new file, as at midnight.
  l.stream().file_name = "15112023-000000-BHZ_00.ABCD";
  l.stream().has_row = false;
  l.Flush({0.0, 100});
  EXPECT_EQ(files.Take(), (std::vector<std::string>{"created data/ABCD/15112023-000000-BHZ_00.ABCD, rows 1",
                                                    "data synced, rows 1", "directory synced data/ABCD, rows 1"}));
  EXPECT_EQ(Rows(fixture()).size(), 2u);
}

// A name that cannot be made durable gets no row, with the path and the
// reason; the next segment tries again and is registered once it is.
TEST_P(SegmentFlush, ASegmentInAFileWhoseNameIsNotDurableGetsNoRow) {
  Logger& l = logger();
  WatchedFiles files(data_.path(), [&] { return Rows(fixture()).size(); });
  l.config.flush_state.file_system = &files;
  files.directory_fails = true;
  std::string output = testkit::CapturedStdout([&] { l.Flush({0.0, kFull}); });
  EXPECT_EQ(output, "Couldn't write directory: " + l.settings.data_dir + ": " + std::strerror(EIO) + "\n");
  EXPECT_TRUE(Rows(fixture()).empty());
  EXPECT_FALSE(l.stream().has_row);

  files.directory_fails = false;
  output = testkit::CapturedStdout([&] { l.Flush({0.0, 100}); });
  EXPECT_EQ(output, "");
  // The first segment's bytes are in the file, but no row covers them.
  ExpectRows(fixture(), {{kFirstSample + kFull * kInterval, 100 * kInterval, kFull * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(l.file_path()), l.ExpectedBytes());
}
#endif

TEST_P(SegmentFlush, ARowThatVanishedFromTheCatalogueIsMadeAgainFromTheSegment) {
  logger().Flush({0.0, kFull});
  ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
  std::string output = testkit::CapturedStdout([&] { logger().FlushAll({{0.0, kFull}, {0.0, 100}}); });
  EXPECT_EQ(Occurrences(output, "Database error: "), 1u) << output;
  ExpectRows(fixture(), {{kFirstSample + kFull * kInterval, kFull * kInterval + 100 * kInterval, kFull * 4}});
}

TEST_P(SegmentFlush, ARefusedInsertLeavesTheStreamWithoutARow) {
  const char* refuse = GetParam() == CatalogueBackend::kSqlite
                           ? "create trigger refuse before insert on FILELIST when new.TBEGIN = 1700000000 "
                             "begin select raise(abort, 'refused'); end"
                           : "alter table filelist add constraint refuse check (tbegin <> 1700000000)";
  ASSERT_TRUE(fixture().Exec(refuse)) << fixture().session().last_error();
  std::string output = testkit::CapturedStdout([&] {
    logger().Flush({0.0, kFull});
    EXPECT_FALSE(logger().stream().has_row);
    logger().Flush({0.0, kFull});
  });
  // Only the refused insert complains; the next segment is inserted rather
  // than sent to lengthen a row that is not there.
  EXPECT_EQ(Occurrences(output, "Database error: "), 1u) << output;
  ExpectRows(fixture(), {{kFirstSample + kFull * kInterval, kFull * kInterval, kFull * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(logger().file_path()), logger().ExpectedBytes());
}

TEST_P(SegmentFlush, EndOfRunWritesWhatEveryBufferStillHolds) {
  logger().config.AddChannel("BHN", {"00"});
  logger().config.channels.back().streams[0].file_name = "14112023-211320-BHN_00.ABCD";

  logger().Flush({0.0, kFull});
  StreamBuffer& held = logger().stream();
  held.segment_start = kFirstSample + kFull * kInterval;
  held.segment_count = 300;
  held.segment_duration = 300 * kInterval;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string output = testkit::CapturedStdout([&] { FlushAllSegments(logger().catalogue, logger().config); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(std::filesystem::file_size(logger().file_path()), (kFull + 300) * 4u);
    ExpectRows(fixture(), {{kFirstSample, kFull * kInterval + 300 * kInterval, 0}});
    EXPECT_EQ(held.segment_count, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(logger().settings.data_dir + "/ABCD/14112023-211320-BHN_00.ABCD"));
}

TEST_P(SegmentFlush, RegistrationsWaitInOrderWhileTheCatalogueIsUnreachable) {
  Logger& l = logger();
  l.catalogue.Disconnect();
  l.catalogue_settings.data_source = "no-such-source";
  l.config.flush_state.max_pending = 3;
  std::string output = testkit::CapturedStdout([&] {
    // One row growing, then two more rows: three waiting registrations.
    l.FlushAll({{0.0, kFull}, {0.0, kFull}, {5.0, 100}, {5.0, 200}});
    EXPECT_EQ(l.config.flush_state.pending.size(), 3u);
    // A fourth row does not fit.
    l.Flush({5.0, 300});
  });
  EXPECT_EQ(output, "Catalogue unreachable, 3 registrations waiting: segment of " + l.stream().file_name +
                        " not registered\n");
  EXPECT_TRUE(Rows(fixture()).empty());

  fixture().Configure(l.catalogue_settings);
  l.Flush({5.0, 400});
  const double third = kFirstSample + 2 * kFull * kInterval + 5.0;
  const double fourth = third + 100 * kInterval + 5.0;
  const double fifth = fourth + 200 * kInterval + 5.0;
  const double sixth = fifth + 300 * kInterval + 5.0;
  ExpectRows(fixture(), {{kFirstSample, 2 * kFull * kInterval, 0},
                         {third, 100 * kInterval, 2 * kFull * 4},
                         {fourth, 200 * kInterval, (2 * kFull + 100) * 4},
                         {sixth, 400 * kInterval, (2 * kFull + 600) * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(l.file_path()), l.ExpectedBytes());
  EXPECT_TRUE(l.config.flush_state.pending.empty());
}

TEST_P(SegmentFlush, TwoLoggersWriteToOneCatalogueAtOnce) {
  const std::vector<Segment> run = {{0.0, kFull}, {0.0, kFull}, {3.0, 100}, {0.0, kFull}, {7.0, 50},
                                    {0.0, kFull}, {0.0, kFull}, {2.0, 10},  {0.0, kFull}, {0.0, 20}};
  Logger first("AAAA", data_.File("shared"), fixture());
  Logger second("BBBB", data_.File("shared"), fixture());
  ASSERT_TRUE(first.catalogue.Connect());
  ASSERT_TRUE(second.catalogue.Connect());
  std::string output = testkit::CapturedStdout([&] {
    std::thread other([&] { second.FlushAll(run); });
    first.FlushAll(run);
    other.join();
  });
  EXPECT_EQ(output, "");
  for (Logger* l : {&first, &second}) {
    SCOPED_TRACE(l->settings.station);
    EXPECT_EQ(Rows(fixture(), l->settings.station).size(), 4u);
    EXPECT_EQ(testkit::ReadFileBytes(l->file_path()), l->ExpectedBytes());
  }
  auto a = Rows(fixture(), "AAAA");
  auto b = Rows(fixture(), "BBBB");
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    EXPECT_EQ(a[i][0], b[i][0]);
    EXPECT_EQ(a[i][1], b[i][1]);
    EXPECT_EQ(a[i][2], b[i][2]);
  }
}

// A re-run of the same window appends to the first run's file: the rows of
// each run keep describing that run's bytes, however alike their begins
// and lengths.
TEST_P(SegmentFlush, ARerunIntoTheSameFileLeavesTheFirstRunsRowsAlone) {
  logger().FlushAll({{0.0, kFull}, {5.0, 100}});
  Logger rerun("ABCD", logger().settings.data_dir, fixture());
  ASSERT_TRUE(rerun.catalogue.Connect());
  std::string output = testkit::CapturedStdout([&] { rerun.FlushAll({{0.0, kFull}, {0.0, kFull}, {5.0, 100}}); });
  EXPECT_EQ(output, "");
  const double after_gap = kFirstSample + kFull * kInterval + 5.0;
  const int rerun_start = (kFull + 100) * 4;
  ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0},
                         {after_gap, 100 * kInterval, kFull * 4},
                         {kFirstSample, 2 * kFull * kInterval, rerun_start},
                         {after_gap + kFull * kInterval, 100 * kInterval, rerun_start + 2 * kFull * 4}});
}

// Two loggers of one stream append in turn to one file. Each knows the
// file's length from what it wrote, so a group that lands behind the
// other's bytes is found at its commit, said and left without a row; every
// row's bytes are exactly its samples.
TEST_P(SegmentFlush, TwoLoggersOfOneStreamEachKeepRowsTrueToTheirBytes) {
  Logger other("ABCD", logger().settings.data_dir, fixture());
  ASSERT_TRUE(other.catalogue.Connect());
  std::string output = testkit::CapturedStdout([&] {
    for (int round = 0; round < 2; ++round) {
      logger().Flush({0.0, kFull});
      other.Flush({0.0, kFull});
    }
  });
  const std::string lengthened =
      "Couldn't write file: " + logger().file_path() + ": lengthened by another writer while the run wrote it\n";
  EXPECT_EQ(Slashed(output), Slashed(lengthened + lengthened));
  ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0}, {kFirstSample, kFull * kInterval, kFull * 4}});
  // Both loggers wrote the same values for the same times.
  for (const testkit::SqlRow& row : Rows(fixture())) {
    const int64_t first = std::llround((std::stod(row[0]) - kFirstSample) * kRate);
    const int64_t count = std::llround(std::stod(row[1]) * kRate);
    const std::vector<float> samples = ReadSamples(logger().file_path(), std::stoll(row[2]), count);
    ASSERT_EQ(samples.size(), static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) ASSERT_EQ(samples[i], Logger::SampleValue(first + i)) << i;
  }
}

// A row that is in the catalogue twice is lengthened twice by one update:
// that is said, and the stream's next segment starts a row of its own.
TEST_P(SegmentFlush, ARowHeldTwiceIsReportedAndTheStreamMovesToANewRow) {
  logger().Flush({0.0, kFull});
  ASSERT_TRUE(fixture().Exec(
      "insert into FILELIST(STA,CH,LCODE,CPATH,TBEGIN,TQTY,SPS,FOFF,LDDATE) "
      "select STA,CH,LCODE,CPATH,TBEGIN,TQTY,SPS,FOFF,LDDATE from FILELIST"))
      << fixture().session().last_error();
  std::string output = testkit::CapturedStdout([&] { logger().FlushAll({{0.0, kFull}, {0.0, kFull}}); });
  EXPECT_EQ(output, "Catalogue holds the row of " + logger().stream().file_name +
                        " at offset 0 more than once: a new row begins\n");
  ExpectRows(fixture(), {{kFirstSample, 2 * kFull * kInterval, 0},
                         {kFirstSample, 2 * kFull * kInterval, 0},
                         {kFirstSample + 2 * kFull * kInterval, kFull * kInterval, 2 * kFull * 4}});
}

// A registration whose statement met a lost connection may have taken
// effect with only its answer lost; made again, it must not be made twice.
// (The relay test below loses a real answer; here the registrations come
// back as the flush keeps them after such a loss.)
TEST_P(SegmentFlush, ARegistrationRunAgainAfterALostAnswerIsMadeOnce) {
  Logger& l = logger();
  const std::string source = l.catalogue_settings.data_source;
  // Queues the segments' registrations while the catalogue is away, lets
  // the catalogue take them, then hands them over once more, as the flush
  // keeps them after a connection lost while they ran: marked, inserts are
  // looked up first; an extend, even unmarked, finds its row lengthened
  // already. Either way the rows stay as they are.
  auto made_twice = [&](const std::vector<Segment>& segments, bool marked, const std::vector<ExpectedRow>& rows) {
    l.catalogue.Disconnect();
    l.catalogue_settings.data_source = "no-such-source";
    testkit::CapturedStdout([&] { l.FlushAll(segments); });
    std::deque<PendingRegistration> copies = l.config.flush_state.pending;
    ASSERT_FALSE(copies.empty());
    l.catalogue_settings.data_source = source;
    EXPECT_EQ(testkit::CapturedStdout([&] { FlushSegments(l.catalogue, l.config); }), "");
    EXPECT_TRUE(l.config.flush_state.pending.empty());
    ExpectRows(fixture(), rows);
    for (PendingRegistration& copy : copies) copy.outcome_unknown = marked;
    l.config.flush_state.pending = copies;
    EXPECT_EQ(testkit::CapturedStdout([&] { FlushSegments(l.catalogue, l.config); }).find("not registered"),
              std::string::npos);
    EXPECT_TRUE(l.config.flush_state.pending.empty());
    ExpectRows(fixture(), rows);
  };
  const double second = kFirstSample + kFull * kInterval + 5.0;
  made_twice({{0.0, kFull}, {5.0, 100}}, true,
             {{kFirstSample, kFull * kInterval, 0}, {second, 100 * kInterval, kFull * 4}});
  ASSERT_TRUE(l.stream().has_row);
  made_twice({{0.0, kFull}}, false,
             {{kFirstSample, kFull * kInterval, 0}, {second, 100 * kInterval + kFull * kInterval, kFull * 4}});
}

// A file that grows past the largest offset a row can give (about 62 days
// of one 100 sps stream) goes on in a new file with a new row, instead of
// writing samples that no row can reach.
TEST_P(SegmentFlush, AFileFullForTheCatalogueOffsetGoesOnInANewFile) {
  Logger& l = logger();
  std::filesystem::create_directories(l.settings.data_dir + "/" + l.settings.station);
  // A sparse file whose end is just under the limit.
  const int64_t nearly_full = INT32_MAX - 100;
  {
    std::ofstream(l.file_path(), std::ios::binary);
  }
  std::filesystem::resize_file(l.file_path(), static_cast<uintmax_t>(nearly_full));
  const std::string first_file = l.stream().file_name;
  std::string output = testkit::CapturedStdout([&] { l.FlushAll({{0.0, kFull}, {0.0, kFull}, {0.0, kFull}}); });
  // 2023-11-14 22:13:20 UTC plus the first segment's 49 s.
  const std::string next_file = "14112023-221409-BHZ_00.ABCD";
  EXPECT_EQ(output, "File " + first_file + " is full for the catalogue: the stream goes on in " + next_file + "\n");
  EXPECT_EQ(l.stream().file_name, next_file);
  ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, static_cast<int>(nearly_full)},
                         {kFirstSample + kFull * kInterval, 2 * kFull * kInterval, 0}},
             "ABCD", {first_file, next_file});
  EXPECT_EQ(std::filesystem::file_size(l.file_path()), 2u * kFull * 4u);
  const std::vector<float> tail = ReadSamples(l.settings.data_dir + "/ABCD/" + first_file, nearly_full, kFull);
  ASSERT_EQ(tail.size(), static_cast<size_t>(kFull));
  EXPECT_EQ(tail.front(), Logger::SampleValue(0));
  EXPECT_EQ(tail.back(), Logger::SampleValue(kFull - 1));
  std::filesystem::remove(l.settings.data_dir + "/ABCD/" + first_file);
}

// A catalogue that refuses a row's values for good: the registration is
// dropped with a message naming the file and offset, and the later ones
// are still made.
TEST_P(SegmentFlush, ARefusedRegistrationIsDroppedNamingFileAndOffset) {
  logger().Flush({0.0, kFull});
  ASSERT_TRUE(testkit::RefuseRegistrations(fixture(), "22003")) << fixture().session().last_error();
  std::string output = testkit::CapturedStdout([&] { logger().Flush({5.0, 100}); });
  EXPECT_NE(output.find("Segment of " + logger().stream().file_name + " at offset " + std::to_string(kFull * 4) +
                        " not registered: the catalogue refuses it\n"),
            std::string::npos)
      << output;
  EXPECT_TRUE(logger().config.flush_state.pending.empty());
  ASSERT_TRUE(testkit::AllowRegistrations(fixture())) << fixture().session().last_error();
  testkit::CapturedStdout([&] { logger().Flush({5.0, 200}); });
  ExpectRows(fixture(), {{kFirstSample, kFull * kInterval, 0},
                         {kFirstSample + kFull * kInterval + 5.0 + 1.0 + 5.0, 2.0, (kFull + 100) * 4}});
}

INSTANTIATE_TEST_SUITE_P(Backends, SegmentFlush, testkit::kBothBackends, testkit::BackendParamName);

// Conditions that pass keep every registration waiting, in order, until
// the catalogue takes them again; none is dropped.
TEST(SegmentFlushPostgres, PassingConditionsKeepRegistrationsWaitingInOrder) {
  const char* const states[] = {"57014", "53100", "25006", "57P01", "42501"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
    ASSERT_TRUE(fixture.ready()) << fixture.error();
    testkit::TempDir data("selvadur-passing");
    Logger logger("ABCD", data.path(), fixture);
    ASSERT_TRUE(logger.catalogue.Connect());
    logger.Flush({0.0, kFull});
    ASSERT_TRUE(testkit::RefuseRegistrations(fixture, state)) << fixture.session().last_error();
    std::string output = testkit::CapturedStdout([&] { logger.FlushAll({{0.0, kFull}, {3.0, 100}, {3.0, 50}}); });
    EXPECT_EQ(logger.config.flush_state.pending.size(), 3u);
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
    ASSERT_TRUE(testkit::AllowRegistrations(fixture)) << fixture.session().last_error();
    testkit::CapturedStdout([&] { logger.Flush({0.0, 10}); });
    EXPECT_TRUE(logger.config.flush_state.pending.empty());
    const double third = kFirstSample + 2 * kFull * kInterval + 3.0;
    const double fourth = third + 1.0 + 3.0;
    ExpectRows(fixture, {{kFirstSample, 2 * kFull * kInterval, 0},
                         {third, 1.0, 2 * kFull * 4},
                         {fourth, 0.6, (2 * kFull + 100) * 4}});
    EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
  }
}

#ifndef _WIN32  // the full disk is made with a POSIX file-size limit
// SQLite's file cannot grow (a full disk): the registrations wait, in
// order, and are made once there is room again.
TEST(SegmentFlushSqlite, AFullDiskKeepsRegistrationsWaitingInOrder) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kSqlite);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::TempDir data("selvadur-full");
  Logger logger("ABCD", data.path(), fixture);
  ASSERT_TRUE(logger.catalogue.Connect());
  // Small segments: the waveform file stays far below the limit that stops
  // the catalogue's write-ahead log.
  logger.Flush({0.0, 10});
  const size_t log_size = testkit::ReadFileBytes(fixture.dir().File("kovra.db-wal")).size();
  ASSERT_GT(log_size, 1000u);
  std::string output = testkit::CapturedStdout([&] {
    testkit::FileSizeLimit full(static_cast<rlim_t>(log_size));
    logger.FlushAll({{0.0, 10}, {3.0, 10}, {3.0, 10}});
  });
  EXPECT_EQ(logger.config.flush_state.pending.size(), 3u) << output;
  EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
  output = testkit::CapturedStdout([&] { logger.Flush({0.0, 10}); });
  EXPECT_TRUE(logger.config.flush_state.pending.empty()) << output;
  const double third = kFirstSample + 20 * kInterval + 3.0;
  ExpectRows(fixture, {{kFirstSample, 20 * kInterval, 0},
                       {third, 10 * kInterval, 20 * 4},
                       {third + 10 * kInterval + 3.0, 20 * kInterval, 30 * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
}
#endif  // _WIN32

// The server commits a registration but its answer never arrives: the
// connection is cut, the flush connects again and must find the
// registration made instead of making it twice.
TEST(SegmentFlushPostgres, ARegistrationWhoseAnswerWasLostIsMadeOnce) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::StatementRelay relay(testkit::PostgresCluster::Instance()->port());
  const std::string relayed = fixture.AddSourceVariant("_relayed", "Port", std::to_string(relay.port()));
  ASSERT_FALSE(relayed.empty());
  testkit::TempDir data("selvadur-lost-answer");
  // Time stands still: no probe comes between the flushes' statements.
  testkit::ManualClock clock;
  Logger logger("ABCD", data.path(), fixture, clock);
  logger.catalogue_settings.data_source = relayed;
  ASSERT_TRUE(logger.catalogue.Connect());
  const std::string output = testkit::CapturedStdout([&] {
    logger.Flush({0.0, kFull});
    // The extend's answer, then the insert's.
    relay.DropNextReply();
    logger.Flush({0.0, kFull});
    relay.DropNextReply();
    logger.Flush({3.0, 100});
    logger.Flush({0.0, 100});
  });
  EXPECT_EQ(relay.dropped(), 2) << output;
  EXPECT_TRUE(logger.config.flush_state.pending.empty()) << output;
  ExpectRows(fixture, {{kFirstSample, 2 * kFull * kInterval, 0},
                       {kFirstSample + 2 * kFull * kInterval + 3.0, 200 * kInterval, 2 * kFull * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
  logger.catalogue.Disconnect();
}

// Another connection holds the SQLite file: the statement gives up, and its
// registration and those after it wait for a later flush instead of being
// dropped.
TEST(SegmentFlushSqlite, ACatalogueHeldByAnotherConnectionKeepsRegistrationsWaiting) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kSqlite);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::TempDir data("selvadur-held");
  Logger logger("ABCD", data.File("data"), fixture);
  logger.catalogue_settings.data_source = testkit::AddQuickLockTimeoutSource(fixture);
  ASSERT_TRUE(logger.catalogue.Connect());
  logger.Flush({0.0, kFull});

  ASSERT_TRUE(fixture.Exec("begin exclusive")) << fixture.session().last_error();
  std::string output = testkit::CapturedStdout([&] { logger.FlushAll({{0.0, kFull}, {3.0, 100}}); });
  EXPECT_EQ(logger.config.flush_state.pending.size(), 2u);
  EXPECT_GE(Occurrences(output, "database is locked"), 1u) << output;
  ASSERT_TRUE(fixture.Exec("commit")) << fixture.session().last_error();

  output = testkit::CapturedStdout([&] { logger.Flush({0.0, 200}); });
  EXPECT_EQ(output, "");
  EXPECT_TRUE(logger.config.flush_state.pending.empty());
  ExpectRows(fixture, {{kFirstSample, 2 * kFull * kInterval, 0},
                       {kFirstSample + 2 * kFull * kInterval + 3.0, 300 * kInterval, 2 * kFull * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
}

// The catalogue server goes away for several flushes and comes back: the
// run must end with exactly what an undisturbed run leaves.
TEST(SegmentFlushPostgres, AnOutageLosesNothing) {
  if (!testkit::PostgresCluster::Instance()->can_stop()) {
    GTEST_SKIP() << "this test program cannot stop the PostgreSQL cluster it uses";
  }
  const std::vector<Segment> run = {{0.0, kFull}, {0.0, kFull}, {0.0, kFull}, {4.0, 300},  {0.0, kFull},
                                    {9.0, 100},   {0.0, kFull}, {0.0, kFull}, {1.0, kFull}, {0.0, 200}};
  // Flushes 3 to 7 (counting from 1) find the server down.
  constexpr size_t kDownFrom = 2;
  constexpr size_t kUpFrom = 7;
  testkit::TempDir data("selvadur-outage");

  auto do_run = [&](const char* name, bool (testkit::PostgresCluster::*stop)(), std::string* bytes,
                    std::vector<testkit::SqlRow>* rows, std::string* output) {
    testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
    ASSERT_TRUE(fixture.ready()) << fixture.error();
    testkit::PostgresCluster& cluster = *testkit::PostgresCluster::Instance();
    testkit::ClusterRestart restart(cluster);
    Logger logger("ABCD", data.File(name), fixture);
    ASSERT_TRUE(logger.catalogue.Connect());
    *output = testkit::CapturedStdout([&] {
      for (size_t i = 0; i < run.size(); ++i) {
        if (stop != nullptr && i == kDownFrom) {
          ASSERT_TRUE((cluster.*stop)());
        }
        if (stop != nullptr && i == kUpFrom) {
          ASSERT_TRUE(cluster.Start());
        }
        logger.Flush(run[i]);
      }
      logger.stream().segment_start += logger.stream().segment_duration;
      logger.stream().segment_count = 0;
      FlushAllSegments(logger.catalogue, logger.config);
    });
    ASSERT_TRUE(fixture.Reconnect());
    *bytes = testkit::ReadFileBytes(logger.file_path());
    EXPECT_EQ(*bytes, logger.ExpectedBytes());
    *rows = Rows(fixture);
    // NINDEX is the server's to give, and a restarted server skips the
    // sequence values it had set aside.
    for (testkit::SqlRow& row : *rows) row.pop_back();
  };

  std::string undisturbed_bytes, undisturbed_output;
  std::vector<testkit::SqlRow> undisturbed_rows;
  do_run("undisturbed", nullptr, &undisturbed_bytes, &undisturbed_rows, &undisturbed_output);
  EXPECT_EQ(undisturbed_output, "");
  ASSERT_EQ(undisturbed_rows.size(), 4u);

  struct Case {
    const char* name;
    bool (testkit::PostgresCluster::*stop)();
  };
  for (const Case& c : {Case{"stopped", &testkit::PostgresCluster::Stop}, Case{"killed", &testkit::PostgresCluster::Kill}}) {
    SCOPED_TRACE(c.name);
    std::string bytes, output;
    std::vector<testkit::SqlRow> rows;
    do_run(c.name, c.stop, &bytes, &rows, &output);
    EXPECT_EQ(bytes, undisturbed_bytes);
    EXPECT_EQ(rows, undisturbed_rows);
    EXPECT_EQ(output.find("Couldn't"), std::string::npos) << output;
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
  }
}

// A connection lost right after it answered is not probed before the next
// registration: the statement's failure shows it, and the registration is
// made again on a new connection.
TEST(SegmentFlushPostgres, AConnectionLostBetweenProbesLosesNothing) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kPostgres);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  testkit::TempDir data("selvadur-lost");
  // Time stands still: every flush comes a moment after the last answer.
  testkit::ManualClock clock;
  Logger logger("ABCD", data.path(), fixture, clock);
  ASSERT_TRUE(logger.catalogue.Connect());
  const std::string output = testkit::CapturedStdout([&] {
    logger.Flush({0.0, kFull});
    ASSERT_TRUE(fixture.Exec(
        "select pg_terminate_backend(pid, 5000) from pg_stat_activity "
        "where datname = current_database() and pid <> pg_backend_pid()"));
    logger.Flush({0.0, kFull});
    logger.Flush({3.0, 100});
  });
  EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
  ExpectRows(fixture, {{kFirstSample, 2 * kFull * kInterval, 0},
                       {kFirstSample + 2 * kFull * kInterval + 3.0, 100 * kInterval, 2 * kFull * 4}});
  EXPECT_EQ(testkit::ReadFileBytes(logger.file_path()), logger.ExpectedBytes());
}

}  // namespace
