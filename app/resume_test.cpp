// Runs that resume where the catalogue ends (resume=catalogue): the edge
// cases of the lookup, and a backfill killed again and again. build/selvadur
// against our test data server (classic SeedLink dialogue, which applies the
// TIME window) on both catalogues.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/resume.h"
#include "catalogue/catalogue_db.h"
#include "link/server_settings.h"
#include "testing/testkit/archive_check.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/make_config.h"
#include "testing/testkit/process.h"
#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"

namespace {

using Arguments = std::vector<std::string>;

constexpr const char* kStation = "ABC";
constexpr double kRate = 100.0;
// 2023-11-14 22:13:20 UTC: the served data starts here, and so does the
// window of a run that finds no row (the channel key of the group).
constexpr double kStart = 1700000000.0;
constexpr const char* kStartEpoch = "1700000000";
// The first five minutes only.
constexpr const char* kFirstMinutes = "tw=2023,11,14,22,13,20:2023,11,14,22,18,20";

// One logger set-up: INI file, data directory, catalogue.
class ResumeRuns : public testkit::OnCatalogue {
 protected:
  // seed (classic dialogue) on location 00 unless `type` is "xfer", whose
  // blocks carry no location and reach the "??" streams.
  Arguments Command(int port, const std::string& channels, const Arguments& extra = {},
                    const std::string& type = "seed") {
    const char* locations = type == "xfer" ? "??" : "00";
    std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\nSTATION=" << kStation
                                             << "\nSERVER=127.0.0.1\nSRV_TYPE=" << type << "\nPORT=" << port
                                             << "\nLCODE=" << locations << "\nCHAN=" << channels
                                             << "\nBHZ=" << kStartEpoch
                                             << "\nRESUME=catalogue\n";
    Arguments command = {SELVADUR_BIN,
                         "gr=1",
                         "ini=" + dir_.File("Selvadur.ini"),
                         "odbc=" + fixture().dsn(),
                         "user=" + fixture().user(),
                         "password=" + fixture().password(),
                         "data=" + data_dir_};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  }
  testkit::ProcessResult Run(int port, const std::string& channels, const Arguments& extra = {}) {
    return testkit::RunProcess(Command(port, channels, extra));
  }

  // The registered end of a stream, as the catalogue holds it.
  double RegisteredEnd(const std::string& channel) {
    auto rows = fixture().Query("select max(TBEGIN+TQTY) from FILELIST where CH='" + channel + "'");
    return rows.empty() || rows[0].empty() || rows[0][0].empty() ? 0.0 : std::atof(rows[0][0].c_str());
  }

  std::string ArchiveProblems(const testkit::ServedSamples& served, testkit::ArchiveExpectation expectation) {
    expectation.station = kStation;
    expectation.data_dir = data_dir_;
    expectation.sample_rate = kRate;
    return testkit::CheckArchive(fixture().Query(testkit::ArchiveRowsQuery(kStation)), served, expectation);
  }

  // After restarts a stretch may be split over several rows: they must hold
  // every served sample exactly once all the same.
  std::string ProblemsAfterRestarts(const testkit::ServedSamples& served, bool files_may_be_missing = false) {
    testkit::ArchiveExpectation expectation;
    expectation.one_row_per_stretch = false;
    expectation.files_may_be_missing = files_may_be_missing;
    return ArchiveProblems(served, expectation);
  }

  // Bytes of samples the catalogue's rows hold.
  double RegisteredBytes() {
    double samples = 0.0;
    for (const testkit::SqlRow& row : fixture().Query("select TQTY, SPS from FILELIST")) {
      samples += std::round(std::stod(row[0]) * std::stod(row[1]));
    }
    return samples * sizeof(float);
  }

  void Reset() {
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    std::filesystem::remove_all(data_dir_);
  }

  testkit::TempDir dir_{"selvadur-resume"};
  std::string data_dir_ = dir_.File("data");
};

Arguments ServedData(const std::string& channels, const std::string& seconds, const std::string& samples_dir,
                     const std::string& locations = "00") {
  return {"--station", kStation,        "--network", "XX",      "--channels", channels,
          "--locations", locations,     "--rate",    "100",     "--start",    kStartEpoch,
          "--seconds", seconds,         "--signal",  "widths",  "--write-samples", samples_dir};
}

// Whole seconds of an epoch time, as the window text carries them.
double WholeSecond(double t) { return std::floor(t); }

TEST_P(ResumeRuns, EdgeCasesOfTheLookup) {
  testkit::TempDir served_dir("selvadur-served");
  testkit::TestServer server(ServedData("BHZ,BHN", "600", served_dir.path()));
  ASSERT_NE(server.port(), 0);
  const testkit::ServedSamples served = testkit::ReadServedSamples(served_dir.path(), kStation);
  ASSERT_EQ(served.size(), 2u);
  const int port = server.port();

  struct Case {
    const char* name;
    // What the catalogue and the files hold before the resumed run.
    std::function<void()> prepare;
    // Texts the resumed run prints.
    std::vector<std::string> printed;
    // How the archive must look after it.
    std::function<void()> check;
  };
  auto archive_first_minutes = [&](const std::string& channels) {
    testkit::ProcessResult first = Run(port, channels, {kFirstMinutes});
    ASSERT_EQ(first.exit_status, 0) << first.output;
  };
  auto everything_once = [&](bool files_may_be_missing) {
    EXPECT_EQ(ProblemsAfterRestarts(served, files_may_be_missing), "");
  };
  double bhz_end = 0.0;
  const std::vector<Case> cases = {
      {"no rows: the channel key of the group applies",
       [] {},
       {"Resume BHZ_00: no row in the catalogue\n", "Resume BHN_00: no row in the catalogue\n",
        "Nothing of the streams in the catalogue: window 2023,11,14,22,13,20 to "},
       [&] { everything_once(false); }},
      {"rows for some streams only: the others begin where those end",
       [&] {
         archive_first_minutes("BHZ");
         bhz_end = RegisteredEnd("BHZ");
       },
       {"Resume BHN_00: no row in the catalogue\n", "Resume BHZ_00 after 2023-11-14T22:18:2"},
       [&] {
         testkit::ArchiveExpectation expectation;
         expectation.one_row_per_stretch = false;
         // BHN has no row to cut at: it holds what the server sent for the
         // window, which begins with the record that holds the window begin.
         auto first = fixture().Query("select min(TBEGIN) from FILELIST where CH='BHN'");
         ASSERT_FALSE(first.empty());
         const double bhn_begin = std::atof(first[0][0].c_str());
         EXPECT_LE(bhn_begin, WholeSecond(bhz_end));
         EXPECT_GT(bhn_begin, WholeSecond(bhz_end) - 10.0);
         expectation.served_from["00.BHN"] = bhn_begin;
         EXPECT_EQ(ArchiveProblems(served, expectation), "");
       }},
      {"a registered end inside a record: the record is cut",
       [&] {
         archive_first_minutes("BHZ,BHN");
         // The files keep the samples after the new ends, without a row.
         ASSERT_TRUE(fixture().Exec("update FILELIST set TQTY=TQTY-1.23"));
       },
       {"Resuming from the catalogue at 2023,11,14,22,18,"},
       [&] { everything_once(false); }},
      {"a registered end past what the server has: nothing more",
       [&] {
         for (const char* channel : {"BHZ", "BHN"}) {
           ASSERT_TRUE(fixture().Exec(std::string("insert into FILELIST(STA,CH,LCODE,CPATH,TBEGIN,TQTY,SPS,FOFF) "
                                                  "values ('ABC','") +
                                      channel + "','00','earlier', 1700000000, 3600, 100, 0)"));
         }
       },
       {"Resume BHZ_00 after 2023-11-14T23:13:20.000000Z (row of earlier)\n",
        "Resuming from the catalogue at 2023,11,14,23,13,20\n"},
       [&] {
         EXPECT_EQ(fixture().Query("select count(*) from FILELIST")[0][0], "2");
         // The station directory is made at the start; no file is written.
         EXPECT_TRUE(std::filesystem::is_empty(data_dir_ + "/" + kStation));
       }},
      {"a row whose file is gone: the row still counts",
       [&] {
         archive_first_minutes("BHZ,BHN");
         std::filesystem::remove_all(data_dir_);
       },
       {"Resume BHZ_00: the file of its newest row is missing: 14112023-221320-BHZ_00.ABC\n"},
       [&] { everything_once(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.prepare();
    if (HasFatalFailure()) return;
    testkit::ProcessResult resumed = Run(port, "BHZ,BHN");
    EXPECT_EQ(resumed.exit_status, 0) << resumed.output;
    for (const std::string& text : c.printed) EXPECT_NE(resumed.output.find(text), std::string::npos) << text << "\n" << resumed.output;
    c.check();
  }
}

// With nothing in the catalogue the request stays as it was, and the line
// names it: a live run's has no end, and without a begin it asks from now.
TEST_P(ResumeRuns, NothingInTheCatalogueNamesTheRequestAsItIs) {
  CatalogueSettings settings;
  fixture().Configure(settings);
  CatalogueDb catalogue(settings);
  ASSERT_TRUE(catalogue.Connect());
  testkit::ConfiguredStreams streams("ABC", {{"BHZ", {"00"}}});
  struct Case {
    const char* begin;
    const char* end;
    const char* said;
  } cases[] = {
      {"", "", "live from now"},
      {"2023,11,14,22,13,20", "", "live from 2023,11,14,22,13,20"},
      {"2023,11,14,22,13,20", "2023,11,14,22,18,20", "window 2023,11,14,22,13,20 to 2023,11,14,22,18,20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ServerSettings server;
    server.window_begin = c.begin;
    server.window_end = c.end;
    bool resumed = false;
    const std::string output =
        testkit::CapturedStdout([&] { resumed = ResumeFromCatalogue(streams.table, server, catalogue); });
    EXPECT_TRUE(resumed);
    EXPECT_EQ(output, std::string("Resume BHZ_00: no row in the catalogue\n") +
                          "Nothing of the streams in the catalogue: " + c.said + "\n");
    EXPECT_EQ(server.window_begin, c.begin);
  }
}

// xfer asks from the request begin, which the resumed window sets; the
// server serves from the first sample at or after it, so a registered end
// inside a packet shows as a cut block too.
TEST_P(ResumeRuns, XferResumesFromTheRequestBegin) {
  testkit::TempDir served_dir("selvadur-served");
  Arguments data = ServedData("BHZ,BHN", "600", served_dir.path(), "");
  data.insert(data.end(), {"--protocol", "xfer"});
  // The xfer side of the test server serves one client, then ends.
  auto run = [&](const Arguments& extra) {
    testkit::TestServer server(data);
    EXPECT_NE(server.port(), 0);
    return testkit::RunProcess(Command(server.port(), "BHZ,BHN", extra, "xfer"));
  };
  testkit::ProcessResult first = run({kFirstMinutes});
  ASSERT_EQ(first.exit_status, 0) << first.output;
  ASSERT_TRUE(fixture().Exec("update FILELIST set TQTY=TQTY-1.23"));
  testkit::ProcessResult resumed = run({});
  EXPECT_EQ(resumed.exit_status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("Resume BHZ_?? after 2023-11-14T22:18:1"), std::string::npos) << resumed.output;

  const testkit::ServedSamples served = testkit::ReadServedSamples(served_dir.path(), kStation);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(ProblemsAfterRestarts(served), "");
}

// Bytes in the files under `directory`.
uintmax_t BytesUnder(const std::string& directory) {
  std::error_code error;
  uintmax_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  }
  return total;
}

// A backfill of four hours of three channels at full speed, stopped five
// times with SIGKILL and once with SIGTERM, each run started again with the
// same command. The stops fall at points of the data a fixed seed draws:
// when a run has written a share of what the catalogue still lacks (a
// restart writes again what a kill left without rows, and with grouped
// commits that can be much), between any two of its file appends and
// catalogue statements. At the end the rows hold every served
// sample exactly once; what a kill left in a file without a row is held by
// no row.
TEST_P(ResumeRuns, KilledAndRestartedBackfillHasNoGapAndNoOverlap) {
  testkit::TempDir served_dir("selvadur-served");
  // At full speed a run writes the whole backfill in tens of milliseconds, so
  // on a busy machine it could end before the test has seen it pass its
  // share. Served at 4,800 times real time a whole run takes 3 s: each kill
  // has about a second to spare, and the logger still sees data faster than
  // real time, so its commits are grouped (each kill leaves some 50-110 KB
  // in the files without a row).
  Arguments data = ServedData("BHZ,BHN,BHE", "14400", served_dir.path());
  data.insert(data.end(), {"--pace", "4800"});
  testkit::TestServer server(data);
  ASSERT_NE(server.port(), 0);
  const testkit::ServedSamples served = testkit::ReadServedSamples(served_dir.path(), kStation);
  ASSERT_EQ(served.size(), 3u);
  const Arguments command = Command(server.port(), "BHZ,BHN,BHE");
  const double served_bytes = 3 * 14400 * kRate * sizeof(float);

  constexpr int kStops = 6;
  std::mt19937 random(20231114);
  // Where each run is stopped, as shares of the whole backfill written by
  // that run; together they stay short of the whole.
  std::uniform_real_distribution<double> share(0.02, 0.15);
  const int terminated = std::uniform_int_distribution<int>(0, kStops - 1)(random);
  constexpr auto kPatience = std::chrono::seconds(20);
  for (int stop = 0; stop < kStops; ++stop) {
    const int signal_number = stop == terminated ? SIGTERM : SIGKILL;
    const auto written_before = BytesUnder(data_dir_);
    const double missing_bytes = served_bytes - RegisteredBytes();
    const auto target = written_before + static_cast<uintmax_t>(share(random) * missing_bytes);
    SCOPED_TRACE("stop " + std::to_string(stop) + " at " + std::to_string(target) + " bytes");
    testkit::ChildProcess logger(command);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (BytesUnder(data_dir_) < target && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(logger.Signal(signal_number));
    testkit::ProcessResult result = logger.Wait();
    if (signal_number == SIGTERM) {
      // Everything held is written and registered, and the run ends as usual.
      EXPECT_EQ(result.exit_status, 0) << result.output;
      EXPECT_NE(result.output.find("finished...\n"), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.exit_status, -1) << "the run ended before its kill:\n" << result.output;
    }
  }
  testkit::ProcessResult last = testkit::RunProcess(command);
  EXPECT_EQ(last.exit_status, 0) << last.output;
  EXPECT_NE(last.output.find("Resuming from the catalogue at "), std::string::npos) << last.output;
  EXPECT_NE(last.output.find("finished...\n"), std::string::npos);

  EXPECT_EQ(ProblemsAfterRestarts(served), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, ResumeRuns, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
