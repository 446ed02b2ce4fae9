// selvadur-check end to end on an archive the logger wrote, then on the
// same archive damaged three ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tools/check/archive_check.h"
#include "testing/testkit/catalogue_param.h"
#include "testing/testkit/filelist_row.h"
#include "testing/testkit/logged_archive.h"
#include "testing/testkit/process.h"

namespace {

using testkit::CatalogueBackend;

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

class Check : public testing::TestWithParam<CatalogueBackend> {
 protected:
  void SetUp() override {
    archive_ = std::make_unique<testkit::LoggedArchive>(GetParam());
    ASSERT_TRUE(archive_->ready()) << archive_->error();
  }
  testkit::ProcessResult Run(const std::vector<std::string>& arguments = {}) {
    return archive_->RunTool(SELVADUR_CHECK_BIN, arguments);
  }
  // The file of stream `channel`/`lcode` and its rows, oldest first:
  // NINDEX, TBEGIN, TQTY.
  std::vector<testkit::SqlRow> Rows(const std::string& channel, const std::string& lcode) {
    return archive_->catalogue().Query("select NINDEX,TBEGIN,TQTY,CPATH from FILELIST where CH='" + channel +
                                       "' and LCODE='" + lcode + "' order by TBEGIN");
  }
  std::string FileOf(const std::string& channel, const std::string& lcode) {
    return archive_->data_dir() + "/ABC/" + Rows(channel, lcode).front()[3];
  }
  std::unique_ptr<testkit::LoggedArchive> archive_;
};

TEST_P(Check, LoggedArchiveIsConsistentAndEachDamageIsReportedOnce) {
  testkit::ProcessResult clean = Run({"station=ABC"});
  EXPECT_EQ(clean.exit_status, 0) << clean.output;
  EXPECT_TRUE(Lines(clean.output, "problem:").empty()) << clean.output;
  // The served gap of 7 s in each of the four streams is information.
  EXPECT_EQ(Lines(clean.output, "gap:").size(), 4u) << clean.output;
  EXPECT_NE(clean.output.find("4 streams in 4 files: consistent"), std::string::npos) << clean.output;

  // A file cut short: 100 bytes off the end of BHZ/00's file.
  const std::string cut = FileOf("BHZ", "00");
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);
  // Bytes after the last row, as a killed run leaves them: 400 bytes
  // appended to BHZ/??'s file, information only.
  const std::string grown = FileOf("BHZ", "??");
  {
    std::FILE* f = std::fopen(grown.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::string zeros(400, '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  // A row moved: the shortest row of BHN/00 into the middle of its longest.
  std::vector<testkit::SqlRow> rows = Rows("BHN", "00");
  ASSERT_GE(rows.size(), 2u);
  size_t shortest = 0, longest = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::stod(rows[i][2]) < std::stod(rows[shortest][2])) shortest = i;
    if (std::stod(rows[i][2]) > std::stod(rows[longest][2])) longest = i;
  }
  ASSERT_NE(shortest, longest);
  const double inside = std::stod(rows[longest][1]) + 1.0;
  ASSERT_LT(std::stod(rows[shortest][2]) + 1.0, std::stod(rows[longest][2]));
  ASSERT_TRUE(archive_->catalogue().Exec("update FILELIST set TBEGIN=" + std::to_string(inside) +
                                         " where NINDEX=" + rows[shortest][0]));

  testkit::ProcessResult damaged = Run();
  EXPECT_EQ(damaged.exit_status, 1) << damaged.output;
  const std::vector<std::string> problems = Lines(damaged.output, "problem:");
  ASSERT_EQ(problems.size(), 2u) << damaged.output;
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (const std::string& p : problems) n += p.find(part) != std::string::npos;
    return n;
  };
  // The cut file's last row is a bad row; what is left of its bytes follows
  // the rows before it.
  const std::string cut_name = std::filesystem::path(cut).filename().string();
  EXPECT_EQ(count("(ABC.00.BHZ): file " + cut_name + " holds"), 1u) << damaged.output;
  EXPECT_EQ(count("ABC.00.BHN row at"), 1u) << damaged.output;
  EXPECT_EQ(count(" overlaps "), 1u) << damaged.output;
  EXPECT_NE(damaged.output.find("2 problems"), std::string::npos) << damaged.output;
  const std::vector<std::string> tails = Lines(damaged.output, "tail: ");
  ASSERT_EQ(tails.size(), 2u) << damaged.output;
  EXPECT_EQ(Lines(damaged.output, "tail: file " + grown + ": ").size(), 1u) << damaged.output;
  EXPECT_NE(damaged.output.find("(400 bytes) after its last row belong to no row"), std::string::npos)
      << damaged.output;

  // Nothing was changed by the checks: the damaged sizes stand.
  testkit::ProcessResult again = Run();
  EXPECT_EQ(Lines(again.output, "problem:"), problems);

  // chan= and lcode= narrow the check to some streams.
  EXPECT_EQ(Lines(Run({"chan=BHN"}).output, "problem:").size(), 1u);
  EXPECT_EQ(Lines(Run({"chan=BHZ", "lcode=00"}).output, "problem:").size(), 1u);
  // Bytes after the last row alone: consistent.
  EXPECT_EQ(Run({"chan=BHZ", "lcode=??"}).exit_status, 0);
  EXPECT_EQ(Run({"chan=BHZ", "lcode=01"}).exit_status, 0);

  // The logger's settings: the program INI file, then the system INI file.
  testkit::CatalogueFixture& catalogue = archive_->catalogue();
  const std::string sections = "[DATABASE]\nODBC=" + catalogue.dsn() + "\nUSER=" + catalogue.user() +
                               "\nPASSWORD=" + catalogue.password() + "\n[DATA]\nDIR=" + archive_->data_dir() + "\n";
  ASSERT_TRUE(testkit::WriteFileBytes(archive_->dir().File("Program.ini"), sections));
  std::filesystem::create_directories(archive_->dir().File("etc"));
  ASSERT_TRUE(testkit::WriteFileBytes(archive_->dir().File("etc/kovra.ini"), sections));
  const std::vector<std::vector<std::string>> from_ini = {
      {SELVADUR_CHECK_BIN, "ini=" + archive_->dir().File("Program.ini")},
      {"/usr/bin/env", "SELVADUR_SYSTEM_INI_DIR=" + archive_->dir().File("etc"), SELVADUR_CHECK_BIN,
       "ini=" + archive_->dir().File("none.ini")},
  };
  for (const std::vector<std::string>& argv : from_ini) {
    testkit::ProcessResult result = testkit::RunProcess(argv);
    EXPECT_EQ(result.exit_status, 1) << argv.back();
    EXPECT_EQ(Lines(result.output, "problem:"), problems) << argv.back();
  }
}

TEST_P(Check, CannotRunWithoutCatalogueOrRows) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"unknown data source", {"odbc=no_such_source"}, 2},
      {"no rows of the station", {"station=NOPE"}, 2},
      {"unknown key", {"stattion=ABC"}, 2},
      {"a window", {"tw=2023,11,14,22,13,20:2023,11,14,22,23,20"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.arguments).exit_status, c.status);
  }
}

// A catalogue that cannot be reached: one line with the data source, the
// SQLSTATE and the driver's text, never the password.
TEST_P(Check, UnreachableCatalogueSaysWhy) {
  const std::string password = "wrong-" + archive_->catalogue().password() + "-secret";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* reason;
  } cases[] = {
      {"unknown data source", {"odbc=no_such_source", "password=" + password}, "database no_such_source ("},
      // SQLite takes any password; PostgreSQL refuses a wrong one.
      {"wrong password", {"password=" + password},
       GetParam() == CatalogueBackend::kPostgres ? "password authentication failed" : nullptr},
  };
  for (const Case& c : cases) {
    if (c.reason == nullptr) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    const std::vector<std::string> tool = archive_->ToolArgv(SELVADUR_CHECK_BIN, c.arguments);
    argv.insert(argv.end(), tool.begin(), tool.end());
    const testkit::ProcessResult result = testkit::RunProcess(argv);
    EXPECT_EQ(result.exit_status, 2) << result.output;
    EXPECT_NE(result.output.find("selvadur-check: cannot connect to " ), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("SQLSTATE "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(password), std::string::npos) << result.output;
    // One line.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Check, testkit::kBothBackends, testkit::BackendParamName);

FileListRow Row(double begin, double length, int64_t offset, const char* file = "f") {
  return testkit::TenSpsRow("BHZ", "00", begin, length, offset, file);
}

// Each fault on its own, against a file of 200 bytes (50 samples at 10 sps).
TEST(CheckRows, EachFaultIsOneLine) {
  testkit::TempDir dir("selvadur-check");
  std::filesystem::create_directories(dir.File("ABC"));
  ASSERT_TRUE(testkit::WriteFileBytes(dir.File("ABC/f"), std::string(200, '\0')));
  struct Case {
    const char* name;
    std::vector<FileListRow> rows;
    const char* problem;  // empty: consistent
    size_t tails;         // lines about bytes after a file's last row
  } cases[] = {
      {"rows cover the file", {Row(0, 2, 0), Row(2, 3, 80)}, "", 0},
      {"summed TQTY within rounding", {Row(0, 2.0000001, 0), Row(2, 3, 80)}, "", 0},
      {"part of a sample", {Row(0, 2.05, 0), Row(2.05, 3, 80)}, "is not a whole number of samples", 0},
      {"bytes before the rows", {Row(0, 2, 40), Row(2, 1, 120)}, "bytes 0 to 40 (40 bytes) belong to no row", 1},
      {"bytes between rows", {Row(0, 2, 0), Row(2, 2, 120)}, "bytes 80 to 120 (40 bytes) belong to no row", 0},
      {"bytes after the last row: information", {Row(0, 2, 0), Row(2, 1, 80)}, "", 1},
      {"shared bytes", {Row(0, 3, 0), Row(3, 2, 80)}, "shares bytes from 80", 1},
      {"row past the end", {Row(0, 2, 0), Row(2, 4, 80)}, "file f holds 200 bytes, the row needs 240", 1},
      {"missing file", {Row(0, 2, 0, "gone")}, "file gone is missing", 0},
      {"negative offset", {Row(0, 2, -8), Row(2, 3, 80)}, "FOFF -8 is not a byte offset", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const check::CheckReport report = check::CheckArchive(dir.path(), c.rows);
    EXPECT_EQ(report.tails.size(), c.tails);
    if (*c.problem == '\0') {
      EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    } else {
      ASSERT_GE(report.problems.size(), 1u);
      EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
    }
  }
}

}  // namespace
