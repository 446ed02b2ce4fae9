// Whole runs of the logger against faults: of the data server, of the
// catalogue, of the file system and of the operator. Each run checks what
// the logger printed, how it ended, and that every sample it received is in
// its files and catalogue rows.
//
// Runs happen in this process on virtual time where a limit is long (120 s
// and 60 s waits, retry pauses) or where the test must act at a fixed point
// of the data; runs that are stopped by a signal or limited in file size
// are child processes of build/selvadur. The Windows test program has the
// runs in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>  // mingw-w64 has one too: dup, dup2, close

#include <cerrno>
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
#include "decode/time_conv.h"
#include "platform/clock.h"
#include "testing/testkit/archive_check.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/fault_peers.h"
#include "testing/testkit/logger_program.h"
#include "testing/testkit/mseed3_vectors.h"
#include "testing/testkit/mseed_records.h"
#include "testing/testkit/postgres_cluster.h"
#include "testing/testkit/process.h"
#include "testing/testkit/run_output.h"
#include "testing/testkit/sqlite_hold.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"
#include "testing/testkit/testserver_data.h"
#include "testing/testkit/xfer_peer.h"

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
constexpr int kExitLinkLost = 1;
constexpr const char* kClosedByServer = "the server closed the connection";
constexpr const char* kSilentForTheLimit = "no data for 120 s";
// Real time a virtual-time run gives the server before a wait counts as
// silence, where silence is the fault under test.
constexpr int kStallPatienceMs = 200;
constexpr double kRecordWaitLimit = 120.0;
constexpr double kXferWaitLimit = 60.0;
constexpr unsigned kNoiseSeed = 12345;
constexpr unsigned kFramesPastEndOffset = 496;
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
constexpr int kNullDeviceFlags = O_RDONLY;
// The Windows test program runs the logger in this process only; this
// stands for the program's name.
constexpr const char* kLoggerProgram = "selvadur.exe";
#else
constexpr const char* kNullDevice = "/dev/null";
constexpr int kNullDeviceFlags = O_RDONLY | O_CLOEXEC;
constexpr const char* kLoggerProgram = SELVADUR_BIN;
#endif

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
  std::istringstream in(testkit::SplitRunOutput(output).rest);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Connected to ", 0) == 0 || line + "\n" == kFinished || line + "\n" == kLissNotice) continue;
    lines.push_back(line);
  }
  return lines;
}

// How often `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Standard input from /dev/null while a run in this process lasts, so the
// closing key press is never waited for, even under a terminal.
class StdinFromNull {
 public:
  StdinFromNull() : saved_(dup(STDIN_FILENO)) {
    int null_fd = open(kNullDevice, kNullDeviceFlags);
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
// the word answers true, the wait reports the socket readable at once. The
// word is given the socket waited on.
class HookClock : public xfertest::PeerClock {
 public:
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override {
    if (on_wait && on_wait(handle)) return platform::WaitResult::kReadable;
    return PeerClock::WaitReadable(handle, timeout_ms);
  }
  std::function<bool(int socket)> on_wait;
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
  // `more` holds further lines of the group section.
  void UseServer(const std::string& type, int port, const std::string& locations = "00",
                 const std::string& more = "", const std::string& channels = "BHZ,BHN") {
    type_ = type;
    std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\nSTATION=" << kStation << "\nSERVER=127.0.0.1\nSRV_TYPE="
                                             << type << "\nPORT=" << port << "\nLCODE=" << locations
                                             << "\nCHAN=" << channels << "\n" << more;
  }

  Arguments Command(const Arguments& extra) const {
    return With({kLoggerProgram, "gr=1", "ini=" + dir_.File("Selvadur.ini"), "odbc=" + data_source_,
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
      const testkit::RunOutput split = testkit::SplitRunOutput(testing::internal::GetCapturedStdout());
      result.output = split.rest;
      stream_ends_ = split.stream_ends;
    }
    // The run installed its stop handlers; the test binary stops as usual.
    platform::ClearStopRequest();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return result;
  }

  // The closing lines per stream of the last RunHere.
  std::string stream_ends_;

  // The line that ends a run whose link to the server on `port` was lost.
  static std::string Lost(int port, const std::string& why) {
    return "Link to 127.0.0.1:" + std::to_string(port) + " lost: " + why + "\n";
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
  void SetUp() override {
    TESTKIT_NEEDS_TEST_SERVER();
    UseCatalogue(CatalogueBackend::kSqlite);
  }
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
    // The window was not served to its end: the run says why it ended.
    EXPECT_EQ(result.exit_status, kExitLinkLost);
    EXPECT_EQ(result.output,
              ConnectedLines() + Lost(server.port(), stall ? kSilentForTheLimit : kClosedByServer) + kFinished);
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
    // The server closes before the window's end.
    EXPECT_EQ(result.exit_status, kExitLinkLost);
    // Units without a packet header are skipped up to the next packet, with
    // one notice for the run however many there were; the record of a
    // configured stream whose frames run past its end is told of once.
    EXPECT_EQ(result.output, ConnectedLines() + (seedlink ? "Bytes that were no SeedLink packet were skipped.\n" : "") +
                                 "Records of ABC BHZ_00 are not archived: their data would lie outside the record\n" +
                                 Lost(server.port(), kClosedByServer) + kFinished);
    EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "");
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
}

// A record header that declares more than the longest record loses the
// framing: a window run ends there with status 1 and a line that says so,
// the records before it archived. (Skipping the declared length instead
// swallowed the rest of the window without a word.)
TEST_F(ServerFaults, FramingLossEndsAWindowRunWithOne) {
  const std::vector<std::string> records = testkit::GenerateRecords(Data());
  ASSERT_GE(records.size(), 6u);
  std::string declares_long = testkit::VectorRecords("float32_40sps.mseed").front();
  for (int i = 0; i < 4; ++i) declares_long[kMs3DataLengthOffset + i] = static_cast<char>((5000000 >> (8 * i)) & 0xFF);
  const size_t declared =
      DeclaredRecordLength(reinterpret_cast<const uint8_t*>(declares_long.data()), declares_long.size());
  for (bool seedlink : {true, false}) {
    SCOPED_TRACE(seedlink ? "seed" : "liss");
    std::vector<std::string> units;
    int sequence = 0;
    auto unit = [&](const std::string& record) {
      return seedlink ? testkit::SeedLinkPacket(++sequence, record) : record;
    };
    for (size_t i = 0; i < 3; ++i) units.push_back(unit(records[i]));
    units.push_back(unit(declares_long));
    for (size_t i = 3; i < records.size(); ++i) units.push_back(unit(records[i]));
    testkit::UnitServer server(seedlink, units, testkit::UnitServer::After::kClose);
    UseServer(seedlink ? "seed" : "liss", server.port());
    xfertest::PeerClock clock;
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitLinkLost);
    EXPECT_EQ(result.output, ConnectedLines() +
                                 Lost(server.port(), "framing lost: a header declared a record of " +
                                                         std::to_string(declared) +
                                                         " bytes, more than the 4096 one can have") +
                                 kFinished);
    EXPECT_EQ(ArchiveProblems(SamplesOf({records[0], records[1], records[2]})), "");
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
      {"seed", {"--error-on", "SELECT"}, "Unknown error\nThe server refused SELECT BHZ: ERROR\n"},
      {"xfer", {"--protocol", "xfer", "--xfer-refuse=5"}, " refused the request: status 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testkit::TestServer server(With(Data(""), c.server_options));
    ASSERT_NE(server.port(), 0);
    UseServer(c.type, server.port(), "??");
    xfertest::PeerClock clock;
    testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(result.exit_status, kExitFailedStart);
    const std::string told = std::string(c.type) == "xfer"
                                 ? "The xfer server 127.0.0.1:" + std::to_string(server.port()) + c.message
                                 : std::string(c.message);
    EXPECT_EQ(result.output, "Connected to database: " + data_source_ + " (" + catalogue().user() + ")\n" + told);
    // The station directory is made at the start; no file is written.
    EXPECT_TRUE(std::filesystem::is_empty(data_dir_ + "/" + kStation));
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
    const char* told;  // why the link was lost
  } cases[] = {
      {"closed in the middle of a message", Fault::kCloseMidMessage, 7, "the connection failed, closed or fell silent"},
      {"silent", Fault::kStall, 4, "the connection failed, closed or fell silent"},
      {"garbage", Fault::kGarbage, 10, "xfer error 3"},  // kXferErrorBadVersionOrType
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
    EXPECT_EQ(result.exit_status, kExitLinkLost);
    EXPECT_EQ(result.output, ConnectedLines() + Lost(relay.port(), c.told) + kFinished);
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

// The waits of the receive loop for the paced server's next packet that a
// catalogue fault lasts: some eighty packets, two flushes of each stream.
constexpr int kFaultWaits = 80;
// The data of these runs: 400 s, some 300 packets, of which the fault takes
// a part in the middle.
Arguments FaultRunData() { return Data("00", "400"); }
// The server's pause between packets in these runs (ms): the loop waits
// for every packet.
constexpr const char* kFaultPaceMs = "5";

// A catalogue fault acted out from the receive loop's waits: it begins once
// the first segment is on disk and, when `end` is given, ends kFaultWaits
// waits later. Each step is tried at every wait until it succeeds. Counted
// in the loop's waits, not in bytes on disk: the writer beside the loop
// writes on its own time, and a fault must end before the run does.
struct FaultWindow {
  std::function<bool()> begin;
  std::function<bool()> end;
  bool began = false;
  bool ended = false;
  int waits = 0;

  void Attach(HookClock& clock, const std::string& data_dir) {
    clock.on_wait = [this, &data_dir](int) {
      if (!began && DataBytes(data_dir) > 0) began = begin();
      if (began && !ended && end && ++waits >= kFaultWaits) ended = end();
      return false;
    };
  }
};

class CatalogueFaults : public FaultRun {
 protected:
  void SetUp() override { TESTKIT_NEEDS_TEST_SERVER(); }
};

#ifndef _WIN32  // stops and kills the PostgreSQL cluster, which the Windows test program only uses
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
  const ServedSamples served = ServedBy(FaultRunData());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCatalogue(CatalogueBackend::kPostgres);
    testkit::PostgresCluster& cluster = *testkit::PostgresCluster::Instance();
    testkit::ClusterRestart restart(cluster);
    // Paced, so that the link waits (and the logger commits) during the
    // outage.
    testkit::TestServer server(With(FaultRunData(), {"--once", "--slow", kFaultPaceMs}));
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
#endif

// Another connection holds the SQLite file in an exclusive transaction for
// a few flushes: the registrations wait for it, none is lost.
TEST_F(CatalogueFaults, SqliteFileLockedByAnotherConnection) {
  UseCatalogue(CatalogueBackend::kSqlite);
  data_source_ = testkit::AddQuickLockTimeoutSource(catalogue());
  ASSERT_FALSE(data_source_.empty());

  // Paced, so that the link waits (and the logger commits) while the file
  // is held: data that arrives in one rush is committed only at its end.
  testkit::TestServer server(With(FaultRunData(), {"--once", "--slow", kFaultPaceMs}));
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
  EXPECT_EQ(ArchiveProblems(ServedBy(FaultRunData())), "");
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
  // Found at the start, before the server is asked for anything that would
  // then be lost: the path and the system's reason, status 255.
  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_NE(result.output.find("Cannot write in the data directory: " + data_dir_), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Connected to server"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Couldn't open file"), std::string::npos) << result.output;
  EXPECT_TRUE(catalogue().Query(testkit::ArchiveRowsQuery(kStation)).empty());
}

#ifndef _WIN32  // a file-size limit for a child process is POSIX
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
  // The whole path and the system's reason.
  const auto failure = [&](const std::string& channel) {
    return "Couldn't write file: " + data_dir_ + "/" + kStation + "/" + FileNameOf(channel) + ": " +
           std::strerror(EFBIG);
  };
  for (const std::string& line : messages) {
    EXPECT_TRUE(line == failure("BHZ") || line == failure("BHN")) << line;
  }
  const auto rows = catalogue().Query(testkit::ArchiveRowsQuery(kStation));
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(ArchiveProblems(FirstSamples(ServedBy(Data()), RowSamples(rows))), "");
}
#endif

// ---- The operator -------------------------------------------------------------

// The stop comes while the link receives: the units that receive brought
// are stored all the same, then the run ends without waiting for more.
TEST_F(FaultRun, OperatorStopDuringReceptionKeepsWhatItBrought) {
  TESTKIT_NEEDS_TEST_SERVER();
  UseCatalogue(CatalogueBackend::kSqlite);
  // Fewer bytes than the link takes in one receive.
  constexpr size_t kUnits = 12;
  const std::vector<std::string> records = FirstRecords(testkit::GenerateRecords(Data()), kUnits);
  ASSERT_EQ(records.size(), kUnits);
  testkit::UnitServer server(false, records, testkit::UnitServer::After::kHold);
  UseServer("liss", server.port());
  HookClock clock;
  bool stopped = false;
  // The link waits before it receives: at its first wait every unit is
  // still unread on its socket.
  clock.on_wait = [&](int socket) {
    if (stopped || socket < 0 || !server.WaitUntilWaitingAt(socket)) return false;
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

// A server that sends records again within one connection (records 3 to 5
// after 9, then on): every sample is archived once, one row per stream,
// and the run names what it dropped. Before, the records sent again made
// rows that overlapped by their length.
TEST_F(FaultRun, RecordsSentAgainWithinOneConnectionAreArchivedOnce) {
  TESTKIT_NEEDS_TEST_SERVER();
  struct Case {
    bool seedlink;
    CatalogueBackend backend;
  } cases[] = {
      {true, CatalogueBackend::kSqlite},
      {false, CatalogueBackend::kPostgres},
      {true, CatalogueBackend::kPostgres},
      {false, CatalogueBackend::kSqlite},
  };
  const std::vector<std::string> records = FirstRecords(testkit::GenerateRecords(Data()), 16);
  ASSERT_EQ(records.size(), 16u);
  std::vector<size_t> order;
  for (size_t i = 0; i < 10; ++i) order.push_back(i);
  for (size_t i : {3, 4, 5}) order.push_back(i);
  for (size_t i = 10; i < records.size(); ++i) order.push_back(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seedlink ? "seed " : "liss ") + testkit::BackendName(c.backend));
    UseCatalogue(c.backend);
    std::vector<std::string> units;
    for (size_t i = 0; i < order.size(); ++i)
      units.push_back(c.seedlink ? testkit::SeedLinkPacket(static_cast<int>(i + 1), records[order[i]])
                                 : records[order[i]]);
    testkit::UnitServer server(c.seedlink, units, testkit::UnitServer::After::kClose);
    UseServer(c.seedlink ? "seed" : "liss", server.port());
    xfertest::PeerClock clock;
    const testkit::ProcessResult result = RunHere(clock);
    EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "") << result.output;
    EXPECT_EQ(catalogue().Query("select count(*) from FILELIST")[0][0], "2");
    // Said when dropping begins and, with the seconds, when it ends.
    const size_t begun = Count(result.output, "_00: dropping records before ");
    EXPECT_GE(begun, 1u) << result.output;
    EXPECT_EQ(Count(result.output, " s of records dropped, already received in this run\n"), begun) << result.output;
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
}

#ifndef _WIN32  // POSIX signals to a child process; the Windows build's Ctrl-C is tested from the native side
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
    const testkit::RunOutput split = testkit::SplitRunOutput(result.output);
    EXPECT_EQ(split.rest, ConnectedLines() + kFinished);
    const ServedSamples served = SamplesOf(records);
    EXPECT_EQ(ArchiveProblems(served), "");
    // Before the closing line, per stream what it kept: here one stretch,
    // one row, the samples served.
    std::string ends;
    for (const char* channel : {"BHZ", "BHN"}) {
      const std::vector<testkit::SampleSegment>& segments = served.at(std::string("00.") + channel);
      ASSERT_EQ(segments.size(), 1u);
      ends += std::string("Stream ") + channel + "_00: " + std::to_string(segments[0].samples.size()) +
              " samples, 1 rows started, 0 gaps, " + FormatIsoTime(segments[0].start) + " to " +
              FormatIsoTime(segments[0].start + (segments[0].samples.size() - 1) / kRate) + "\n";
    }
    EXPECT_EQ(split.stream_ends, ends);
    std::filesystem::remove_all(data_dir_);
  }
}

// The Windows build under Wine: Ctrl-C (Wine hands SIGINT to the console
// control handler as CTRL_C_EVENT) ends the run as SIGINT ends the native
// one, everything held written and registered.
TEST_F(FaultRun, WindowsConsoleStopWritesEverythingHeld) {
  Arguments command = testkit::LoggerCommand(testkit::LoggerProgram::kWindows);
  if (command.empty()) GTEST_SKIP() << "no Windows build (SELVADUR_WINDOWS_EXE)";
  constexpr size_t kUnits = 40;
  const std::vector<std::string> records = FirstRecords(testkit::GenerateRecords(Data()), kUnits);
  ASSERT_EQ(records.size(), kUnits);
  UseCatalogue(CatalogueBackend::kSqlite);
  std::vector<std::string> units;
  for (size_t i = 0; i < records.size(); ++i) units.push_back(testkit::SeedLinkPacket(static_cast<int>(i + 1), records[i]));
  testkit::UnitServer server(true, units, testkit::UnitServer::After::kHold);
  UseServer("seed", server.port());
  const Arguments logger_arguments = Command({kWindow});
  command.insert(command.end(), logger_arguments.begin() + 1, logger_arguments.end());
  testkit::ChildProcess logger(command);
  ASSERT_TRUE(server.WaitUntilTaken());
  ASSERT_TRUE(logger.Signal(SIGINT));
  testkit::ProcessResult result = logger.Wait();
  EXPECT_EQ(result.exit_status, kExitNormal);
  // The closing lines per stream aside, the stop is as quiet as a window's end.
  EXPECT_EQ(testkit::SplitRunOutput(testkit::ConsoleText(testkit::LoggerProgram::kWindows, result.output)).rest,
            ConnectedLines() + kFinished);
  EXPECT_EQ(ArchiveProblems(SamplesOf(records)), "");
}

#endif  // _WIN32

// ---- Records and servers as they are in the field --------------------------

class FieldRuns : public FaultRun {
 protected:
  void SetUp() override { UseCatalogue(CatalogueBackend::kSqlite); }

  // The archive against `served` at `rate`, for the rows of `channel` only.
  std::string ChannelProblems(const std::string& channel, double rate, const ServedSamples& served) {
    std::vector<testkit::SqlRow> rows;
    for (const testkit::SqlRow& row : catalogue().Query(testkit::ArchiveRowsQuery(kStation)))
      if (row[1] == channel) rows.push_back(row);
    testkit::ArchiveExpectation expectation{kStation, data_dir_, rate, nullptr};
    return testkit::CheckArchive(rows, served, expectation);
  }
  size_t RowCount() { return catalogue().Query(testkit::ArchiveRowsQuery(kStation)).size(); }
  void ClearArchive() {
    catalogue().Exec("delete from FILELIST");
    std::filesystem::remove_all(data_dir_);
  }
};

constexpr const char* kStandardKey = "SEEDLINK=standard\n";
constexpr const char* kNothingReceived = "No record was received from the server.\n";
constexpr const char* kTimeIgnored =
    "The server did not answer TIME: it may ignore the time window. "
    "SEEDLINK=standard asks for the window the standard way.\n";

// Printed lines as MiddleLines gives them.
std::vector<std::string> Lines(const std::vector<std::string>& printed) {
  std::vector<std::string> lines;
  for (const std::string& line : printed) lines.push_back(line.substr(0, line.size() - 1));
  return lines;
}

// The records of `records` that overlap [begin, end) epoch seconds.
std::vector<std::string> RecordsOverlapping(const std::vector<std::string>& records, double begin, double end) {
  std::vector<std::string> within;
  for (const std::string& record : records) {
    const testkit::UnpackedRecord r = testkit::Unpack(record);
    const double first = static_cast<double>(r.start_us) / 1e6;
    if (r.ok && first < end && first + r.samples.size() / r.sample_rate > begin) within.push_back(record);
  }
  return within;
}

// An hour of data on a server that takes TIME only in place of DATA: the
// standard dialogue gets a 10-minute window exactly, and the run ends when
// the server sends "END" (the connection stays open). The classic dialogue
// gets nothing, and the run says why and that it received nothing.
TEST_F(FieldRuns, StandardServerWindowBothDialogues) {
  TESTKIT_NEEDS_TEST_SERVER();
  TESTKIT_NEEDS_LIBMSEED();
  const Arguments data = {"--station", kStation, "--network", "XX", "--channels", "BHZ,BHN", "--locations", "00",
                          "--rate", "100", "--start", kStartEpoch, "--seconds", "3600", "--signal", "noise"};
  const double begin = 1700000000.0 + 1200, end = begin + 600;
  const Arguments window = {"tw=2023,11,14,22,33,20:2023,11,14,22,43,20"};
  const std::vector<std::string> within = RecordsOverlapping(testkit::GenerateRecords(data), begin, end);
  ASSERT_FALSE(within.empty());
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "classic");
    testkit::TestServer server(With(data, {"--seedlink-standard", "--linger", "60", "--once"}));
    ASSERT_NE(server.port(), 0);
    UseServer("seed", server.port(), "00", standard ? kStandardKey : "");
    // The run's clock stands at the window's end, as an operator's does
    // when the window is asked for: a record more than minutes after the
    // clock is refused.
    xfertest::PeerClock clock(end);
    clock.patience_ms = kStallPatienceMs;
    const double start = clock.Now();
    testkit::ProcessResult result = RunHere(clock, window);
    // The classic dialogue's run falls silent before the window's end.
    EXPECT_EQ(result.exit_status, standard ? kExitNormal : kExitLinkLost);
    if (standard) {
      EXPECT_EQ(result.output, ConnectedLines() + kFinished);
      EXPECT_LT(clock.Now() - start, kRecordWaitLimit);
      EXPECT_EQ(ArchiveProblems(SamplesOf(within)), "");
    } else {
      // The opening's notice comes before the connection line.
      EXPECT_EQ(MiddleLines(result.output),
                Lines({kTimeIgnored, kNothingReceived, Lost(server.port(), kSilentForTheLimit)}));
      EXPECT_EQ(RowCount(), 0u);
    }
    ClearArchive();
  }
}

// The operator's HELLO text may begin like the end marker or a packet
// header: the run archives the window all the same. A refusal that comes
// after its wait ends the run with the refusal's message. Both dialogues.
TEST_F(FieldRuns, OrganisationTextsAndLateRefusal) {
  TESTKIT_NEEDS_TEST_SERVER();
  const Arguments data = Data("00", "120");
  const ServedSamples all = ServedBy(data);
  ASSERT_FALSE(all.empty());
  struct Case {
    const char* name;
    Arguments server_options;
    bool refused;
  } cases[] = {
      {"ENDEAVOUR", {"--hello-organisation", "ENDEAVOUR Observatory"}, false},
      {"SLAC0123", {"--hello-organisation", "SLAC0123 lab"}, false},
      {"late refusal", {"--late-error-on", "TIME"}, true},
  };
  for (const bool standard : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (standard ? " standard" : " classic"));
      Arguments options = c.server_options;
      if (standard) options.push_back("--seedlink-standard");
      testkit::TestServer server(With(data, With(options, {"--once"})));
      ASSERT_NE(server.port(), 0);
      UseServer("seed", server.port(), "00", standard ? kStandardKey : "");
      xfertest::PeerClock clock;
      clock.patience_ms = kStallPatienceMs;
      testkit::ProcessResult result = RunHere(clock);
      EXPECT_EQ(result.exit_status, c.refused ? kExitLinkLost : kExitNormal);
      if (!c.refused) {
        EXPECT_EQ(result.output, ConnectedLines() + kFinished);
        EXPECT_EQ(ArchiveProblems(all), "");
      } else {
        // A TIME left unanswered in the classic dialogue is told of first.
        std::vector<std::string> expected = Lines(
            {kNothingReceived, "Unknown error\n", "The server refused a command after the opening: ERROR\n"});
        if (!standard) expected.insert(expected.begin(), Lines({kTimeIgnored})[0]);
        EXPECT_EQ(MiddleLines(result.output), expected);
        EXPECT_EQ(RowCount(), 0u);
      }
      ClearArchive();
    }
  }
}

// The same station code in two networks: with NETWORK=XX only XX's records
// are archived, whichever dialogue or protocol. Mixed, the rows would
// overlap and nothing would tell the copies apart.
TEST_F(FieldRuns, NetworkKeepsOtherNetworksOut) {
  TESTKIT_NEEDS_TEST_SERVER();
  TESTKIT_NEEDS_LIBMSEED();
  std::vector<int32_t> xx_samples(20000), yy_samples(20000);
  for (size_t i = 0; i < xx_samples.size(); ++i) {
    xx_samples[i] = static_cast<int32_t>((i * 37) % 2000) - 1000;
    yy_samples[i] = static_cast<int32_t>((i * 91) % 30000);
  }
  std::string xx_file, yy_file;
  for (const char* channel : {"BHZ", "BHN"}) {
    for (const auto& r : testkit::PackSteim2Records("XX", kStation, "00", channel, 1.7e9, kRate, xx_samples))
      xx_file.append(reinterpret_cast<const char*>(r.data()), r.size());
    for (const auto& r : testkit::PackSteim2Records("YY", kStation, "00", channel, 1.7e9, kRate, yy_samples))
      yy_file.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("xx.mseed"), xx_file));
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("yy.mseed"), yy_file));
  const ServedSamples xx = ServedBy({"--file", dir_.File("xx.mseed")});
  ASSERT_FALSE(xx.empty());
  const Arguments files = {"--file", dir_.File("xx.mseed"), "--file", dir_.File("yy.mseed")};
  struct Case {
    const char* type;
    const char* protocol;
    std::string keys;
  } cases[] = {
      {"seed", "seedlink", "NETWORK=XX\n"},
      {"seed", "seedlink", std::string("NETWORK=XX\n") + kStandardKey},
      {"liss", "liss", "NETWORK=xx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.keys);
    testkit::TestServer server(With(files, {"--protocol", c.protocol, "--once"}));
    ASSERT_NE(server.port(), 0);
    UseServer(c.type, server.port(), "00", c.keys);
    xfertest::PeerClock clock;
    testkit::ProcessResult result = RunHere(clock, {"tw=2023,11,14,22,13,20:2023,11,14,22,23,20"});
    // A SeedLink window ends with the server's end marker; a LISS server
    // knows no window and closes before its end.
    const bool liss = std::string(c.type) == "liss";
    EXPECT_EQ(result.exit_status, liss ? kExitLinkLost : kExitNormal);
    EXPECT_EQ(result.output, ConnectedLines() + (liss ? Lost(server.port(), kClosedByServer) : "") + kFinished);
    EXPECT_EQ(ArchiveProblems(xx), "");
    ClearArchive();
  }
}

// SeedLink servers send 4096-byte records when their ring holds them: such
// records between 512-byte ones, and a unit of garbage, lose nothing else.
TEST_F(FieldRuns, LongRecordsAndGarbageInASeedLinkFeed) {
  TESTKIT_NEEDS_LIBMSEED();
  ServedSamples served;
  std::vector<std::string> units;
  int sequence = 0;
  for (const char* channel : {"BHZ", "BHN"}) {
    testkit::SampleSegment segment{1.7e9, {}};
    double start = 1.7e9;
    for (const int length : {512, 4096, 512, 4096}) {
      std::vector<int32_t> part(6000);
      for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<int32_t>((segment.samples.size() + i) * 13 % 4001) - 2000;
      testkit::RecordLayout layout;
      layout.record_length = length;
      for (const std::string& record : testkit::PackRecords("XX", kStation, "00", channel, start, kRate, part, layout))
        units.push_back(testkit::SeedLinkPacket(++sequence, record));
      segment.samples.insert(segment.samples.end(), part.begin(), part.end());
      start += part.size() / kRate;
      if (length == 4096 && std::string(channel) == "BHZ") units.push_back(std::string(kSeedLinkHeaderSize + 512, 'g'));
    }
    served[std::string("00.") + channel].push_back(std::move(segment));
  }
  testkit::UnitServer server(true, units, testkit::UnitServer::After::kClose);
  UseServer("seed", server.port());
  xfertest::PeerClock clock;
  testkit::ProcessResult result = RunHere(clock);
  EXPECT_EQ(result.exit_status, kExitLinkLost);
  EXPECT_EQ(result.output, ConnectedLines() + "Bytes that were no SeedLink packet were skipped.\n" +
                               Lost(server.port(), kClosedByServer) + kFinished);
  EXPECT_EQ(ArchiveProblems(served), "");
}

// Records as libmseed writes them at every rate and in every layout the
// field has: each channel is archived exactly as libmseed decodes it, from
// libmseed's start time, with its rate.
TEST_F(FieldRuns, RecordsOfEveryRateAndLayoutAreArchivedExactly) {
  TESTKIT_NEEDS_LIBMSEED();
  enum Change { kNone, kNulPadding, kTimeCorrection };
  struct Channel {
    const char* code;
    double rate;
    testkit::RecordLayout layout;
    Change change;
  } channels[] = {
      {"VHZ", 0.1, {512, false, false}, kNone},
      {"LHZ", 1.0, {512, false, true}, kTimeCorrection},
      {"MHZ", 2.5, {512, true, false}, kNulPadding},
      {"BHZ", 20.0, {512, true, true}, kNone},
      {"HHZ", 100.0, {512, false, true}, kNulPadding},
  };
  // Microseconds past the second: only blockette 1001 carries the last two digits.
  const double start = 1.7e9 + 0.123457;
  for (const bool seedlink : {false, true}) {
    SCOPED_TRACE(seedlink ? "seed" : "liss");
    std::vector<std::string> units;
    std::map<std::string, ServedSamples> served;
    std::map<std::string, int64_t> first_start_us;
    int sequence = 0;
    for (const Channel& c : channels) {
      std::vector<int32_t> samples(3000);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 7919) % 20001) - 10000;
      testkit::SampleSegment segment;
      for (std::string record : testkit::PackRecords("XX", kStation, "00", c.code, start, c.rate, samples, c.layout)) {
        if (c.change == kNulPadding) testkit::PadCodesWithNul(record);
        if (c.change == kTimeCorrection) testkit::SetUnappliedTimeCorrection(record, 12345);
        const testkit::UnpackedRecord r = testkit::Unpack(record);
        ASSERT_TRUE(r.ok);
        if (segment.samples.empty()) {
          segment.start = static_cast<double>(r.start_us) / 1e6;
          first_start_us[c.code] = r.start_us;
        }
        segment.samples.insert(segment.samples.end(), r.samples.begin(), r.samples.end());
        units.push_back(seedlink ? testkit::SeedLinkPacket(++sequence, record) : record);
      }
      served[c.code][std::string("00.") + c.code].push_back(std::move(segment));
    }
    testkit::UnitServer server(seedlink, units, testkit::UnitServer::After::kClose);
    UseServer(seedlink ? "seed" : "liss", server.port(), "00", "", "VHZ,LHZ,MHZ,BHZ,HHZ");
    // The run's clock at the window's end: the slowest channel's records
    // reach 8 hours past its start.
    const std::string window_end = "2023,11,16,00,00,00";
    xfertest::PeerClock clock(ParseTimeString(window_end));
    testkit::ProcessResult result = RunHere(clock, {"tw=2023,11,14,00,00,00:" + window_end});
    // The server closes long before the window's end.
    EXPECT_EQ(result.exit_status, kExitLinkLost);
    EXPECT_EQ(result.output, ConnectedLines() + Lost(server.port(), kClosedByServer) + kFinished);
    for (const Channel& c : channels) {
      SCOPED_TRACE(c.code);
      EXPECT_EQ(ChannelProblems(c.code, c.rate, served[c.code]), "");
      // The first row begins at libmseed's start time; the catalogue's
      // doubles come back to 15 digits, 10 microseconds here.
      for (const testkit::SqlRow& row : catalogue().Query(testkit::ArchiveRowsQuery(kStation))) {
        if (row[1] != c.code) continue;
        EXPECT_NEAR(std::stod(row[4]), static_cast<double>(first_start_us[c.code]) / 1e6, 1e-5);
        break;
      }
    }
    ClearArchive();
  }
}

// miniSEED 3 records packed by libmseed 3 (the test vectors: 512- and
// 4096-byte records, a gap), served over SeedLink 4, over SeedLink 3 with
// the auto dialogue against a server that does not offer 4, and over LISS:
// the archive holds the vectors' true samples exactly. A copy of one record
// with a broken CRC among them is told of once and changes nothing else.
TEST_F(FieldRuns, MiniSeed3VectorsOnEveryServerKind) {
  TESTKIT_NEEDS_TEST_SERVER();
  std::string broken = testkit::VectorRecords("steim2_gap.mseed").at(5);
  broken[broken.size() - 7] ^= 0x20;
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("broken.mseed"), broken));
  const std::string vectors = SELVADUR_SOURCE_DIR "/decode/testdata/mseed3/";
  const Arguments files = {"--file", vectors + "steim2_gap.mseed", "--file", vectors + "steim2_4096.mseed",
                           "--file", dir_.File("broken.mseed")};
  ServedSamples served;
  for (const char* stem : {"steim2_gap", "steim2_4096"}) {
    for (const testkit::VectorSegment& v : testkit::VectorSegments(stem)) {
      testkit::SampleSegment segment;
      segment.start = static_cast<double>(v.start_us) / 1e6;
      segment.samples.assign(v.samples.begin(), v.samples.end());
      served["00." + v.stream.substr(v.stream.rfind('_') + 1)].push_back(std::move(segment));
    }
  }
  ASSERT_EQ(served.size(), 2u);
  // A LISS server closes after its records, before the window's end: the
  // run says it lost the link.
  struct Case {
    const char* type;
    Arguments server;
    const char* keys;
    bool lost;
  } cases[] = {
      {"seed", {"--seedlink-v4"}, "SEEDLINK=v4\nNETWORK=XX\n", false},
      {"seed", {"--seedlink-standard"}, "SEEDLINK=auto\n", false},
      {"liss", {"--protocol", "liss"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.keys);
    testkit::TestServer server(With(files, With(c.server, {"--once"})));
    ASSERT_NE(server.port(), 0);
    UseServer(c.type, server.port(), "00", c.keys, "BHZ,BHE");
    xfertest::PeerClock clock;
    clock.patience_ms = kStallPatienceMs;
    // The vectors' data lie in December 2026: the run's clock after them.
    clock.Advance(1.8e9 - clock.Now());
    testkit::ProcessResult result = RunHere(clock, {"tw=2026,12,16,09,59,00:2026,12,16,10,40,00"});
    const std::string lost =
        c.lost ? "Link to 127.0.0.1:" + std::to_string(server.port()) + " lost: the server closed the connection\n" : "";
    EXPECT_EQ(result.exit_status, c.lost ? 1 : kExitNormal);
    std::string connected = ConnectedLines();
    if (std::string(c.keys) == "SEEDLINK=auto\n")
      connected.insert(connected.find("Connected to server"),
                       "SEEDLINK=auto: the server does not offer SeedLink 4; the link speaks SeedLink 3 (the standard "
                       "dialogue).\n");
    EXPECT_EQ(result.output, connected +
                                 "Records of ABC BHZ_00 are not archived: their CRC does not match their bytes\n" +
                                 lost + kFinished);
    EXPECT_EQ(ArchiveProblems(served), "");
    ClearArchive();
  }
}

}  // namespace
