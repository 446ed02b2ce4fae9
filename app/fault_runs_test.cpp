// Whole runs of the logger against faults: of the data server, of the
// catalogue, of the file system and of the operator. Each run checks what
// the logger printed, how it ended, and that every sample it received is in
// its files and catalogue rows.
//
// Runs happen in this process on virtual time where a limit is long (120 s
// and 60 s waits, retry pauses) or where the test must act at a fixed point
// of the data; runs that are stopped by a signal or limited in file size
// are child processes of build/selvadur.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "decode/miniseed.h"
#include "platform/clock.h"
#include "tools/testkit/archive_check.h"
#include "tools/testkit/catalogue_param.h"
#include "tools/testkit/fault_peers.h"
#include "tools/testkit/postgres_cluster.h"
#include "tools/testkit/process.h"
#include "tools/testkit/sqlite_hold.h"
#include "tools/testkit/temp_dir.h"
#include "tools/testkit/test_server.h"
#include "tools/testkit/testserver_data.h"
#include "tools/testkit/xfer_peer.h"

namespace {

using testkit::CatalogueBackend;
using testkit::ServedSamples;
using Arguments = std::vector<std::string>;

constexpr const char* kStation = "ABC";
constexpr double kRate = 100.0;
// 2023-11-14 22:13:20 UTC; the window starts there, so every stream's file
// is named after it.
constexpr const char* kStartEpoch = "1700000000";
constexpr const char* kWindow = "tw=2023,11,14,22,13,20:2023,11,14,22,23,20";
constexpr const char* kFileNamePrefix = "14112023-221320-";
constexpr const char* kFinished = "finished...\n";
constexpr const char* kLissNotice = "You should use only real-time data for LISS-server\n";
constexpr int kExitNormal = 0;
constexpr int kExitFailedStart = 255;
// Real time a virtual-time run gives the server before a wait counts as
// silence, where silence is the fault under test.
constexpr int kStallPatienceMs = 200;
constexpr double kRecordWaitLimit = 120.0;
constexpr double kXferWaitLimit = 60.0;
constexpr unsigned kNoiseSeed = 12345;
constexpr unsigned kFramesPastEndOffset = 496;

Arguments With(Arguments first, const Arguments& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Two channels of one location code, 100 samples per second, with a gap:
// several segments per stream. xfer carries no location code, so its data
// is served with the blank one.
Arguments Data(const std::string& location = "00", const std::string& seconds = "200") {
  return {"--station", kStation,   "--network", "XX",      "--channels", "BHZ,BHN", "--locations", location,
          "--rate",    "100",      "--start",   kStartEpoch, "--seconds", seconds,  "--signal",    "widths",
          "--gap-at",  "90",       "--gap-seconds", "7"};
}

// The samples the test server reports for its data options (or --file).
ServedSamples ServedBy(const Arguments& data) {
  testkit::TempDir dir("selvadur-served");
  // Writing the records as well ends the server instead of serving.
  if (testkit::TestServer::Run(With(data, {"--write-samples", dir.path(), "--write-mseed", dir.File("r.mseed")})) != 0)
    return {};
  return testkit::ReadServedSamples(dir.path(), kStation);
}

// The samples that `records` carry.
ServedSamples SamplesOf(const std::vector<std::string>& records) {
  testkit::TempDir dir("selvadur-records");
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  if (!testkit::WriteFileBytes(dir.File("records.mseed"), bytes)) return {};
  return ServedBy({"--file", dir.File("records.mseed")});
}

std::vector<std::string> FirstRecords(const std::vector<std::string>& records, size_t count) {
  return {records.begin(), records.begin() + static_cast<long>(std::min(count, records.size()))};
}

// The first counts[stream] samples of every stream, in time order.
ServedSamples FirstSamples(const ServedSamples& served, const std::map<std::string, size_t>& counts) {
  ServedSamples first;
  for (const auto& [key, segments] : served) {
    auto wanted = counts.find(key);
    size_t left = wanted == counts.end() ? 0 : wanted->second;
    for (const testkit::SampleSegment& segment : segments) {
      if (left == 0) break;
      testkit::SampleSegment part = segment;
      part.samples.resize(std::min(left, part.samples.size()));
      left -= part.samples.size();
      first[key].push_back(std::move(part));
    }
  }
  return first;
}

size_t SampleCount(const ServedSamples& served) {
  size_t total = 0;
  for (const auto& [key, segments] : served)
    for (const testkit::SampleSegment& segment : segments) total += segment.samples.size();
  return total;
}

// Samples per stream that FILELIST rows claim (TQTY x SPS).
std::map<std::string, size_t> RowSamples(const std::vector<testkit::SqlRow>& rows) {
  std::map<std::string, size_t> counts;
  for (const testkit::SqlRow& row : rows)
    counts[(row[2] == "??" ? "" : row[2]) + "." + row[1]] +=
        static_cast<size_t>(std::llround(std::stod(row[5]) * std::stod(row[6])));
  return counts;
}

// Bytes in the station's directory of the data directory.
uintmax_t DataBytes(const std::string& data_dir) {
  uintmax_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir + "/" + kStation, error))
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  return total;
}

// The output lines other than the connection lines, the LISS notice and the
// closing line, in order.
std::vector<std::string> MiddleLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Connected to ", 0) == 0 || line + "\n" == kFinished || line + "\n" == kLissNotice) continue;
    lines.push_back(line);
  }
  return lines;
}

// Standard input from /dev/null while a run in this process lasts, so the
// closing key press is never waited for, even under a terminal.
class StdinFromNull {
 public:
  StdinFromNull() : saved_(dup(STDIN_FILENO)) {
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
  }
  ~StdinFromNull() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// A virtual clock that gives the test a word before every wait of the
// logger's, so that it can act at a point of the run the data fixes. When
// the word answers true, the wait reports the socket readable at once.
class HookClock : public xfertest::PeerClock {
 public:
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override {
    if (on_wait && on_wait()) return platform::WaitResult::kReadable;
    return PeerClock::WaitReadable(handle, timeout_ms);
  }
  std::function<bool()> on_wait;
};

// One logger run of a test: its INI file, data directory and catalogue.
class FaultRun : public testing::Test {
 protected:
  void UseCatalogue(CatalogueBackend backend) {
    catalogue_ = std::make_unique<testkit::CatalogueFixture>(backend);
    ASSERT_TRUE(catalogue_->ready()) << catalogue_->error();
    data_source_ = catalogue_->dsn();
  }
  testkit::CatalogueFixture& catalogue() { return *catalogue_; }

  // The group section for a server of `type` on 127.0.0.1:port.
  void UseServer(const std::string& type, int port, const std::string& locations = "00") {
    type_ = type;
    std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\nSTATION=" << kStation << "\nSERVER=127.0.0.1\nSRV_TYPE="
                                             << type << "\nPORT=" << port << "\nLCODE=" << locations
                                             << "\nCHAN=BHZ,BHN\n";
  }

  Arguments Command(const Arguments& extra) const {
    return With({SELVADUR_BIN, "gr=1", "ini=" + dir_.File("Selvadur.ini"), "odbc=" + data_source_,
                 "user=" + catalogue_->user(), "password=" + catalogue_->password(), "data=" + data_dir_},
                extra);
  }

  // Runs the logger in this process on `clock`.
  testkit::ProcessResult RunHere(platform::Clock& clock, const Arguments& extra = {kWindow}) {
    const Arguments command = Command(extra);
    std::vector<const char*> argv;
    for (const std::string& word : command) argv.push_back(word.c_str());
    testkit::ProcessResult result;
    {
      StdinFromNull no_keys;
      testing::internal::CaptureStdout();
      result.exit_status = RunLogger(static_cast<int>(argv.size()), argv.data(), clock);
      result.output = testing::internal::GetCapturedStdout();
    }
    // The run installed its stop handlers; the test binary stops as usual.
    platform::ClearStopRequest();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return result;
  }

  std::string ConnectedLines() const {
    return std::string(type_ == "liss" ? kLissNotice : "") + "Connected to database: " + data_source_ + " (" +
           catalogue_->user() + ")\nConnected to server: 127.0.0.1 (" + type_ + ")\n";
  }

  // What the archive holds against `served`: empty when files and rows hold
  // exactly those samples.
  std::string ArchiveProblems(const ServedSamples& served) {
    testkit::ArchiveExpectation expectation{kStation, data_dir_, kRate, nullptr};
    return testkit::CheckArchive(catalogue_->Query(testkit::ArchiveRowsQuery(kStation)), served, expectation);
  }

  testkit::TempDir dir_{"selvadur-faults"};
  std::string data_dir_ = dir_.File("data");
  std::string data_source_;
  std::string type_;

 private:
  std::unique_ptr<testkit::CatalogueFixture> catalogue_;
};

// ---- The data server ------------------------------------------------------

class ServerFaults : public FaultRun {
 protected:
  void SetUp() override { UseCatalogue(CatalogueBackend::kSqlite); }
};

TEST_F(ServerFaults, PeerEndsOrFallsSilentInTheMiddleOfTheData) {
  struct Case {
    const char* type;
    const char* protocol;
    const char* fault;
    size_t units;  // whole units sent before the fault
  } cases[] = {
      {"seed", "seedlink", "--close-mid-unit", 9},
      {"liss", "liss", "--close-mid-unit", 14},
      {"seed", "seedlink", "--stall-after", 11},
      {"liss", "liss", "--stall-after", 6},
  };
  const std::vector<std::string> records = testkit::GenerateRecords(Data());
  ASSERT_FALSE(records.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.fault);
    const bool stall = std::string(c.fault) == "--stall-after";
    testkit::TestServer server(With(Data(), {"--protocol", c.protocol, c.fault, std::to_string(c.units), "--once"}));
    ASSERT_NE(server.port(), 0);
    UseServer(c.type, server.port());
    xfertest::PeerClock clock;
    if (stall) clock.patience_ms = kStallPatienceMs;
    const double start = clock.Now();
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitNormal);
    // Neither an end nor a silence is reported.
    EXPECT_EQ(result.output, ConnectedLines() + kFinished);
    if (stall) {
      EXPECT_GE(clock.Now() - start, kRecordWaitLimit);
    }
    EXPECT_EQ(ArchiveProblems(SamplesOf(FirstRecords(records, c.units))), "");
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
}

// Units that are no records of the station's channels, each the size of a
// unit, among the records: they are dropped and every record is archived.
TEST_F(ServerFaults, GarbageInsteadOfRecordsIsDropped) {
  const std::vector<std::string> records = testkit::GenerateRecords(Data("00", "60"));
  ASSERT_GE(records.size(), 8u);
  const std::string& sample = records[0];
  std::string zeros(sample.size(), '\0');
  std::string noise(sample.size(), '\0');
  std::minstd_rand generator(kNoiseSeed);
  for (char& byte : noise) byte = static_cast<char>(generator());
  std::string other_station = sample;
  other_station.replace(kStationOffset, kStationWidth, "XYZ  ");
  std::string frames_past_end = sample;
  // The beginning of data so near the record's end that its frames run past it.
  frames_past_end[kDataOffsetOffset] = static_cast<char>(kFramesPastEndOffset >> 8);
  frames_past_end[kDataOffsetOffset + 1] = static_cast<char>(kFramesPastEndOffset & 0xFF);
  const std::string line = "garbage line\r\n";
  std::string text = line + std::string(sample.size() - line.size(), 'x');
  const std::vector<std::string> garbage = {zeros, noise, other_station, frames_past_end, text};

  for (bool seedlink : {true, false}) {
    SCOPED_TRACE(seedlink ? "seed" : "liss");
    std::vector<std::string> units;
    int sequence = 0;
    auto unit = [&](const std::string& record) {
      return seedlink ? testkit::SeedLinkPacket(++sequence, record) : record;
    };
    for (size_t i = 0; i < records.size(); ++i) {
      if (i < garbage.size()) units.push_back(unit(garbage[i]));
      // A SeedLink server's garbage may also lack the packet header.
      if (seedlink && i < garbage.size()) units.push_back(garbage[i] + std::string(kSeedLinkHeaderSize, 'g'));
      units.push_back(unit(records[i]));
    }
    testkit::UnitServer server(seedlink, units, testkit::UnitServer::After::kClose);
    UseServer(seedlink ? "seed" : "liss", server.port());
    xfertest::PeerClock clock;
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitNormal);
    EXPECT_EQ(result.output, ConnectedLines() + kFinished);
    EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "");
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
}

// A refused start: the run ends with the failure status, nothing is written.
TEST_F(ServerFaults, RefusedRequestEndsTheStart) {
  struct Case {
    const char* type;
    Arguments server_options;
    const char* message;
  } cases[] = {
      {"seed", {"--error-on", "SELECT"}, "Unknown error\n"},
      {"xfer", {"--protocol", "xfer", "--xfer-refuse=5"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testkit::TestServer server(With(Data(""), c.server_options));
    ASSERT_NE(server.port(), 0);
    UseServer(c.type, server.port(), "??");
    xfertest::PeerClock clock;
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitFailedStart);
    EXPECT_EQ(result.output, "Connected to database: " + data_source_ + " (" + catalogue().user() + ")\n" +
                                 c.message);
    EXPECT_FALSE(std::filesystem::exists(data_dir_));
    EXPECT_TRUE(catalogue().Query(testkit::ArchiveRowsQuery(kStation)).empty());
  }
}

TEST_F(ServerFaults, XferDeferredManyTimesThenServed) {
  constexpr int kDeferrals = 9;
  testkit::TestServer server(With(Data(""), {"--protocol", "xfer", "--xfer-defer=" + std::to_string(kDeferrals)}));
  ASSERT_NE(server.port(), 0);
  UseServer("xfer", server.port(), "??");
  xfertest::PeerClock clock;
  testkit::ProcessResult result = RunHere(clock);
  EXPECT_EQ(result.exit_status, kExitNormal);
  EXPECT_EQ(result.output, ConnectedLines() + kFinished);
  const std::vector<int> pauses = {0, 260, 520, 780, 0, 260, 520, 780, 0, 260};
  EXPECT_EQ(clock.pauses, pauses);
  EXPECT_EQ(ArchiveProblems(ServedBy(Data(""))), "");
}

// The xfer stream broken after some data messages: the run ends normally
// and every sample of the messages that came whole is archived.
TEST_F(ServerFaults, XferMessageCutWithheldOrGarbled) {
  using Fault = testkit::XferRelay::Fault;
  struct Case {
    const char* name;
    Fault fault;
    int data_messages;
  } cases[] = {
      {"closed in the middle of a message", Fault::kCloseMidMessage, 7},
      {"silent", Fault::kStall, 4},
      {"garbage", Fault::kGarbage, 10},
  };
  const ServedSamples served = ServedBy(Data(""));
  const char* channel_keys[] = {".BHZ", ".BHN"};  // by index in the station table
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestServer server(With(Data(""), {"--protocol", "xfer"}));
    ASSERT_NE(server.port(), 0);
    testkit::XferRelay relay(server.port(), c.data_messages, c.fault);
    UseServer("xfer", relay.port(), "??");
    xfertest::PeerClock clock;
    if (c.fault == Fault::kStall) clock.patience_ms = kStallPatienceMs;
    const double start = clock.Now();
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitNormal);
    EXPECT_EQ(result.output, ConnectedLines() + kFinished);
    if (c.fault == Fault::kStall) {
      EXPECT_GE(clock.Now() - start, kXferWaitLimit);
    }
    std::map<std::string, size_t> passed;
    for (const auto& [index, count] : relay.samples_passed()) passed[channel_keys[index]] = count;
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(ArchiveProblems(FirstSamples(served, passed)), "");
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
}

// ---- The catalogue ----------------------------------------------------------

// Bytes of waveform data after which a catalogue fault starts and ends:
// the first flush, then about three more.
constexpr uintmax_t kFaultFromBytes = 1;
constexpr uintmax_t kFaultUntilBytes = 60000;

// A catalogue fault acted out from the logger's waits: it begins once the
// first segment is on disk and, when `end` is given, ends some flushes
// later. Each step is tried at every wait until it succeeds.
struct FaultWindow {
  std::function<bool()> begin;
  std::function<bool()> end;
  bool began = false;
  bool ended = false;

  void Attach(HookClock& clock, const std::string& data_dir) {
    clock.on_wait = [this, &data_dir] {
      const uintmax_t bytes = DataBytes(data_dir);
      if (!began && bytes >= kFaultFromBytes) began = begin();
      if (began && !ended && end && bytes >= kFaultUntilBytes) ended = end();
      return false;
    };
  }
};

class CatalogueFaults : public FaultRun {};

TEST_F(CatalogueFaults, PostgresGoesAwayInTheMiddleOfTheRun) {
  struct Case {
    const char* name;
    bool (testkit::PostgresCluster::*take_down)();
    bool comes_back;
  } cases[] = {
      {"killed, back", &testkit::PostgresCluster::Kill, true},
      {"stopped, back", &testkit::PostgresCluster::Stop, true},
      {"killed for good", &testkit::PostgresCluster::Kill, false},
  };
  const ServedSamples served = ServedBy(Data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCatalogue(CatalogueBackend::kPostgres);
    testkit::PostgresCluster& cluster = *testkit::PostgresCluster::Instance();
    testkit::ClusterRestart restart(cluster);
    testkit::TestServer server(With(Data(), {"--once"}));
    ASSERT_NE(server.port(), 0);
    UseServer("seed", server.port());
    HookClock clock;
    FaultWindow outage{[&] { return (cluster.*c.take_down)(); }, nullptr};
    if (c.comes_back) outage.end = [&] { return cluster.Start(); };
    outage.Attach(clock, data_dir_);
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_TRUE(outage.began);
    EXPECT_EQ(outage.ended, c.comes_back);
    EXPECT_EQ(result.exit_status, kExitNormal);
    ASSERT_TRUE(cluster.Start());
    ASSERT_TRUE(catalogue().Reconnect());
    EXPECT_EQ(DataBytes(data_dir_), SampleCount(served) * sizeof(float));
    if (c.comes_back) {
      // The statement that meets the dead connection reports it ("Database
      // error: ..."); nothing is reported lost or unwritten.
      EXPECT_EQ(result.output.rfind(ConnectedLines(), 0), 0u) << result.output;
      EXPECT_TRUE(result.output.ends_with(kFinished)) << result.output;
      EXPECT_EQ(result.output.find("Catalogue unreachable"), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find("Couldn't"), std::string::npos) << result.output;
      EXPECT_EQ(ArchiveProblems(served), "");
    } else {
      ASSERT_FALSE(MiddleLines(result.output).empty());
      const std::string last = MiddleLines(result.output).back();
      EXPECT_EQ(last.rfind("Catalogue unreachable: ", 0), 0u) << result.output;
      EXPECT_TRUE(last.ends_with(" segment registrations could not be made")) << result.output;
      // What was registered before is right.
      const auto rows = catalogue().Query(testkit::ArchiveRowsQuery(kStation));
      EXPECT_EQ(ArchiveProblems(FirstSamples(served, RowSamples(rows))), "");
    }
    std::filesystem::remove_all(data_dir_);
  }
}

// Another connection holds the SQLite file in an exclusive transaction for
// a few flushes: the registrations wait for it, none is lost.
TEST_F(CatalogueFaults, SqliteFileLockedByAnotherConnection) {
  UseCatalogue(CatalogueBackend::kSqlite);
  data_source_ = testkit::AddQuickLockTimeoutSource(catalogue());
  ASSERT_FALSE(data_source_.empty());

  // Paced, so that the link waits (and the logger commits) while the file
  // is held: data that arrives in one rush is committed only at its end.
  testkit::TestServer server(With(Data(), {"--once", "--slow", "1"}));
  ASSERT_NE(server.port(), 0);
  UseServer("seed", server.port());
  HookClock clock;
  FaultWindow hold{[&] { return catalogue().Exec("begin exclusive"); }, [&] { return catalogue().Exec("commit"); }};
  hold.Attach(clock, data_dir_);
  testkit::ProcessResult result = RunHere(clock);
  EXPECT_TRUE(hold.began);
  EXPECT_TRUE(hold.ended) << catalogue().session().last_error();
  EXPECT_EQ(result.exit_status, kExitNormal);
  const std::vector<std::string> messages = MiddleLines(result.output);
  EXPECT_FALSE(messages.empty());
  for (const std::string& line : messages) EXPECT_NE(line.find("database is locked"), std::string::npos) << line;
  EXPECT_EQ(ArchiveProblems(ServedBy(Data())), "");
}

// ---- The file system ------------------------------------------------------

std::string FileNameOf(const std::string& channel) { return kFileNamePrefix + channel + "_00." + kStation; }

TEST_F(CatalogueFaults, DataDirectoryCannotBeMade) {
  UseCatalogue(CatalogueBackend::kSqlite);
  // Below a regular file no directory can be made, not even by root.
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("plain-file"), "x"));
  data_dir_ = dir_.File("plain-file/data");
  testkit::TestServer server(With(Data(), {"--once"}));
  ASSERT_NE(server.port(), 0);
  UseServer("seed", server.port());
  xfertest::PeerClock clock;
  testkit::ProcessResult result = RunHere(clock);
  EXPECT_EQ(result.exit_status, kExitNormal);
  // Every segment is reported and none is registered.
  const std::vector<std::string> messages = MiddleLines(result.output);
  EXPECT_GE(messages.size(), 4u);
  for (const std::string& line : messages) {
    EXPECT_TRUE(line == "Couldn't open file: " + FileNameOf("BHZ") || line == "Couldn't open file: " + FileNameOf("BHN"))
        << line;
  }
  EXPECT_TRUE(catalogue().Query(testkit::ArchiveRowsQuery(kStation)).empty());
}

// The disk fills up (the file size limit of the process): segments that do
// not fit are reported and not registered; those before are intact.
TEST_F(CatalogueFaults, DiskFullPartway) {
  // SQLite's own files would meet the limit too; the server of PostgreSQL
  // writes its files in its own process.
  UseCatalogue(CatalogueBackend::kPostgres);
  constexpr long kFileLimit = 50000;  // two full segments of 4900 samples and a bit
  testkit::TestServer server(With(Data(), {"--once"}));
  ASSERT_NE(server.port(), 0);
  UseServer("seed", server.port());
  testkit::ProcessResult result = testkit::RunProcess(Command({kWindow}), {kFileLimit});
  EXPECT_EQ(result.exit_status, kExitNormal);
  const std::vector<std::string> messages = MiddleLines(result.output);
  EXPECT_GE(messages.size(), 2u) << result.output;
  for (const std::string& line : messages) {
    EXPECT_TRUE(line == "Couldn't write file: " + FileNameOf("BHZ") ||
                line == "Couldn't write file: " + FileNameOf("BHN"))
        << line;
  }
  const auto rows = catalogue().Query(testkit::ArchiveRowsQuery(kStation));
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(ArchiveProblems(FirstSamples(ServedBy(Data()), RowSamples(rows))), "");
}

// ---- The operator -------------------------------------------------------------

// The stop comes while the link receives: the units that receive brought
// are stored all the same, then the run ends without waiting for more.
TEST_F(FaultRun, OperatorStopDuringReceptionKeepsWhatItBrought) {
  UseCatalogue(CatalogueBackend::kSqlite);
  // Fewer bytes than the link takes in one receive.
  constexpr size_t kUnits = 12;
  const std::vector<std::string> records = FirstRecords(testkit::GenerateRecords(Data()), kUnits);
  ASSERT_EQ(records.size(), kUnits);
  testkit::UnitServer server(false, records, testkit::UnitServer::After::kHold);
  UseServer("liss", server.port());
  HookClock clock;
  bool stopped = false;
  clock.on_wait = [&] {
    if (stopped || !server.WaitUntilDelivered()) return false;
    platform::RequestStop();
    stopped = true;
    // From now on only the stop ends a wait.
    clock.patience_ms = 0;
    return true;
  };
  testkit::ProcessResult result = RunHere(clock);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(result.exit_status, kExitNormal);
  EXPECT_EQ(result.output, ConnectedLines() + kFinished);
  EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "");
}

// SIGTERM or SIGINT while the server is quiet: whatever the logger holds is
// written and registered, and the run ends normally.
TEST_F(FaultRun, OperatorStopWritesEverythingHeld) {
  struct Case {
    int signal_number;
    bool seedlink;
    CatalogueBackend backend;
  } cases[] = {
      {SIGTERM, false, CatalogueBackend::kSqlite},
      {SIGINT, true, CatalogueBackend::kPostgres},
      {SIGTERM, true, CatalogueBackend::kSqlite},
  };
  // Enough records for one flush on the way and segments held at the stop.
  constexpr size_t kUnits = 40;
  const std::vector<std::string> records = FirstRecords(testkit::GenerateRecords(Data()), kUnits);
  ASSERT_EQ(records.size(), kUnits);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.seedlink ? " seed" : " liss"));
    UseCatalogue(c.backend);
    std::vector<std::string> units;
    for (size_t i = 0; i < records.size(); ++i)
      units.push_back(c.seedlink ? testkit::SeedLinkPacket(static_cast<int>(i + 1), records[i]) : records[i]);
    testkit::UnitServer server(c.seedlink, units, testkit::UnitServer::After::kHold);
    UseServer(c.seedlink ? "seed" : "liss", server.port());
    testkit::ChildProcess logger(Command({kWindow}));
    ASSERT_TRUE(server.WaitUntilTaken());
    ASSERT_TRUE(logger.Signal(c.signal_number));
    testkit::ProcessResult result = logger.Wait();
    EXPECT_EQ(result.exit_status, kExitNormal);
    EXPECT_EQ(result.output, ConnectedLines() + kFinished);
    EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "");
    std::filesystem::remove_all(data_dir_);
  }
}

}  // namespace
