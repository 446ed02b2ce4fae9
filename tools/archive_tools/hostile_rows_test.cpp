// The three archive tools on a catalogue of hostile rows, on SQLite and
// PostgreSQL: each bad row is named once with its NINDEX and the reason,
// nothing outside the data directory is read, the good rows are still read
// (checked with libmseed), and the tools end with status 1.
#include <libmseed.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "catalogue/catalogue_db.h"
#include "tools/archive_tools/archive_streams.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/process.h"
#include "testing/testkit/temp_dir.h"

namespace {

using testkit::CatalogueBackend;

// 2023-11-14T22:13:20Z.
constexpr double kStart = 1700000000.0;
constexpr const char* kWindow = "tw=2023,11,14,22,13,10:2023,11,14,22,15,00";

// FILELIST as a catalogue of the field may have it: without the schema's
// NOT NULL rules.
constexpr const char* kLooseFileList =
    "create table FILELIST (NINDEX integer primary key, STA varchar(8), TBEGIN double precision, "
    "TQTY double precision, SPS double precision, GAIN double precision, CPATH varchar(255), COMMENT varchar(80), "
    "DATATYPE integer, CH varchar(8), CREATER varchar(32), LDDATE timestamp, FOFF integer, "
    "CALIB double precision, CALPER double precision, LCODE varchar(8))";

enum Backends { kBoth, kSqliteOnly, kPostgresOnly };

struct BadRow {
  int nindex;
  // Column and SQL value over the defaults of a row of ABC/BHZ/00 at
  // kStart + 10, 1 s at 10 sps from byte 0 of file "f".
  std::vector<std::pair<std::string, std::string>> values;
  Backends backends;
  const char* reason;
  bool plotted;  // selected by chan=BHZ lcode=00 of station ABC
};

// The infinities as each database takes them in SQL.
std::string Infinity(CatalogueBackend backend, bool negative) {
  if (backend == CatalogueBackend::kSqlite) return negative ? "-1e999" : "1e999";
  return negative ? "'-Infinity'" : "'Infinity'";
}

std::vector<BadRow> BadRows(CatalogueBackend backend) {
  return {
      {10, {{"CPATH", "'../../secret.bin'"}}, kBoth, "CPATH '../../secret.bin' is not a file name", true},
      {11, {{"CPATH", "'../../../../dev/zero'"}}, kBoth, "CPATH '../../../../dev/zero' is not", true},
      {12, {{"FOFF", "NULL"}}, kBoth, "FOFF is NULL", true},
      {13, {{"FOFF", "'abc'"}}, kSqliteOnly, "FOFF 'abc' is not a number", true},
      {14, {{"FOFF", "1.5"}}, kSqliteOnly, "FOFF 1.5 is not a whole number", true},
      {15, {{"FOFF", "6"}}, kBoth, "FOFF 6 is not a byte offset", true},
      {16, {{"CH", "NULL"}}, kBoth, "CH is NULL", false},
      {17, {{"TQTY", "NULL"}}, kBoth, "TQTY is NULL", true},
      {18, {{"TQTY", "-1"}}, kBoth, "= -10 is not a whole number of samples", true},
      {19, {{"TQTY", Infinity(backend, false)}}, kBoth, "= inf is not a whole number", true},
      {20, {{"TQTY", "'NaN'"}}, kPostgresOnly, "TQTY nan", true},
      {21, {{"SPS", "1e9"}, {"TQTY", "10"}}, kBoth, "SPS 1000000000 is not a sample rate", true},
      {22, {{"TQTY", "1e30"}}, kBoth, "holds 160 bytes, the row needs", true},
      {23, {{"TBEGIN", "'NaN'"}}, kPostgresOnly, "TBEGIN nan is not a time", true},
      {24, {{"TBEGIN", Infinity(backend, false)}}, kBoth, "TBEGIN inf is not a time", true},
      {25, {{"TBEGIN", Infinity(backend, true)}}, kBoth, "TBEGIN -inf is not a time", true},
      {26, {{"TBEGIN", "253400954400"}}, kBoth, "TBEGIN 253400954400 is not a time", true},
      {27, {{"SPS", "NULL"}}, kBoth, "SPS is NULL", true},
      {28, {{"LCODE", "NULL"}}, kBoth, "LCODE is NULL", false},
      {29, {{"FOFF", "160"}}, kBoth, "file f holds 160 bytes, the row needs 200", true},
  };
}

bool Applies(const BadRow& row, CatalogueBackend backend) {
  return row.backends == kBoth || (row.backends == kSqliteOnly) == (backend == CatalogueBackend::kSqlite);
}

std::vector<std::string> Lines(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class HostileRows : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    catalogue_ = std::make_unique<testkit::CatalogueFixture>(GetParam(), /*with_schema=*/false);
    ASSERT_TRUE(catalogue_->ready()) << catalogue_->error();
    ASSERT_TRUE(catalogue_->Exec(kLooseFileList)) << catalogue_->session().last_error();
    std::filesystem::create_directories(dir_.File("data/ABC"));
    // 40 samples 0.5, 1.5, ... in the station's file; bytes that must never
    // be read beside the data directory (and as station ".." would name it).
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
      const float value = static_cast<float>(i) + 0.5f;
      bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("data/ABC/f"), bytes));
    ASSERT_TRUE(testkit::WriteFileBytes(dir_.File("secret.bin"), std::string(4000, 'S')));
    // Two good rows that continue each other: samples 0..19 and 20..39.
    Insert(1, {});
    Insert(2, {{"TBEGIN", std::to_string(kStart + 2.0)}, {"FOFF", "80"}});
    for (const BadRow& bad : BadRows(GetParam())) {
      if (Applies(bad, GetParam())) Insert(bad.nindex, bad.values);
    }
    // A station code that names the data directory's parent.
    Insert(30, {{"STA", "'..'"}, {"CPATH", "'secret.bin'"}});
  }

  void Insert(int nindex, const std::vector<std::pair<std::string, std::string>>& values) {
    std::map<std::string, std::string> row = {
        {"STA", "'ABC'"},  {"CH", "'BHZ'"}, {"LCODE", "'00'"}, {"TBEGIN", std::to_string(kStart + (nindex > 2 ? 10 : 0))},
        {"TQTY", "2"},     {"SPS", "10"},   {"CPATH", "'f'"},  {"FOFF", "0"},
    };
    if (nindex > 2) row["TQTY"] = "1";
    for (const auto& [column, value] : values) row[column] = value;
    std::string columns = "NINDEX", sql_values = std::to_string(nindex);
    for (const auto& [column, value] : row) {
      columns += "," + column;
      sql_values += "," + value;
    }
    ASSERT_TRUE(catalogue_->Exec("insert into FILELIST(" + columns + ") values (" + sql_values + ")"))
        << catalogue_->session().last_error() << " " << sql_values;
  }

  // The tool with this catalogue's settings; standard error joined to the
  // output.
  testkit::ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program,
                                     "odbc=" + catalogue_->dsn(), "user=" + catalogue_->user(),
                                     "password=" + catalogue_->password(), "data=" + dir_.File("data")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testkit::RunProcess(argv);
  }

  // Each applicable bad row (of those `selected`) named exactly once, with
  // its reason; no other bad-row line.
  void ExpectEachBadRowOnce(const std::string& output, bool (*selected)(const BadRow&)) {
    size_t expected = 0;
    for (const BadRow& bad : BadRows(GetParam())) {
      if (!Applies(bad, GetParam()) || !selected(bad)) continue;
      ++expected;
      const std::vector<std::string> lines = Lines(output, "bad row NINDEX " + std::to_string(bad.nindex) + " ");
      ASSERT_EQ(lines.size(), 1u) << "NINDEX " << bad.nindex << "\n" << output;
      EXPECT_NE(lines[0].find(bad.reason), std::string::npos) << lines[0];
    }
    const std::vector<std::string> all = Lines(output, "bad row NINDEX ");
    const size_t station_row = Lines(output, "bad row NINDEX 30 ").size();
    EXPECT_EQ(all.size() - station_row, expected) << output;
  }

  testkit::TempDir dir_{"selvadur-hostile"};
  std::unique_ptr<testkit::CatalogueFixture> catalogue_;
};

TEST_P(HostileRows, CheckNamesEveryBadRowAndNothingElse) {
  testkit::ProcessResult result = Run(SELVADUR_CHECK_BIN, {});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  ExpectEachBadRowOnce(result.output, [](const BadRow&) { return true; });
  // The station ".." is looked for inside the data directory, not beside it.
  const std::vector<std::string> station = Lines(result.output, "bad row NINDEX 30 (...00.BHZ)");
  ASSERT_EQ(station.size(), 1u) << result.output;
  EXPECT_NE(station[0].find("file secret.bin is missing"), std::string::npos) << station[0];
  // The good rows cover the file: no problem besides the bad rows.
  for (const std::string& problem : Lines(result.output, "problem:")) {
    EXPECT_NE(problem.find("problem: bad row NINDEX "), std::string::npos) << problem;
  }
}

TEST_P(HostileRows, ExtractWritesTheGoodRowsAndNamesTheBadOnes) {
  const std::string out = dir_.File("out.mseed");
  testkit::ProcessResult result = Run(SELVADUR_EXTRACT_BIN, {"station=ABC", kWindow, "out=" + out});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  ExpectEachBadRowOnce(result.output, [](const BadRow&) { return true; });
  EXPECT_TRUE(Lines(result.output, "bad row NINDEX 30 ").empty()) << result.output;
  // libmseed reads back the 40 good samples, nothing of the secret.
  MSRecord* msr = nullptr;
  std::vector<float> values;
  int64_t first_start = -1;
  int status;
  while ((status = ms_readmsr(&msr, out.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR) {
    if (first_start < 0) first_start = msr->starttime;
    ASSERT_EQ(msr->sampletype, 'f');
    EXPECT_EQ(std::string(msr->station) + "." + msr->location + "." + msr->channel, "ABC.00.BHZ");
    for (int64_t i = 0; i < msr->numsamples; ++i) values.push_back(static_cast<float*>(msr->datasamples)[i]);
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(status, MS_ENDOFFILE) << ms_errorstr(status);
  EXPECT_EQ(first_start, static_cast<int64_t>(kStart * 1e6));
  ASSERT_EQ(values.size(), 40u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<float>(i) + 0.5f) << i;
}

TEST_P(HostileRows, PlotDrawsTheGoodRowsAndNamesTheBadOnesOfItsStream) {
  const std::string out = dir_.File("out.png");
  testkit::ProcessResult result =
      Run(SELVADUR_PLOT_BIN, {"station=ABC", "chan=BHZ", "lcode=00", kWindow, "out=" + out});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  ExpectEachBadRowOnce(result.output, [](const BadRow& bad) { return bad.plotted; });
  EXPECT_EQ(testkit::ReadFileBytes(out).rfind("\x89PNG", 0), 0u);
}

// A request reads only the rows of its window from the catalogue, yet each
// row the row check would name for that window still reaches it (NaN,
// infinities, NULLs, times outside the years), and the good rows of the
// window are all there: the windowed read gives the same selection as all
// rows of the station would.
TEST_P(HostileRows, AWindowedReadKeepsEveryRowOfTheWindowAndEveryRowTheCheckNames) {
  CatalogueSettings settings;
  catalogue_->Configure(settings);
  CatalogueDb catalogue(settings);
  ASSERT_TRUE(catalogue.Connect());
  std::vector<FileListRow> all;
  ASSERT_EQ(catalogue.ReadFileList("ABC", &all), CatalogueStatus::kOk);
  auto indexes = [](const archivetools::Selection& selection, double begin, double end) {
    std::vector<int64_t> found;
    for (const archivetools::StreamRows& stream : selection.streams) {
      for (const FileListRow& row : stream.rows) {
        if (row.begin + row.length > begin && row.begin <= end) found.push_back(row.index);
      }
    }
    return found;
  };
  const struct {
    const char* name;
    double begin, end;
  } windows[] = {
      {"long before every row", kStart - 100000.0, kStart - 90000.0},
      {"the first good row", kStart + 0.5, kStart + 1.0},
      {"the bad rows' second", kStart + 10.05, kStart + 10.06},
      {"all of them", kStart - 10.0, kStart + 100.0},
      {"long after every row", kStart + 90000.0, kStart + 100000.0},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.name);
    std::vector<FileListRow> windowed;
    ASSERT_EQ(archivetools::ReadWindowRows(&catalogue, "ABC", window.begin, window.end, &windowed),
              CatalogueStatus::kOk);
    const archivetools::Selection expected =
        archivetools::SelectStreams(dir_.File("data"), all, {}, {}, window.begin, window.end);
    const archivetools::Selection got =
        archivetools::SelectStreams(dir_.File("data"), windowed, {}, {}, window.begin, window.end);
    EXPECT_EQ(got.bad_rows, expected.bad_rows);
    EXPECT_EQ(indexes(got, window.begin, window.end), indexes(expected, window.begin, window.end));
  }
  // Far from the rows, only those whose times cannot be placed come back.
  std::vector<FileListRow> far;
  ASSERT_EQ(archivetools::ReadWindowRows(&catalogue, "ABC", kStart + 90000.0, kStart + 100000.0, &far),
            CatalogueStatus::kOk);
  std::vector<int64_t> far_indexes;
  for (const FileListRow& row : far) far_indexes.push_back(row.index);
  std::vector<int64_t> unplaced = {17, 19, 22, 24, 25, 26};  // TQTY NULL, inf, 1e30; TBEGIN inf, -inf, beyond the years
  if (GetParam() == CatalogueBackend::kPostgres) unplaced = {17, 19, 20, 22, 23, 24, 25, 26};  // and the NaNs
  std::sort(far_indexes.begin(), far_indexes.end());
  EXPECT_EQ(far_indexes, unplaced);
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileRows, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace

namespace {

// PostgreSQL keeps quoted upper-case names as they are: a FILELIST made so
// is registered by the logger and read back by the tools through the same
// adapted names.
TEST(QuotedUpperCaseNames, ToolsReadWhatTheLoggerRegisters) {
  testkit::CatalogueFixture catalogue(CatalogueBackend::kPostgres, /*with_schema=*/false);
  ASSERT_TRUE(catalogue.ready()) << catalogue.error();
  std::string create = kLooseFileList;
  for (const char* name : {"FILELIST", "NINDEX", "STA", "TBEGIN", "TQTY", "SPS", "GAIN", "CPATH", "COMMENT", "DATATYPE",
                           "CH", "CREATER", "LDDATE", "FOFF", "CALIB", "CALPER", "LCODE"}) {
    const size_t at = create.find(std::string(name) + " ");
    ASSERT_NE(at, std::string::npos) << name;
    create.replace(at, std::strlen(name), "\"" + std::string(name) + "\"");
  }
  create = std::regex_replace(create, std::regex("\"NINDEX\" integer"), "\"NINDEX\" serial");
  ASSERT_TRUE(catalogue.Exec(create)) << catalogue.session().last_error();
  CatalogueSettings settings;
  catalogue.Configure(settings);
  CatalogueDb logger(settings);
  ASSERT_TRUE(logger.Connect());
  EXPECT_STREQ(logger.names.Table(CatalogueTable::kFileList), "FILELIST");
  ASSERT_EQ(logger.InsertSegment({.station = "ABC",
                                  .channel = "BHZ",
                                  .location = "00",
                                  .file_name = "f",
                                  .begin = kStart,
                                  .length = 4.0,
                                  .sample_rate = 10.0}),
            CatalogueStatus::kOk);

  testkit::TempDir dir("selvadur-quoted");
  std::filesystem::create_directories(dir.File("data/ABC"));
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File("data/ABC/f"), std::string(160, '\0')));
  const testkit::ProcessResult result =
      testkit::RunProcess({SELVADUR_CHECK_BIN, "odbc=" + catalogue.dsn(), "user=" + catalogue.user(),
                           "password=" + catalogue.password(), "data=" + dir.File("data"), "station=ABC"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("1 rows of 1 streams in 1 files: consistent"), std::string::npos) << result.output;
}

}  // namespace
