// The logger as operators run it: build/selvadur (and the Windows build
// under Wine, when the test run has one) against our test data server and a
// real catalogue.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "testing/testkit/archive_check.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/fault_peers.h"
#include "testing/testkit/logger_program.h"
#include "testing/testkit/process.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"
#include "testing/testkit/xfer_peer.h"
#include "testing/testkit/run_output.h"

namespace {

using testkit::CatalogueBackend;
using testkit::LoggerProgram;
using testkit::ServerProgram;

constexpr const char* kStation = "ABC";
constexpr double kRate = 100.0;
// 2023-11-14 22:13:20 UTC.
constexpr const char* kStartEpoch = "1700000000";
constexpr const char* kWindow = "tw=2023,11,14,22,13,20:2023,11,14,22,23,20";
constexpr const char* kDatabaseLine = "Connected to database: ";

// Runs `program` with `arguments`; its output as text with line feeds.
testkit::ProcessResult RunLogger(LoggerProgram program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = testkit::LoggerCommand(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testkit::ProcessResult result = testkit::RunProcess(argv);
  result.output = testkit::ConsoleText(program, result.output);
  return result;
}

// One run of the logger for one group, with its own INI file and data
// directory, on the fixture's catalogue.
class LoggerRun {
 public:
  LoggerRun(LoggerProgram program, const testkit::CatalogueFixture& catalogue, const testkit::TempDir& dir)
      : program_(program), catalogue_(catalogue), dir_(dir) {}

  // Writes the group section and runs the logger with gr=1 and `extra`
  // arguments.
  testkit::ProcessResult Run(const std::string& group_section, const std::vector<std::string>& extra = {}) {
    return RunLogger(program_, Arguments(group_section, extra));
  }
  // The whole command of such a run, for tests that start it themselves.
  std::vector<std::string> Command(const std::string& group_section, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = testkit::LoggerCommand(program_);
    const std::vector<std::string> arguments = Arguments(group_section, extra);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  std::vector<std::string> Arguments(const std::string& group_section, const std::vector<std::string>& extra) {
    std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\n" << group_section;
    std::vector<std::string> arguments = {"gr=1",
                                          "ini=" + dir_.File("Selvadur.ini"),
                                          "odbc=" + catalogue_.dsn(),
                                          "user=" + catalogue_.user(),
                                          "password=" + catalogue_.password(),
                                          "data=" + data_dir()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  std::string data_dir() const { return dir_.File("data"); }

 private:
  LoggerProgram program_;
  const testkit::CatalogueFixture& catalogue_;
  const testkit::TempDir& dir_;
};

std::string Group(const std::string& type, int port, const std::string& locations, const std::string& channels) {
  return "STATION=" + std::string(kStation) + "\nSERVER=127.0.0.1\nSRV_TYPE=" + type + "\nPORT=" +
         std::to_string(port) + "\nLCODE=" + locations + "\nCHAN=" + channels + "\n";
}

std::vector<std::string> ServedData(const std::string& samples_dir, const std::string& locations) {
  return {"--station", kStation,       "--network", "XX",       "--channels",      "BHZ,BHN",
          "--locations", locations,   "--rate",    "100",      "--start",         kStartEpoch,
          "--seconds", "200",          "--signal",  "widths",   "--gap-at",        "90",
          "--gap-seconds", "7",        "--write-samples", samples_dir};
}

// Skips a case of the Windows program when the test run has no Windows
// build.
#define SKIP_UNLESS_AVAILABLE(program) \
  if (testkit::LoggerCommand(program).empty()) GTEST_SKIP() << "no Windows build (SELVADUR_WINDOWS_EXE)"

// A run of one program on a fresh catalogue of one backend, served by one
// build of the test server.
class DriverRun : public testing::TestWithParam<std::tuple<LoggerProgram, CatalogueBackend, ServerProgram>> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_AVAILABLE(program());
    if (!testkit::TestServer::Available(server_program())) GTEST_SKIP() << "no Windows test server (SELVADUR_WINDOWS_TESTSERVER)";
    fixture_ = std::make_unique<testkit::CatalogueFixture>(backend());
    ASSERT_TRUE(fixture_->ready()) << fixture_->error();
  }
  LoggerProgram program() const { return std::get<0>(GetParam()); }
  CatalogueBackend backend() const { return std::get<1>(GetParam()); }
  ServerProgram server_program() const { return std::get<2>(GetParam()); }
  testkit::CatalogueFixture& fixture() { return *fixture_; }

  void ExpectArchived(const testkit::TempDir& dir, const std::string& samples_dir, const LoggerRun& run) {
    testkit::ArchiveExpectation expectation{kStation, run.data_dir(), kRate, nullptr};
    std::string problems = testkit::CheckArchive(fixture().Query(testkit::ArchiveRowsQuery(kStation)),
                                                 testkit::ReadServedSamples(samples_dir, kStation), expectation);
    EXPECT_EQ(problems, "");
    (void)dir;
  }

 private:
  std::unique_ptr<testkit::CatalogueFixture> fixture_;
};

class DriverStart : public testing::TestWithParam<LoggerProgram> {};

TEST_P(DriverStart, NoGroupNumberEndsAtOnce) {
  SKIP_UNLESS_AVAILABLE(GetParam());
  testkit::ProcessResult result = RunLogger(GetParam(), {});
  EXPECT_EQ(result.output, "You don't define group number in command line.\nProgram terminated!.");
  EXPECT_EQ(result.exit_status, 255);
}

// --help and -h answer without reading any file or connecting anything,
// whatever else the command line holds.
TEST_P(DriverStart, HelpListsEveryKeyAndExitsNormally) {
  SKIP_UNLESS_AVAILABLE(GetParam());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"gr=3", "odbc=no_such_source", "-h"}}) {
    testkit::ProcessResult result = RunLogger(GetParam(), arguments);
    EXPECT_EQ(result.exit_status, 0);
    for (const char* text : {"gr=", "tw=", "ini=", "odbc=", "user=", "password=", "data=", "resume=", "STATION",
                             "SERVER", "SRV_TYPE", "PORT", "LCODE", "CHAN", "RESUME", "STATUS", "SEEDLINK", "NETWORK", "ODBC", "USER",
                             "PASSWORD", "DIR", "00,01,10,11", "kovra", "14002", "18000", "4001", "kovra.ini",
                             "Exit status", "255"}) {
      EXPECT_NE(result.output.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(result.output.find("Connected"), std::string::npos);
  }
  // Anything else is a run as usual.
  EXPECT_EQ(RunLogger(GetParam(), {"--helpful"}).exit_status, 255);
}

// A value a key does not know ends the run before anything is opened,
// with one line naming key and value and the status of a failed start: a
// comment after LIVE=yes never makes the run serve a window instead.
TEST_P(DriverStart, AValueAKeyDoesNotKnowEndsTheRun) {
  SKIP_UNLESS_AVAILABLE(GetParam());
  testkit::TempDir dir("selvadur-driver");
  struct Case {
    const char* line;
    const char* refusal;
  } cases[] = {
      {"LIVE=yes ; live mode",
       "Unknown value for LIVE: \"yes ; live mode\" (LIVE takes yes or no; comments go on lines of their own)\n"},
      {"NETTIMEOUT=30s", "Unknown value for NETTIMEOUT: \"30s\" (NETTIMEOUT takes a whole number of seconds)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(dir.File("Selvadur.ini"))
        << "[GROUP1]\nSTATION=ABC\nSERVER=127.0.0.1\nSRV_TYPE=seed\nLCODE=00\nCHAN=BHZ\n" << c.line << "\n";
    const testkit::ProcessResult result =
        RunLogger(GetParam(), {"gr=1", "ini=" + dir.File("Selvadur.ini"), "odbc=no_such_source", "data=" + dir.File("data")});
    EXPECT_EQ(result.output, c.refusal);
    EXPECT_EQ(result.exit_status, 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, DriverStart, testing::Values(LoggerProgram::kNative, LoggerProgram::kWindows),
                         [](const testing::TestParamInfo<LoggerProgram>& info) {
                           return testkit::LoggerProgramName(info.param);
                         });

TEST_P(DriverRun, FailedStartsExitWithFailureStatus) {
  testkit::TempDir dir("selvadur-driver");
  LoggerRun run(program(), fixture(), dir);
  const int closed_port = xfertest::UnusedPort();

  // Unreachable catalogue: one line with the data source, the SQLSTATE and
  // the driver's text, never the password.
  struct Unreachable {
    std::vector<std::string> arguments;
    std::string reason;  // empty: the case does not apply
  } unreachable[] = {
      {{"odbc=no_such_source", "password=Zq9-not-printed"},
       "Cannot connect to database: no_such_source (" + fixture().user() + "): SQLSTATE IM002: "},
      // SQLite takes any password; PostgreSQL refuses a wrong one.
      {{"password=Zq9-not-printed"}, backend() == CatalogueBackend::kPostgres ? "password authentication failed" : ""},
  };
  for (const Unreachable& u : unreachable) {
    if (u.reason.empty()) continue;
    testkit::ProcessResult no_database = run.Run(Group("seed", closed_port, "00", "BHZ"), u.arguments);
    EXPECT_NE(no_database.output.find(u.reason), std::string::npos) << no_database.output;
    EXPECT_EQ(no_database.output.find("Zq9"), std::string::npos) << no_database.output;
    EXPECT_EQ(std::count(no_database.output.begin(), no_database.output.end(), '\n'), 1) << no_database.output;
    EXPECT_EQ(no_database.exit_status, 255);
  }

  const std::string database_line =
      kDatabaseLine + fixture().dsn() + " (" + fixture().user() + ")\n";
  // The socket table's text, then the server that could not be reached.
  const std::string refused =
      "The attempt to connect was forcefully rejected\nCannot connect to 127.0.0.1:" + std::to_string(closed_port) + "\n";
  struct Case {
    const char* type;
    std::string after_database_line;
  } cases[] = {
      {"seed", refused},
      {"liss", refused},
      {"xfer", refused},
      {"xfe", ""},
  };
  for (const Case& c : cases) {
    testkit::ProcessResult result = run.Run(Group(c.type, closed_port, "00", "BHZ"));
    EXPECT_EQ(result.exit_status, 255) << c.type;
    const std::string liss_notice =
        std::string(c.type) == "liss" ? "You should use only real-time data for LISS-server\n" : "";
    EXPECT_EQ(result.output, liss_notice + database_line + c.after_database_line) << c.type;
  }
  // The password never reaches the console (SQLite ignores it, so any will do).
  if (backend() == CatalogueBackend::kSqlite) {
    testkit::ProcessResult result = run.Run(Group("seed", closed_port, "00", "BHZ"), {"password=Zq9-not-printed"});
    EXPECT_EQ(result.output.find("Zq9"), std::string::npos) << result.output;
  }
}

// The process's arguments as every user of the machine sees them.
std::vector<std::string> ProcessArguments(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// A password given on the command line leaves the process list as soon as
// the logger has read it, for the whole run.
TEST_P(DriverRun, ThePasswordLeavesTheProcessList) {
  // The process list read here is Linux's; Wine keeps its own copy of a
  // Windows program's command line.
  if (program() != LoggerProgram::kNative) GTEST_SKIP() << "reads /proc";
  testkit::TempDir dir("selvadur-driver");
  // A LISS server that sends one unit of nothing the logger stores and then
  // holds the connection keeps the run going; once the unit is taken, the
  // logger is receiving and stops cleanly on SIGTERM.
  testkit::UnitServer server(false, {std::string(512, '\0')}, testkit::UnitServer::After::kHold);
  LoggerRun run(program(), fixture(), dir);
  std::vector<std::string> command = run.Command(Group("liss", server.port(), "00", "BHZ"));
  std::string password;
  for (const std::string& argument : command) {
    if (argument.rfind("password=", 0) == 0) password = argument.substr(9);
  }
  // SQLite takes any password: give it one that could not hide in a name.
  if (backend() == CatalogueBackend::kSqlite) {
    password = "Zq9-secret";
    command.push_back("password=" + password);
  }
  testkit::ChildProcess logger(command);
  ASSERT_TRUE(server.WaitUntilTaken());
  const std::string hidden = "password=" + std::string(password.size(), 'x');
  bool shown_hidden = false;
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!shown_hidden && std::chrono::steady_clock::now() < deadline) {
    seen = ProcessArguments(logger.pid());
    for (const std::string& argument : seen) shown_hidden = shown_hidden || argument == hidden;
    if (!shown_hidden) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ostringstream listed;
  for (const std::string& argument : seen) listed << argument << ' ';
  EXPECT_TRUE(shown_hidden) << listed.str();
  EXPECT_EQ(listed.str().find("password=" + password + " "), std::string::npos) << listed.str();
  ASSERT_TRUE(logger.Signal(SIGTERM));
  testkit::ProcessResult result = logger.Wait();
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("Connected to server: "), std::string::npos) << result.output;
}

TEST_P(DriverRun, ServerWithNothingToSendEndsNormally) {
  testkit::TempDir dir("selvadur-driver");
  testkit::TestServer server({"--station", kStation, "--channels", "BHZ", "--locations", "00", "--rate", "100",
                              "--start", kStartEpoch, "--seconds", "10"},
                             server_program());
  ASSERT_NE(server.port(), 0);
  LoggerRun run(program(), fixture(), dir);
  // A window long before the data: the server has nothing in it and ends.
  testkit::ProcessResult result =
      run.Run(Group("seed", server.port(), "00", "BHZ"), {"tw=2001,01,01,00,00,00:2001,01,01,00,10,00"});
  EXPECT_EQ(result.exit_status, 0);
  // The run says that it received nothing, once, before it finishes.
  EXPECT_EQ(result.output, kDatabaseLine + fixture().dsn() + " (" + fixture().user() +
                               ")\nConnected to server: 127.0.0.1 (seed)\n"
                               "No record was received from the server.\nStream BHZ_00: no samples\nfinished...\n");
  EXPECT_TRUE(fixture().Query(testkit::ArchiveRowsQuery(kStation)).empty());
}

// SeedLink and LISS, two channels, a location 00 and the blank location
// (configured as "??"), a gap: the files and rows hold exactly what the
// server encoded.
TEST_P(DriverRun, MiniSeedServersAreArchivedExactly) {
  for (const char* type : {"seed", "liss"}) {
    SCOPED_TRACE(type);
    testkit::TempDir dir("selvadur-driver");
    std::vector<std::string> args = ServedData(dir.File("served"), "00,");
    if (std::string(type) == "liss") args.insert(args.end(), {"--protocol", "liss", "--once"});
    testkit::TestServer server(args, server_program());
    ASSERT_NE(server.port(), 0);
    LoggerRun run(program(), fixture(), dir);
    testkit::ProcessResult result = run.Run(Group(type, server.port(), "00,??", "BHZ,BHN"), {kWindow});
    // A SeedLink window ends with the server's end marker; a LISS server
    // knows no window and closes before its end.
    const bool liss = std::string(type) == "liss";
    EXPECT_EQ(result.exit_status, liss ? 1 : 0) << result.output;
    if (liss) {
      EXPECT_NE(testkit::SplitRunOutput(result.output)
                    .rest.find("Link to 127.0.0.1:" + std::to_string(server.port()) +
                               " lost: the server closed the connection\nfinished...\n"),
                std::string::npos)
          << result.output;
    }
    EXPECT_NE(result.output.find("Connected to server: 127.0.0.1 (" + std::string(type) + ")\n"), std::string::npos);
    EXPECT_NE(result.output.find("finished...\n"), std::string::npos);
    ExpectArchived(dir, dir.File("served"), run);
    fixture().Exec("delete from FILELIST");
  }
}

// xfer carries no location code: its blocks go to the "??" streams.
TEST_P(DriverRun, XferServersAreArchivedExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"32-bit compressed, deferred twice", {"--xfer-defer=2"}},
      {"32-bit plain big-endian", {"--xfer-plain"}},
      {"16-bit compressed", {"--xfer-16bit", "--xfer-keepalive=5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir("selvadur-driver");
    std::vector<std::string> args = ServedData(dir.File("served"), "");
    // 16-bit samples must fit: the steps signal stays small.
    if (std::string(c.name).find("16-bit") != std::string::npos) {
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--signal") args[i + 1] = "steps";
      }
    }
    args.insert(args.end(), {"--protocol", "xfer"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    testkit::TestServer server(args, server_program());
    ASSERT_NE(server.port(), 0);
    LoggerRun run(program(), fixture(), dir);
    testkit::ProcessResult result = run.Run(Group("xfer", server.port(), "??", "BHZ,BHN"), {kWindow});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_NE(result.output.find("Connected to server: 127.0.0.1 (xfer)\n"), std::string::npos) << result.output;
    ExpectArchived(dir, dir.File("served"), run);
    fixture().Exec("delete from FILELIST");
  }
}

std::string DriverRunName(const testing::TestParamInfo<std::tuple<LoggerProgram, CatalogueBackend, ServerProgram>>& info) {
  return std::string(testkit::LoggerProgramName(std::get<0>(info.param))) +
         testkit::BackendName(std::get<1>(info.param)) +
         (std::get<2>(info.param) == ServerProgram::kWindows ? "ServedFromWindows" : "");
}

INSTANTIATE_TEST_SUITE_P(
    ProgramsAndBackends, DriverRun,
    testing::Combine(testing::Values(LoggerProgram::kNative, LoggerProgram::kWindows), testkit::kBothBackends,
                     testing::Values(ServerProgram::kNative)),
    DriverRunName);
// Both programs as Windows builds under Wine: the Windows test server's
// records and samples are those the logger archives.
INSTANTIATE_TEST_SUITE_P(WindowsServer, DriverRun,
                         testing::Combine(testing::Values(LoggerProgram::kWindows),
                                          testing::Values(CatalogueBackend::kSqlite),
                                          testing::Values(ServerProgram::kWindows)),
                         DriverRunName);

}  // namespace
