// Live runs in this process against the test server's live data, on both
// catalogues: links lost in every way at random moments, INFO packets among
// the data, a run across UTC midnight. The logger waits on a virtual clock
// (pauses before a new opening and a silent link's limit pass at once);
// the server's data follow the wall clock at a pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "decode/miniseed.h"
#include "decode/time_conv.h"
#include "platform/clock.h"
#include "testing/testkit/archive_check.h"
#include "testing/testkit/catalogue_fixture.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/logger_program.h"
#include "testing/testkit/mseed3_vectors.h"
#include "testing/testkit/process.h"
#include "testing/testkit/run_output.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"
#include "testing/testkit/test_sockets.h"
#include "testing/testkit/testserver_data.h"
#include "testing/testkit/xfer_peer.h"

namespace {

using Arguments = std::vector<std::string>;
using testkit::CatalogueBackend;

constexpr const char* kStation = "ABC";
constexpr double kRate = 100.0;

Arguments With(Arguments first, const Arguments& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The logger's clock: virtual time as in the fault runs, with a real moment
// for every pause, so that a server started again has time to listen; the
// test is told before every wait. Told the live data's pace (FollowData),
// it never reads earlier than the data's clock, as a live run's clock
// stands where its data are recorded: virtual time alone moves only in
// waits, the data outrun it, and a record that begins more than minutes
// after the run's clock is refused.
class LiveClock : public xfertest::PeerClock {
 public:
  // The data's clock reads `start` at the wall-clock time `origin` and runs
  // `pace` times faster than real time.
  void FollowData(double start, double origin, double pace) {
    data_start_ = start;
    data_origin_ = origin;
    data_pace_ = pace;
  }
  double Now() override { return std::max(PeerClock::Now(), DataNow()); }
  void SleepMs(int milliseconds) override {
    CatchUp();
    PeerClock::SleepMs(milliseconds);
  }
  platform::WaitResult WaitReadable(int handle, int timeout_ms) override {
    CatchUp();
    if (handle >= 0) {
      ++socket_waits;
    } else {
      ++pauses_waited;
    }
    if (before_wait) before_wait();
    if (handle < 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, kRealPauseMs)));
    return PeerClock::WaitReadable(handle, timeout_ms);
  }
  platform::WaitResult WaitWritable(int handle, int timeout_ms) override {
    CatchUp();
    return PeerClock::WaitWritable(handle, timeout_ms);
  }
  std::function<void()> before_wait;
  // Waits on a socket so far, and waits on none (pauses).
  int socket_waits = 0;
  int pauses_waited = 0;

 private:
  static constexpr int kRealPauseMs = 20;

  double DataNow() const {
    return data_pace_ > 0.0 ? data_start_ + (WallNow() - data_origin_) * data_pace_ : -HUGE_VAL;
  }
  // A wait's virtual time runs on from the data's clock. Only the waiting
  // thread moves the clock; the run's writer thread reads Now().
  void CatchUp() {
    const double behind = DataNow() - PeerClock::Now();
    if (behind > 0.0) Advance(behind);
  }

  double data_start_ = 0.0;
  double data_origin_ = 0.0;
  double data_pace_ = 0.0;
};

// A LISS server played by the test: it accepts one client per entry of
// `connections` and sends it those bytes, then closes the connection. With
// `fill_backlog`, while it serves the first client it fills its backlog
// with connections of its own, so that the kernel drops the SYN of every
// later connect: a server that never answers. `served` counts the
// connections served whole.
class ScriptedLissServer {
 public:
  ScriptedLissServer(std::vector<std::string> connections, bool fill_backlog)
      : connections_(std::move(connections)), fill_backlog_(fill_backlog) {
    listen_fd_ = testkit::ListenLoopback(1, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedLissServer() {
    stop_ = true;
    thread_.join();
    for (int fd : fillers_) testkit::CloseSocketFd(fd);
    testkit::CloseSocketFd(listen_fd_);
  }
  int port() const { return port_; }
  int served() const { return served_.load(); }

 private:
  void Serve() {
    for (const std::string& bytes : connections_) {
      int client = -1;
      while (!stop_ && client < 0) {
        if (testkit::PollReadable(listen_fd_, 20)) client = testkit::AcceptClient(listen_fd_);
      }
      if (client < 0) return;
      // Listening with a backlog of 1, the kernel queues two connections.
      if (fill_backlog_ && fillers_.empty()) {
        for (int i = 0; i < 2; ++i) fillers_.push_back(testkit::ConnectLoopback(port_));
      }
      for (size_t sent = 0; sent < bytes.size();) {
        const long n = testkit::SendBytes(client, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      testkit::CloseSocketFd(client);
      ++served_;
    }
  }

  std::vector<std::string> connections_;
  bool fill_backlog_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// Start and end (epoch seconds) of a miniSEED record.
std::pair<double, double> RecordSpan(const std::string& record) {
  MiniSeedHeader header;
  ReadMiniSeedHeader(reinterpret_cast<const uint8_t*>(record.data()), record.size(), header);
  const double start = header.start_us / 1e6;
  return {start, start + header.sample_count * header.sample_interval};
}

class LiveRun : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    TESTKIT_NEEDS_TEST_SERVER();
    catalogue_ = std::make_unique<testkit::CatalogueFixture>(GetParam());
    ASSERT_TRUE(catalogue_->ready()) << catalogue_->error();
  }

  void WriteIni(int port, const std::string& more, const std::string& type = "seed") {
    std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\nSTATION=" << kStation
                                             << "\nSERVER=127.0.0.1\nSRV_TYPE=" << type << "\nPORT=" << port
                                             << "\nLCODE=00\nCHAN=BHZ,BHN\nLIVE=yes\n" << more;
  }

  // Runs the logger in this process until `stop` answers true before one
  // of its waits; its exit status and output.
  std::pair<int, std::string> Run(LiveClock& clock, const Arguments& extra, std::function<bool()> stop) {
    const Arguments command = With({"selvadur", "gr=1", "ini=" + dir_.File("Selvadur.ini"),
                                    "odbc=" + catalogue_->dsn(), "user=" + catalogue_->user(),
                                    "password=" + catalogue_->password(), "data=" + data_dir_},
                                   extra);
    std::vector<const char*> argv;
    for (const std::string& word : command) argv.push_back(word.c_str());
    clock.before_wait = [stop] {
      if (!platform::StopRequested() && stop()) platform::RequestStop();
    };
    const int saved_stdin = dup(STDIN_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
    testing::internal::CaptureStdout();
    const int status = RunLogger(static_cast<int>(argv.size()), argv.data(), clock);
    std::string output = testing::internal::GetCapturedStdout();
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    platform::ClearStopRequest();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return {status, output};
  }

  std::vector<testkit::SqlRow> Rows() { return catalogue_->Query(testkit::ArchiveRowsQuery(kStation)); }

  // The server's samples of every stream from `from` to just before the
  // end of the stream's last row: what a run that began at `from` and was
  // stopped holds when it lost nothing and kept nothing twice.
  testkit::ServedSamples Expected(const Arguments& data, double from, const std::vector<testkit::SqlRow>& rows,
                                  double rate = kRate) {
    testkit::TempDir served("selvadur-live-served");
    if (testkit::TestServer::Run(With(data, {"--seconds", "2000", "--write-samples", served.path(), "--write-mseed",
                                             served.File("r.mseed")})) != 0)
      return {};
    const testkit::ServedSamples all = testkit::ReadServedSamples(served.path(), kStation);
    testkit::ServedSamples expected;
    for (const auto& [key, segments] : all) {
      double end = 0.0;
      for (const testkit::SqlRow& row : rows) {
        if ("00." + row[1] == key) end = std::max(end, std::stod(row[4]) + std::stod(row[5]));
      }
      for (const testkit::SampleSegment& segment : segments) {
        testkit::SampleSegment part;
        for (size_t i = 0; i < segment.samples.size(); ++i) {
          const double t = segment.start + i / rate;
          if (t < from - 0.5 / rate || t > end - 0.5 / rate) continue;
          if (part.samples.empty()) part.start = t;
          part.samples.push_back(segment.samples[i]);
        }
        if (!part.samples.empty()) expected[key].push_back(std::move(part));
      }
    }
    return expected;
  }

  std::string Problems(const testkit::ServedSamples& expected, const std::vector<testkit::SqlRow>& rows,
                       double rate = kRate) {
    testkit::ArchiveExpectation expectation{kStation, data_dir_, rate, nullptr};
    return testkit::CheckArchive(rows, expected, expectation);
  }

  testkit::TempDir dir_{"selvadur-live"};
  std::string data_dir_ = dir_.File("data");
  std::unique_ptr<testkit::CatalogueFixture> catalogue_;
};

// Five losses of each kind at random moments (the server closes the
// connection, resets it, falls silent, or is killed and started again),
// INFO packets among the data, then an operator's stop: every sample from
// the run's begin to where it stopped is archived once, in one row and one
// file per stream, and each loss was named before the link was opened
// again.
TEST_P(LiveRun, EveryLossIsRecoveredWithoutGapOrDuplicate) {
  const double start = 1700000000.0;
  const Arguments data = {"--station", kStation, "--network", "XX", "--channels", "BHZ,BHN", "--locations", "00",
                          "--rate", "100", "--start", "1700000000", "--signal", "noise"};
  // The data's clock stands at the start now and runs 100 times faster
  // than real time.
  const double origin = WallNow();
  const Arguments live = With(data, {"--live", "--pace", "100", "--live-origin", Fixed(origin), "--info-every",
                                     "5", "--live-faults", "close,reset,stall", "--fault-after", "20",
                                     "--fault-count", "15", "--fault-seed", "20"});
  auto server = std::make_unique<testkit::TestServer>(live);
  const int port = server->port();
  ASSERT_NE(port, 0);
  WriteIni(port, "NETTIMEOUT=10\nRECONNECT=4\n");

  // Five times the server is killed and started again on its port, from
  // another thread, while the run goes on.
  std::atomic<bool> restarts_done{false};
  std::atomic<bool> restart_failed{false};
  std::thread restarter([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      server->Kill();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      server = std::make_unique<testkit::TestServer>(live, testkit::ServerProgram::kNative, port);
      if (server->port() != port) restart_failed = true;
    }
    restarts_done = true;
  });
  LiveClock clock;
  clock.FollowData(start, origin, 100.0);
  clock.patience_ms = 200;
  const auto begun = std::chrono::steady_clock::now();
  // Once the restarts are over, the run goes on for a while and is stopped.
  std::chrono::steady_clock::time_point done_at{};
  auto stop = [&] {
    if (!restarts_done) return std::chrono::steady_clock::now() - begun > std::chrono::seconds(60);
    if (done_at == std::chrono::steady_clock::time_point{}) done_at = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - done_at > std::chrono::milliseconds(1500);
  };
  const auto [status, output] = Run(clock, {"tw=2023,11,14,22,13,30:"}, stop);
  restarter.join();
  ASSERT_FALSE(restart_failed);
  EXPECT_EQ(status, 0) << output;
  // Every loss is named once, before the link is opened again.
  EXPECT_GE(Count(output, " lost: the server closed the connection\n"), 5u) << output;
  EXPECT_GE(Count(output, " lost: connection reset\n"), 5u) << output;
  EXPECT_GE(Count(output, " lost: no data for 10 s\n"), 5u) << output;
  EXPECT_GE(Count(output, "Connected to server: 127.0.0.1 (seed)\n"), 21u) << output;
  // The pauses double from a second up to RECONNECT.
  for (int pause : clock.pauses) EXPECT_LE(pause, 4000);

  const std::vector<testkit::SqlRow> rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(Problems(Expected(data, start + 10, rows), rows), "") << output;
  // One row and one file per stream: a reconnect starts neither.
  EXPECT_EQ(rows.size(), 2u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_ + "/" + kStation)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// The logger program killed (SIGKILL) a while after a backlog came in at
// full speed: every sample it received more than FLUSH seconds (and a
// commit) before the kill is in a row, exactly once. Backlogs that fill no
// segment (30 s at 100 sps, 300 s at 1 sps) left no row at all before
// FLUSH. The data's clock is the wall clock; FLUSH is one second and the
// kill comes 2.5 s after the start, so the test stays short.
TEST_P(LiveRun, AKilledLoggerHasEverySampleItReceivedInARow) {
  if (testkit::LoggerCommand(testkit::LoggerProgram::kNative).empty()) GTEST_SKIP() << "no logger program";
  constexpr double kFlushSeconds = 1.0;
  constexpr auto kKillAfter = std::chrono::milliseconds(2500);
  // The row's end may lie this far before the kill: FLUSH, a commit, and a
  // record's worth the server had not yet sent.
  constexpr double kSlackSeconds = 1.5;
  struct Case {
    const char* rate;
    double backlog_seconds;
    const char* chunk_samples;  // one record every 0.1 s or 1 s
  } cases[] = {{"100", 30.0, "10"}, {"1", 300.0, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const double rate = std::stod(c.rate);
    const double start = std::floor(WallNow()) - c.backlog_seconds;
    const Arguments data = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00",
                            "--rate", c.rate, "--start", Fixed(start), "--signal", "noise", "--chunk-samples",
                            c.chunk_samples};
    testkit::TestServer server(With(data, {"--live", "--pace", "1", "--live-origin", Fixed(start)}));
    ASSERT_NE(server.port(), 0);
    WriteIni(server.port(), "FLUSH=1\n");
    const std::string station_dir = data_dir_ + "/" + kStation;
    std::filesystem::remove_all(station_dir);
    ASSERT_TRUE(catalogue_->Exec("delete from FILELIST"));
    Arguments command = testkit::LoggerCommand(testkit::LoggerProgram::kNative);
    command = With(command, {"gr=1", "ini=" + dir_.File("Selvadur.ini"), "odbc=" + catalogue_->dsn(),
                             "user=" + catalogue_->user(), "password=" + catalogue_->password(), "data=" + data_dir_,
                             "tw=" + FormatTimeString(start) + ":"});
    testkit::ChildProcess logger(command);
    std::this_thread::sleep_for(kKillAfter);
    const double killed_at = WallNow();
    ASSERT_TRUE(logger.Signal(SIGKILL));
    const testkit::ProcessResult result = logger.Wait();

    const std::vector<testkit::SqlRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << result.output;
    EXPECT_NEAR(std::stod(rows[0][4]), start, 0.5 / rate);
    EXPECT_GE(std::stod(rows[0][4]) + std::stod(rows[0][5]), killed_at - kFlushSeconds - kSlackSeconds)
        << result.output;
    EXPECT_EQ(Problems(Expected(data, start, rows, rate), rows, rate), "") << result.output;
  }
}

// A live run across UTC midnight: each stream's file ends there and the
// first block of the new day opens the next file, named after it, with a
// row that begins where the last one ended.
TEST_P(LiveRun, MidnightStartsTheNextDayFile) {
  const double midnight = 1700006400.0;  // 2023-11-15 00:00:00 UTC
  const double start = midnight - 60.0;
  const Arguments data = {"--station", kStation, "--network", "XX", "--channels", "BHZ,BHN", "--locations", "00",
                          "--rate", "100", "--start", Fixed(start), "--signal", "noise"};
  const double origin = WallNow();
  const Arguments live = With(data, {"--live", "--pace", "200", "--live-origin", Fixed(origin)});
  testkit::TestServer server(live);
  ASSERT_NE(server.port(), 0);
  // At 200 times real time the default FLUSH would hand over and commit 20
  // times a real second, and the stop, which looks at the rows between the
  // run's waits, would come minutes late; the day's end is what this test
  // is about.
  WriteIni(server.port(), "FLUSH=100000\n");
  // The run's clock crosses midnight with its data.
  LiveClock clock;
  clock.FollowData(start, origin, 200.0);
  clock.patience_ms = 200;
  // Stopped a moment of real time after both streams' first-day rows were
  // registered (the new day's first block ends them), however slowly the
  // machine runs; the new day's data then flows on meanwhile.
  using Steady = std::chrono::steady_clock;
  const auto begun = Steady::now();
  Steady::time_point looked = begun, day_ended{};
  const auto [status, output] = Run(clock, {"tw=2023,11,14,23,59,00:"}, [&] {
    const auto now = Steady::now();
    if (day_ended == Steady::time_point{} && now - looked > std::chrono::milliseconds(100)) {
      looked = now;
      size_t ended = 0;
      for (const testkit::SqlRow& row : Rows()) ended += std::fabs(std::stod(row[4]) + std::stod(row[5]) - midnight) < 1e-3;
      if (ended == 2) day_ended = now;
    }
    if (day_ended != Steady::time_point{}) return now - day_ended > std::chrono::milliseconds(300);
    return now - begun > std::chrono::seconds(30);
  });
  EXPECT_EQ(status, 0) << output;
  const std::vector<testkit::SqlRow> rows = Rows();
  testkit::ArchiveExpectation expectation{kStation, data_dir_, kRate, nullptr};
  expectation.one_row_per_stretch = false;
  EXPECT_EQ(testkit::CheckArchive(rows, Expected(data, start, rows), expectation), "");
  // Two rows per stream, meeting at midnight, each in a file of its day.
  ASSERT_EQ(rows.size(), 4u);
  for (const testkit::SqlRow& row : rows) {
    const double begin = std::stod(row[4]);
    const double end = begin + std::stod(row[5]);
    const std::string expected_file = (begin < midnight ? "14112023-235900-" : "15112023-000000-") + row[1] + "_00.ABC";
    EXPECT_EQ(row[3], expected_file);
    if (begin < midnight) {
      EXPECT_NEAR(end, midnight, 1e-6) << row[1];
    } else {
      EXPECT_NEAR(begin, midnight, 1e-6) << row[1];
    }
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_ + "/" + kStation)) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);
}

// A server that falls silent shows in the status line while the link
// waits, and the limit then ends the link, which is opened again.
TEST_P(LiveRun, SilentServerShowsInTheStatusLine) {
  const Arguments live = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00",
                          "--live", "--pace", "100", "--live-origin", Fixed(WallNow()), "--live-faults", "stall",
                          "--fault-after", "3", "--fault-count", "1"};
  testkit::TestServer server(live);
  ASSERT_NE(server.port(), 0);
  WriteIni(server.port(), "CHAN=BHZ\nSTATUS=10\nNETTIMEOUT=35\n");
  LiveClock clock;
  clock.patience_ms = 200;
  // Stopped a moment of real time after the link was lost (35 s of the
  // run's clock) and opened again, however slowly the machine runs.
  const double lost_by = clock.Now() + 36.0;
  const auto begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point reopened{};
  const auto [status, output] = Run(clock, {}, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (reopened == std::chrono::steady_clock::time_point{} && clock.Now() >= lost_by) reopened = now;
    if (reopened != std::chrono::steady_clock::time_point{} && now - reopened > std::chrono::milliseconds(500))
      return true;
    return now - begun > std::chrono::seconds(30);
  });
  EXPECT_EQ(status, 0) << output;
  // The three units come at once, then the status lines every 10 s count
  // the silence from the last of them.
  const size_t lost = output.find("lost: no data for 35 s\n");
  ASSERT_NE(lost, std::string::npos) << output;
  EXPECT_LT(output.find(": no record for 20 s;"), lost) << output;
  EXPECT_LT(output.find(": no record for 30 s;"), lost) << output;
  EXPECT_NE(output.find("Connected to server: ", lost), std::string::npos) << output;
}

// A refusal that answers a new opening is a configuration problem, not a
// loss: the run ends as a failed start does, with the refused command.
TEST_P(LiveRun, RefusalOfANewOpeningEndsTheRunAsAFailedStart) {
  const Arguments data = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00",
                          "--live", "--pace", "100", "--live-origin", Fixed(WallNow())};
  auto server = std::make_unique<testkit::TestServer>(data);
  const int port = server->port();
  ASSERT_NE(port, 0);
  WriteIni(port, "CHAN=BHZ\n");
  LiveClock clock;
  const auto begun = std::chrono::steady_clock::now();
  bool replaced = false;
  const auto [status, output] = Run(clock, {}, [&] {
    // Once data flowed (many waits on the link after its short dialogue,
    // however slowly the machine runs), the server is replaced by one that
    // refuses SELECT.
    if (!replaced && clock.socket_waits > 50 && std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(300)) {
      server->Kill();
      server = std::make_unique<testkit::TestServer>(With(data, {"--error-on", "SELECT"}),
                                                     testkit::ServerProgram::kNative, port);
      replaced = true;
    }
    return std::chrono::steady_clock::now() - begun > std::chrono::seconds(30);
  });
  EXPECT_EQ(status, 255) << output;
  const std::string refused = "Unknown error\nThe server refused SELECT BHZ: ERROR\nfinished...\n";
  const std::string rest = testkit::SplitRunOutput(output).rest;
  ASSERT_GE(rest.size(), refused.size());
  EXPECT_EQ(rest.substr(rest.size() - refused.size()), refused) << output;
  EXPECT_FALSE(Rows().empty()) << "what came before is registered";
}

// The service manager hears from a live run through its notification
// socket: READY with what the run receives from once the link is open, the
// watchdog's word while the link waits for a silent server, the lost link
// and the next attempt, then receiving again.
TEST_P(LiveRun, ServiceManagerIsToldReadyStatusAndWatchdog) {
  const Arguments live = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00",
                          "--live", "--pace", "100", "--live-origin", Fixed(WallNow()), "--live-faults", "stall",
                          "--fault-after", "3", "--fault-count", "1"};
  testkit::TestServer server(live);
  ASSERT_NE(server.port(), 0);
  WriteIni(server.port(), "CHAN=BHZ\nNETTIMEOUT=10\n");

  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.File("notify");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
  // A watchdog of 4 s: the run says it is alive every 2 s of its clock.
  setenv("WATCHDOG_USEC", "4000000", 1);
  setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);

  std::vector<std::string> said;
  const auto drain = [&] {
    char message[512];
    ssize_t size;
    while ((size = recv(listener, message, sizeof message, 0)) > 0) said.emplace_back(message, size);
  };
  const std::string receiving = "STATUS=Receiving from 127.0.0.1:" + std::to_string(server.port());
  LiveClock clock;
  clock.patience_ms = 200;
  const auto begun = std::chrono::steady_clock::now();
  const auto [status, output] = Run(clock, {}, [&] {
    drain();
    size_t openings = 0;
    for (const std::string& message : said) openings += Count(message, receiving);
    return openings >= 2 || std::chrono::steady_clock::now() - begun > std::chrono::seconds(20);
  });
  drain();
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
  close(listener);
  EXPECT_EQ(status, 0) << output;

  ASSERT_FALSE(said.empty()) << output;
  EXPECT_EQ(said.front(), "READY=1\n" + receiving);
  const auto at = [&](const std::string& message) {
    for (size_t i = 0; i < said.size(); ++i) {
      if (said[i] == message) return i;
    }
    return said.size();
  };
  const size_t lost = at("STATUS=Link to 127.0.0.1:" + std::to_string(server.port()) + " lost: opening it again in 1 s");
  ASSERT_LT(lost, said.size()) << output;
  // The silence of 10 s before the loss holds several watchdog words.
  EXPECT_GE(static_cast<size_t>(std::count(said.begin(), said.begin() + lost, "WATCHDOG=1")), 3u);
  EXPECT_LT(lost, said.size() - 1);
  bool receiving_again = false;
  for (size_t i = lost + 1; i < said.size(); ++i) receiving_again |= said[i] == receiving;
  EXPECT_TRUE(receiving_again);
}

// A link lost before its first record is opened again from the moment of
// the run's first opening, not "from now": the records that reached the
// server meanwhile are archived, and the reopening says what it asks from.
TEST_P(LiveRun, LinkLostBeforeItsFirstRecordAsksFromTheFirstOpening) {
  const Arguments live = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00",
                          "--live", "--pace", "100", "--live-origin", Fixed(WallNow()), "--live-faults", "close",
                          "--fault-count", "1", "--fault-at-once"};
  testkit::TestServer server(live);
  ASSERT_NE(server.port(), 0);
  WriteIni(server.port(), "CHAN=BHZ\n");
  LiveClock clock;
  const double first_opening = clock.Now();
  const auto begun = std::chrono::steady_clock::now();
  const auto [status, output] = Run(clock, {}, [&] {
    return std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(1500);
  });
  EXPECT_EQ(status, 0) << output;
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const size_t lost = output.find("Link to " + endpoint + " lost: the server closed the connection\n");
  ASSERT_NE(lost, std::string::npos) << output;
  const double asked = ParseTimeString(FormatTimeString(first_opening));
  EXPECT_NE(output.find("The link to " + endpoint + " is opened again from " + FormatIsoTime(asked) + "\n", lost),
            std::string::npos)
      << output;
  // The data's clock ran on during the pause; the first row still begins
  // with the first record after the first opening.
  const std::vector<testkit::SqlRow> rows = Rows();
  ASSERT_FALSE(rows.empty()) << output;
  double first_sample = 1e300;
  for (const testkit::SqlRow& row : rows) first_sample = std::min(first_sample, std::stod(row[4]));
  EXPECT_LE(first_sample, std::ceil(first_opening) + 1.0) << output;
}

// A record stamped 6 h ahead of the run's clock among current ones is
// refused with a notice; the link lost after it is opened again from what
// the stream had before it, and the current records that reached the
// server meanwhile are archived, in the same row. (Archived, it moved the
// stream's received end 6 h ahead: the reopening asked from there, and
// every current record was skipped.) The server is started again with
// those records, as a live server has them by then; LISS asks for nothing,
// but its records before the stream's end are dropped the same way.
TEST_P(LiveRun, RecordFarAheadOfTheClockLeavesTheResumePointAlone) {
  const Arguments stream = {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00"};
  const std::vector<std::string> records = testkit::GenerateRecords(With(stream, {"--seconds", "60"}));
  ASSERT_GE(records.size(), 8u);
  const std::vector<std::string> ahead = testkit::GenerateRecords(
      With(stream, {"--start", Fixed(RecordSpan(records[2]).second + 6 * 3600), "--seconds", "10"}));
  ASSERT_FALSE(ahead.empty());
  std::string current;
  for (size_t i = 0; i < 8; ++i) current += records[i];
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("first.mseed"), records[0] + records[1] + records[2] + ahead.front()));
  ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("current.mseed"), current));
  const double end = RecordSpan(records[7]).second;
  struct Case {
    const char* type;
    const char* protocol;
  } cases[] = {{"seed", "seedlink"}, {"liss", "liss"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(catalogue_->Exec("delete from FILELIST"));
    std::filesystem::remove_all(data_dir_);
    testkit::TestServer first(Arguments{"--file", dir_.File("first.mseed"), "--protocol", c.protocol, "--once"});
    const int port = first.port();
    ASSERT_NE(port, 0);
    WriteIni(port, "CHAN=BHZ\nFLUSH=1\n", c.type);
    std::unique_ptr<testkit::TestServer> next;
    LiveClock clock;
    clock.patience_ms = 200;
    using Steady = std::chrono::steady_clock;
    const auto begun = Steady::now();
    Steady::time_point looked = begun, reached{};
    const auto [status, output] = Run(clock, {"tw=2023,11,14,22,13,20:"}, [&] {
      // The first pause follows the first server's one connection: it
      // ends, and the next one takes its port.
      if (!next && clock.pauses_waited > 0) {
        first.WaitForExit();
        next = std::make_unique<testkit::TestServer>(
            Arguments{"--file", dir_.File("current.mseed"), "--protocol", c.protocol},
            testkit::ServerProgram::kNative, port);
      }
      const auto now = Steady::now();
      if (reached == Steady::time_point{} && now - looked > std::chrono::milliseconds(100)) {
        looked = now;
        for (const testkit::SqlRow& row : Rows()) {
          if (std::stod(row[4]) + std::stod(row[5]) > end - 1e-3) reached = now;
        }
      }
      if (reached != Steady::time_point{}) return now - reached > std::chrono::milliseconds(300);
      return now - begun > std::chrono::seconds(15);
    });
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Records of ABC BHZ_00 are not archived: their first sample lies more than 10 minutes "
                          "after this computer's clock\n"),
              std::string::npos)
        << output;
    const std::vector<testkit::SqlRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << output;
    EXPECT_NEAR(std::stod(rows[0][4]), RecordSpan(records[0]).first, 1e-3);
    EXPECT_NEAR(std::stod(rows[0][4]) + std::stod(rows[0][5]), end, 1e-3) << output;
    EXPECT_EQ(Problems(Expected(stream, RecordSpan(records[0]).first, rows), rows), "") << output;
  }
}

// A LISS record header that declares a length beyond the longest record
// ends the link with a line that says so; the next connection starts clean
// and every one of its records is archived, in the same row as those
// before the loss. (Skipping the declared 5 MB swallowed every record of
// every later connection.)
TEST_P(LiveRun, LissFramingLossIsToldAndTheNextConnectionStartsClean) {
  const std::vector<std::string> records = testkit::GenerateRecords(
      {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00", "--seconds", "60"});
  ASSERT_GE(records.size(), 8u);
  std::string declares_long = testkit::VectorRecords("float32_40sps.mseed").front();
  for (int i = 0; i < 4; ++i) declares_long[kMs3DataLengthOffset + i] = static_cast<char>((5000000 >> (8 * i)) & 0xFF);
  const std::string first = records[0] + records[1] + records[2] + declares_long + records[3];
  std::string second;
  for (size_t i = 3; i < 8; ++i) second += records[i];
  ScriptedLissServer server({first, second}, false);
  ASSERT_NE(server.port(), 0);
  WriteIni(server.port(), "CHAN=BHZ\nNETTIMEOUT=30\n", "liss");
  LiveClock clock;
  clock.patience_ms = 200;
  const auto begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point served{};
  const auto [status, output] = Run(clock, {}, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (served == std::chrono::steady_clock::time_point{} && server.served() == 2) served = now;
    if (served != std::chrono::steady_clock::time_point{} && now - served > std::chrono::milliseconds(300)) return true;
    return now - begun > std::chrono::seconds(20);
  });
  EXPECT_EQ(status, 0) << output;
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const size_t lost = output.find("Link to " + endpoint + " lost: framing lost: a header declared a record of ");
  ASSERT_NE(lost, std::string::npos) << output;
  EXPECT_NE(output.find(" bytes, more than the 4096 one can have\nOpening the link to " + endpoint + " again in 1 s\n",
                        lost),
            std::string::npos)
      << output;
  // LISS asks for nothing, so no reopening names a time.
  EXPECT_EQ(output.find("is opened again from"), std::string::npos) << output;
  const std::vector<testkit::SqlRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u) << output;
  EXPECT_NEAR(std::stod(rows[0][4]), RecordSpan(records[0]).first, 1e-3);
  EXPECT_NEAR(std::stod(rows[0][4]) + std::stod(rows[0][5]), RecordSpan(records[7]).second, 1e-3) << output;
}

#ifndef _WIN32
// A connect that gets no answer (here: a server whose backlog is full, so
// the kernel drops the SYN) ends after NETTIMEOUT with a line that says
// so, and the status line keeps its period meanwhile. Linux only: Windows
// refuses a connect to a full backlog at once.
TEST_P(LiveRun, UnansweredConnectEndsAtTheLimitAndTheStatusLineGoesOn) {
  const std::vector<std::string> records = testkit::GenerateRecords(
      {"--station", kStation, "--network", "XX", "--channels", "BHZ", "--locations", "00", "--seconds", "20"});
  ASSERT_GE(records.size(), 3u);
  ScriptedLissServer server({records[0] + records[1] + records[2]}, true);
  ASSERT_NE(server.port(), 0);
  WriteIni(server.port(), "CHAN=BHZ\nSTATUS=10\nNETTIMEOUT=35\n", "liss");
  LiveClock clock;
  clock.patience_ms = 200;
  const double start = clock.Now();
  const auto begun = std::chrono::steady_clock::now();
  const auto [status, output] = Run(clock, {}, [&] {
    return clock.Now() > start + 80.0 || std::chrono::steady_clock::now() - begun > std::chrono::seconds(20);
  });
  EXPECT_EQ(status, 0) << output;
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const size_t lost = output.find("Link to " + endpoint + " lost: the server closed the connection\n");
  ASSERT_NE(lost, std::string::npos) << output;
  const size_t unanswered = output.find("Cannot connect to " + endpoint + ": no answer within 35 s\n", lost);
  ASSERT_NE(unanswered, std::string::npos) << output;
  // Three periods of the status line pass while the connect waits.
  const std::string waiting = output.substr(lost, unanswered - lost);
  EXPECT_EQ(Count(waiting, "Status "), 3u) << output;
  EXPECT_NE(output.find("Opening the link to " + endpoint + " again in 2 s\n", unanswered), std::string::npos)
      << output;
}
#endif

INSTANTIATE_TEST_SUITE_P(Catalogues, LiveRun, testkit::kBothBackends,
                         [](const testing::TestParamInfo<CatalogueBackend>& info) {
                           return info.param == CatalogueBackend::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
