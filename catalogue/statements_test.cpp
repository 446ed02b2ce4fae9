/*
 * Tests of the FILELIST statements of CatalogueDb, run once per backend (SQLite and PostgreSQL).
 * They cover the insert, the extend update, the exact-match count, the file-offset select, the
 * statement texts themselves, and ReadFileList. Each test gets a freshly configured and connected
 * catalogue from SetUp. Rows reach the table either through CatalogueDb or as raw SQL through the
 * fixture, and are checked through the catalogue or by querying the fixture directly. Stdout is
 * captured around calls, so a test can require silence, or a message with a given prefix, from the
 * code under test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_db.h"
#include "testing/testkit/catalogue_param.h"

namespace {

using testkit::CatalogueBackend;

// A begin and a length that use every bit of their doubles: a driver that
// rounded a bound value would no longer find the row.
const double kBegin = 1700000000.0 + 1.0 / 3.0;
const double kLength = 49.0 + 1.0 / 7.0;

class CatalogueStatements : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    // A fatal failure in the base SetUp ends SetUp here, before the catalogue is configured or
    // connected.
    if (HasFatalFailure()) return;
    // The fixture fills catalogue_settings_ in place, the object catalogue_ was constructed with,
    // before Connect is called.
    fixture().Configure(catalogue_settings_);
    ASSERT_TRUE(catalogue_.Connect());
  }

  // A FILELIST row written directly, for the select to find.
  void AddRow(const std::string& station, const std::string& channel, const std::string& location,
              const std::string& file, double begin, double length, double rate, int offset,
              const std::string& load_time) {
    char sql[1024];
    // Doubles are printed with %.17g, enough digits to round-trip a double, so a row written here
    // holds the same begin and length bits a bound parameter would.
    std::snprintf(sql, sizeof sql,
                  "insert into FILELIST(STA,CH,LCODE,CPATH,TBEGIN,TQTY,SPS,FOFF,LDDATE) "
                  "values ('%s','%s','%s','%s',%.17g,%.17g,%.17g,%d,'%s')",
                  station.c_str(), channel.c_str(), location.c_str(), file.c_str(), begin, length,
                  rate, offset, load_time.c_str());
    ASSERT_TRUE(fixture().Exec(sql)) << fixture().session().last_error();
  }

  int RowCount() {
    auto rows = fixture().Query("select count(*) from FILELIST");
    // -1 marks a query that returned no row at all, distinct from an empty table's 0.
    return rows.empty() ? -1 : std::atoi(rows[0][0].c_str());
  }

  // Declared before catalogue_, so it is constructed first and can be handed to catalogue_'s
  // initialiser.
  CatalogueSettings catalogue_settings_;
  CatalogueDb catalogue_{catalogue_settings_};
};

// Each case empties the table, writes its rows with channel BHZ, and asks for station ABCD,
// location 00, file f. One row at offset 512 with rate 100 and length 10 ends at 512 + 100 × 10 ×
// 4 = 4512. With two rows, the one sorted last (newer load time, or later begin on a tie) wins:
// 4512 + 100 × 5 × 4 = 6512. 100 × 0.0333 × 4 = 13.32 is cut to 13, and no matching row gives 512.
TEST_P(CatalogueStatements, FileOffsetIsTheEndOfTheNewestRowOfTheFile) {
  struct Row {
    const char* station;
    const char* location;
    const char* file;
    double begin;
    double length;
    double rate;
    int offset;
    const char* load_time;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"no row", {}, 512},
      {"one row", {{"ABCD", "00", "f", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"}}, 4512},
      {"newer load time wins",
       {{"ABCD", "00", "f", 2000, 5.0, 100.0, 4512, "2024-01-01 10:00:01"},
        {"ABCD", "00", "f", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"}},
       6512},
      {"same load time: later begin wins",
       {{"ABCD", "00", "f", 2000, 5.0, 100.0, 4512, "2024-01-01 10:00:00"},
        {"ABCD", "00", "f", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"}},
       6512},
      {"other station, location or file do not count",
       {{"WXYZ", "00", "f", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"},
        {"ABCD", "10", "f", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"},
        {"ABCD", "00", "g", 1000, 10.0, 100.0, 512, "2024-01-01 10:00:00"}},
       512},
      {"a part of a byte is cut off", {{"ABCD", "00", "f", 1000, 0.0333, 100.0, 0, "2024-01-01 10:00:00"}}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    for (const Row& r : c.rows) {
      AddRow(r.station, "BHZ", r.location, r.file, r.begin, r.length, r.rate, r.offset, r.load_time);
    }
    // The lookup must print nothing, not even on the empty table.
    std::string output = testkit::CapturedStdout([&] { EXPECT_EQ(catalogue_.FetchFileOffset("ABCD", "BHZ", "f", "00"), c.expected); });
    EXPECT_EQ(output, "");
  }
}

TEST_P(CatalogueStatements, InsertWritesTheWholeRow) {
  // Taken before the insert, so the stored load time can be bounded between this and a second
  // reading afterwards.
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(catalogue_.InsertSegment("ABCD", kBegin, kLength, 100.0, "14122006-101530-BHZ_00.ABCD", "BHZ",
                                     0.5, 1.25, 4096, "00"),
            CatalogueStatus::kOk);
  auto rows = fixture().Query(
      "select STA,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,CH,CREATER,CALIB,CALPER,FOFF,LCODE,LDDATE,NINDEX,COMMENT "
      "from FILELIST");
  ASSERT_EQ(rows.size(), 1u);
  const testkit::SqlRow& row = rows[0];
  EXPECT_EQ(row[0], "ABCD");
  // SQLite hands doubles out with 15 significant digits.
  constexpr double kFifteenDigits = 1e-14;
  // Relative tolerance: 15 significant digits of a begin near 1.7e9 leave about 1.7e-5 seconds.
  EXPECT_NEAR(std::stod(row[1]), kBegin, kBegin * kFifteenDigits);
  EXPECT_NEAR(std::stod(row[2]), kLength, kLength * kFifteenDigits);
  EXPECT_EQ(std::stod(row[3]), 100.0);
  // GAIN, DATATYPE and the creator are literals of the statement text, not bound values, so these
  // checks show what the insert text itself carries.
  EXPECT_EQ(std::stod(row[4]), 1.0) << "GAIN";
  EXPECT_EQ(row[5], "14122006-101530-BHZ_00.ABCD");
  EXPECT_EQ(std::stoi(row[6]), 3) << "DATATYPE";
  EXPECT_EQ(row[7], "BHZ");
  EXPECT_EQ(row[8], "Selvadur");
  EXPECT_EQ(std::stod(row[9]), 0.5);
  EXPECT_EQ(std::stod(row[10]), 1.25);
  EXPECT_EQ(std::stoi(row[11]), 4096);
  EXPECT_EQ(row[12], "00");
  // LDDATE: local time of the insert, whole seconds.
  std::tm stamp{};
  std::istringstream text(row[13]);
  text >> std::get_time(&stamp, "%Y-%m-%d %H:%M:%S");
  ASSERT_FALSE(text.fail()) << row[13];
  // -1 lets mktime decide whether daylight saving applies to the parsed local time, rather than
  // forcing it either way.
  stamp.tm_isdst = -1;
  const std::time_t written = std::mktime(&stamp);
  EXPECT_GE(written, before);
  EXPECT_LE(written, std::time(nullptr));
  // The first 19 characters are "YYYY-MM-DD HH:MM:SS". Anything a backend appends after them must
  // be a zero fraction, as the load time has whole seconds only.
  const std::string fraction = row[13].size() > 19 ? row[13].substr(19) : "";
  EXPECT_TRUE(fraction.find_first_not_of(".0") == std::string::npos) << row[13];
  // NINDEX and COMMENT are not in the insert's column list, so the first is filled by the database
  // and the second stays NULL.
  EXPECT_NE(row[14], testkit::kSqlNull) << "NINDEX is given by the database";
  EXPECT_EQ(row[15], testkit::kSqlNull) << "COMMENT is not written";
}

// kBegin and kLength use all their bits, so each miss below differs from the stored row in just
// one value, by a single bit or a single code.
TEST_P(CatalogueStatements, ExtendFindsOnlyTheRowWithExactlyTheBoundValues) {
  ASSERT_EQ(catalogue_.InsertSegment("ABCD", kBegin, kLength, 100.0, "f", "BHZ", 0, 0, 512, "00"),
            CatalogueStatus::kOk);
  struct Case {
    const char* name;
    double begin;
    double length;
    const char* location;
    const char* file;
    int32_t offset;
  };
  const Case misses[] = {
      {"begin one bit later", std::nextafter(kBegin, 2e9), kLength, "00", "f", 512},
      {"begin one bit earlier", std::nextafter(kBegin, 0.0), kLength, "00", "f", 512},
      {"length one bit shorter", kBegin, std::nextafter(kLength, 0.0), "00", "f", 512},
      {"other location", kBegin, kLength, "10", "f", 512},
      {"other file", kBegin, kLength, "00", "g", 512},
      {"other offset", kBegin, kLength, "00", "f", 0},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.name);
    CatalogueStatus status = CatalogueStatus::kOk;
    std::string output = testkit::CapturedStdout([&] {
      // 99.0 is the length a wrong match would write; the final row count and offset show that
      // none did.
      status = catalogue_.ExtendSegment(99.0, "ABCD", "BHZ", c.begin, c.length, c.location, c.file, c.offset);
    });
    EXPECT_EQ(status, CatalogueStatus::kNoRow);
    // A miss must report kNoRow and print one message that begins with the database error prefix
    // and ends in a newline.
    EXPECT_EQ(output.rfind("Database error: ", 0), 0u) << output;
    EXPECT_EQ(output.back(), '\n');
  }
  // The misses changed nothing: the exact values still find the row, and
  // then its new length.
  const double longer = kLength + kLength;
  std::string output = testkit::CapturedStdout([&] {
    EXPECT_EQ(catalogue_.ExtendSegment(longer, "ABCD", "BHZ", kBegin, kLength, "00", "f", 512), CatalogueStatus::kOk);
    EXPECT_EQ(catalogue_.ExtendSegment(longer + 1.0, "ABCD", "BHZ", kBegin, longer, "00", "f", 512),
              CatalogueStatus::kOk);
  });
  EXPECT_EQ(output, "");
  EXPECT_EQ(RowCount(), 1);
  // 512 + 100 × (2 × kLength + 1) × 4: the select now reads the single row's latest length.
  EXPECT_EQ(catalogue_.FetchFileOffset("ABCD", "BHZ", "f", "00"),
            static_cast<int32_t>(512 + 100.0 * (longer + 1.0) * 4.0));
}

TEST_P(CatalogueStatements, ValuesTooLongForTheirBuffersAreRefusedNotCut) {
  // kPathBufferBytes characters leave no room for the terminator, so the file name is one byte too
  // long. The codes in the cases below are eight or nine characters.
  const std::string long_file(kPathBufferBytes, 'x');
  struct Case {
    const char* name;
    std::string station, channel, file, location;
  };
  const Case cases[] = {
      {"station", "ABCDEFGH", "BHZ", "f", "00"},
      {"channel", "ABCD", "BHZ12345", "f", "00"},
      {"location", "ABCD", "BHZ", "f", "001234567"},
      {"file name", "ABCD", "BHZ", long_file, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = testkit::CapturedStdout([&] {
      EXPECT_EQ(catalogue_.InsertSegment(c.station, kBegin, 1.0, 100.0, c.file, c.channel, 0, 0, 0, c.location),
                CatalogueStatus::kFailed);
      // The same values must also stop the offset lookup before it runs, giving kUnknownOffset.
      EXPECT_EQ(catalogue_.FetchFileOffset(c.station, c.channel, c.file, c.location), kUnknownOffset);
    });
    EXPECT_NE(output.find("too long"), std::string::npos) << output;
  }
  // None of the refused inserts wrote a row.
  EXPECT_EQ(RowCount(), 0);
  // Codes of seven characters still fit.
  EXPECT_EQ(catalogue_.InsertSegment("ABCDEFG", kBegin, 1.0, 100.0, "f", "BHZ1234", 0, 0, 0, "0012345"),
            CatalogueStatus::kOk);
}

TEST_P(CatalogueStatements, TextsUseTheNamesTheDatabaseReports) {
  // The schema creates the tables unquoted: SQLite keeps the upper case,
  // PostgreSQL folds it to lower case. Every name the database reported is
  // quoted.
  auto spelled = [&](std::string text) {
    // Every upper-case word of two or more letters is quoted; "count" and the "?" placeholders
    // stay as they are.
    text = std::regex_replace(text, std::regex("\\b([A-Z][A-Z_]+)\\b"), "\"$1\"");
    if (GetParam() == CatalogueBackend::kSqlite) return text;
    // For PostgreSQL the whole expected text is lower-cased, then the one string literal is put
    // back in its original case, since a literal's value is not a name.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string literal = "'selvadur'";
    const size_t at = text.find(literal);
    if (at != std::string::npos) text.replace(at, literal.size(), "'Selvadur'");
    return text;
  };
  EXPECT_STREQ(catalogue_.insert_text(),
               spelled("insert into FILELIST(STA,TBEGIN,TQTY,SPS,GAIN,CPATH,CH,DATATYPE,CREATER,CALIB,"
                       "CALPER,LDDATE,FOFF,LCODE) values (?,?,?,?,1,?,?,3,'Selvadur',?,?,?,?,?)")
                   .c_str());
  EXPECT_STREQ(catalogue_.update_text(),
               spelled("update FILELIST set TQTY=?,LDDATE=? where STA=? and CH=? and LCODE=? and TBEGIN=? "
                       "and TQTY=? and CPATH=? and FOFF=?")
                   .c_str());
  EXPECT_STREQ(catalogue_.select_text(),
               spelled("select FOFF,TQTY,SPS from FILELIST where STA=? and CH=? and LCODE=? and CPATH=? "
                       "order by LDDATE,TBEGIN")
                   .c_str());
  EXPECT_STREQ(catalogue_.find_text(),
               spelled("select count(*) from FILELIST where STA=? and CH=? and LCODE=? and CPATH=? and FOFF=? "
                       "and TBEGIN=? and TQTY=?")
                   .c_str());
}

// Rows that agree in codes, begin and length but not in their bytes: a
// re-run of the same window into the same file (another offset), or a
// second logger of the stream writing a file of its own.
TEST_P(CatalogueStatements, ExtendLengthensOnlyTheRowOfItsFileAndOffset) {
  struct Row {
    const char* file;
    int32_t offset;
  };
  // The second row is the same window written again further into the same file; the third is
  // another file at the same offset.
  const Row rows[] = {{"run", 512}, {"run", 512 + 4900 * 4}, {"other", 512}};
  for (const Row& r : rows) {
    ASSERT_EQ(catalogue_.InsertSegment("ABCD", kBegin, kLength, 100.0, r.file, "BHZ", 0, 0, r.offset, "00"),
              CatalogueStatus::kOk);
  }
  for (size_t extended = 0; extended < std::size(rows); ++extended) {
    SCOPED_TRACE(extended);
    // Each row gets a distinct new length, so a row changed by the wrong extend would show up.
    const double longer = kLength + 1.0 + static_cast<double>(extended);
    EXPECT_EQ(catalogue_.ExtendSegment(longer, "ABCD", "BHZ", kBegin, kLength, "00", rows[extended].file,
                                       rows[extended].offset),
              CatalogueStatus::kOk);
    for (size_t i = 0; i < std::size(rows); ++i) {
      // Rows up to the one just extended hold their new lengths; later rows still hold kLength.
      // Each is checked by an exact match.
      const double expected = i <= extended ? kLength + 1.0 + static_cast<double>(i) : kLength;
      EXPECT_EQ(catalogue_.FindSegment("ABCD", "BHZ", "00", rows[i].file, rows[i].offset, kBegin, expected),
                CatalogueStatus::kOk)
          << "row " << i;
    }
  }
}

// Two rows that agree in everything the update compares are the same
// bytes registered twice: both change, and the caller is told.
TEST_P(CatalogueStatements, ExtendOfADuplicatedRowSaysSo) {
  // Two identical rows: same codes, times, file and offset.
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_EQ(catalogue_.InsertSegment("ABCD", kBegin, kLength, 100.0, "f", "BHZ", 0, 0, 512, "00"),
              CatalogueStatus::kOk);
  }
  // The update changes both rows, and the row count above one gives kManyRows.
  EXPECT_EQ(catalogue_.ExtendSegment(kLength + 1.0, "ABCD", "BHZ", kBegin, kLength, "00", "f", 512),
            CatalogueStatus::kManyRows);
}

TEST_P(CatalogueStatements, FindSegmentMatchesEveryValueExactly) {
  ASSERT_EQ(catalogue_.InsertSegment("ABCD", kBegin, kLength, 100.0, "f", "BHZ", 0, 0, 512, "00"),
            CatalogueStatus::kOk);
  struct Case {
    const char* name;
    const char* location;
    const char* file;
    int32_t offset;
    double begin;
    double length;
    CatalogueStatus expected;
  };
  const Case cases[] = {
      {"the row", "00", "f", 512, kBegin, kLength, CatalogueStatus::kOk},
      {"other location", "10", "f", 512, kBegin, kLength, CatalogueStatus::kNoRow},
      {"other file", "00", "g", 512, kBegin, kLength, CatalogueStatus::kNoRow},
      {"other offset", "00", "f", 0, kBegin, kLength, CatalogueStatus::kNoRow},
      {"begin one bit later", "00", "f", 512, std::nextafter(kBegin, 2e9), kLength, CatalogueStatus::kNoRow},
      {"length one bit longer", "00", "f", 512, kBegin, std::nextafter(kLength, 1e9), CatalogueStatus::kNoRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = testkit::CapturedStdout([&] {
      // Each non-matching value gives kNoRow rather than an error, and the count query prints
      // nothing either way.
      EXPECT_EQ(catalogue_.FindSegment("ABCD", "BHZ", c.location, c.file, c.offset, c.begin, c.length), c.expected);
    });
    EXPECT_EQ(output, "");
  }
}

// Rows come back with every value as written (begin times to the last bit,
// though SQLite's driver fetches doubles with 15 significant digits),
// ordered by station, channel, location and begin, for one station or all;
// a NULL location reads as empty and nothing is written.
TEST_P(CatalogueStatements, RowsComeBackOrderedAndExact) {
  // A third of a second past a whole second gives a begin whose last bits a rounding driver would
  // lose.
  const double odd = 1700000000.0 + 1.0 / 3.0;
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd + 60.0, 10.0, 100.0, "f-z", "BHZ", 1, 1, 4000, "00"),
            CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd, 49.0 + 1.0 / 7.0, 100.0, "f-z", "BHZ", 1, 1, 0, "00"),
            CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd, 5.0, 20.0, "f-n", "BHN", 1, 1, 0, "??"), CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("XYZ", odd, 5.0, 20.0, "g", "BHN", 1, 1, 0, "00"), CatalogueStatus::kOk);
  // Written raw so LCODE and LDDATE stay NULL, which ReadFileList must turn into an empty
  // location.
  ASSERT_TRUE(fixture().Exec("insert into FILELIST(STA,CH,TBEGIN,TQTY,SPS,CPATH,FOFF) values "
                             "('ABC','BHZ',1.5,2,100,'f-null',8)"));

  std::vector<FileListRow> rows;
  // Station ABC has four rows: two BHZ rows of f-z, one BHN row, and the raw NULL-location row.
  // BHN sorts before BHZ, so it comes first.
  ASSERT_EQ(catalogue_.ReadFileList("ABC", &rows), CatalogueStatus::kOk);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].channel, "BHN");
  EXPECT_EQ(rows[0].location, "??");
  EXPECT_EQ(rows[0].sample_rate, 20.0);
  // NULL sorts first on SQLite, last on PostgreSQL: find it by file.
  const size_t null_row = rows[1].file_name == "f-null" ? 1 : 3;
  EXPECT_EQ(rows[null_row].file_name, "f-null");
  EXPECT_EQ(rows[null_row].location, "");
  EXPECT_EQ(rows[null_row].offset, 8);
  const size_t first = null_row == 1 ? 2 : 1;
  EXPECT_EQ(rows[first].station, "ABC");
  EXPECT_EQ(rows[first].begin, odd);
  // 15 digits of a length are far below a sample.
  EXPECT_NEAR(rows[first].length, 49.0 + 1.0 / 7.0, 1e-12);
  EXPECT_EQ(rows[first].offset, 0);
  // Same channel and location, so begin decides the order, and the later segment follows.
  EXPECT_EQ(rows[first + 1].begin, odd + 60.0);
  EXPECT_EQ(rows[first + 1].offset, 4000);
  EXPECT_EQ(rows[first + 1].file_name, "f-z");

  // An empty station reads every row, five in all, ending with station XYZ.
  ASSERT_EQ(catalogue_.ReadFileList("", &rows), CatalogueStatus::kOk);
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().station, "XYZ");
  ASSERT_EQ(catalogue_.ReadFileList("NONE", &rows), CatalogueStatus::kOk);
  EXPECT_TRUE(rows.empty());
  // A quote in the station is a value, never SQL.
  ASSERT_EQ(catalogue_.ReadFileList("A'B", &rows), CatalogueStatus::kOk);
  EXPECT_TRUE(rows.empty());
  // An 11-character station gives kNoRow, and the final count shows the table still holds five
  // rows.
  EXPECT_EQ(catalogue_.ReadFileList("TOOLONGCODE", &rows), CatalogueStatus::kNoRow);
  EXPECT_EQ(fixture().Query("select count(*) from FILELIST")[0][0], "5");
}

// Each test runs once per backend in kBothBackends, named by BackendParamName.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogueStatements, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
