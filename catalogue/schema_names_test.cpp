/*
 * Tests SchemaNames on its own and through CatalogueDb::Connect on both backends. Without a
 * database every slot keeps its built-in spelling. With a FILELIST table created under quoted
 * lower-, mixed- or upper-case names, the slots must take exactly those spellings, near misses
 * must keep the built-in ones, and each connect must start again from the built-in names. A last
 * SQLite case checks that a table lacking a column makes Connect fail with the database's message.
 */
#include "catalogue/schema_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "catalogue/catalogue_db.h"
#include "testing/testkit/catalogue_param.h"

namespace {

using testkit::CatalogueBackend;

// The built-in FILELIST columns in slot order, so index i here is slot column i. The cases below
// edit entries by those indices, such as 15 for LCODE.
const std::vector<std::string> kFileListColumns = {"NINDEX", "STA",     "TBEGIN", "TQTY",   "SPS",  "GAIN",
                                                   "CPATH",  "COMMENT", "DATATYPE", "CH",   "CREATER", "LDDATE",
                                                   "FOFF",   "CALIB",   "CALPER", "LCODE"};

// The cast to unsigned char keeps toupper defined for any byte. Both helpers change a copy and
// return it.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(SchemaNamesBuiltIn, WithoutADatabaseEveryNameKeepsItsBuiltInSpelling) {
  SchemaNames names;
  // With a null connection no statement can be made, so the table listing is refused and every
  // slot keeps its built-in name.
  names.Adapt(SQL_NULL_HDBC);
  size_t columns = 0;
  // The per-table counts must add up to the total the header declares.
  for (size_t t = 0; t < kCatalogueTableCount; ++t) columns += names.ColumnCount(static_cast<CatalogueTable>(t));
  EXPECT_EQ(columns, kCatalogueColumnCount);
  struct Case {
    const char* table;
    const char* column;
  };
  for (const Case& c : {Case{"FILELIST", ""}, Case{"GEOGRAPHIC_REGION", ""}, Case{"GEOGRAPHIC_REGION", "COMMENT"},
                        Case{"EARTHQUAKE", "I0"}, Case{"ID_SENS", "ID_SENS"}, Case{"ID_FREQ", "FREQ_UNITS"},
                        Case{"ARRIVAL", "MWA"}, Case{"CALIBRATION", "LOCATION"}, Case{"FILELIST", "LCODE"}}) {
    const char* found = names.Find(c.table, c.column);
    ASSERT_NE(found, nullptr) << c.table << "." << c.column;
    // An empty column asks for the table's own slot, so the expected name is then the table's.
    EXPECT_STREQ(found, *c.column ? c.column : c.table);
  }
  EXPECT_EQ(names.Find("FILELIST", "NOPE"), nullptr);
  EXPECT_EQ(names.Find("NOPE"), nullptr);
  EXPECT_STREQ(names.Table(CatalogueTable::kArrival), "ARRIVAL");
  EXPECT_STREQ(names.Column(FileListColumn::kLcode), "LCODE");
  // SITE lists 11 columns, so 10 is its last index and 11 is out of range.
  EXPECT_STREQ(names.Column(CatalogueTable::kSite, 10), "REFSTA");
  EXPECT_EQ(names.Column(CatalogueTable::kSite, 11), nullptr);
}

// Tables are created with quoted names, so the database keeps exactly the
// spelling given.
std::string ColumnType(const std::string& column, CatalogueBackend backend) {
  // The type is chosen by the upper-cased name, so a column gets the same type in every spelling.
  // Only NINDEX differs by backend, giving each backend its own auto-numbered key.
  const std::string name = Upper(column);
  if (name == "NINDEX") return backend == CatalogueBackend::kSqlite ? "integer primary key" : "serial primary key";
  if (name == "STA" || name == "CH" || name == "LCODE" || name == "CPATH" || name == "CREATER" ||
      name == "COMMENT") {
    return "varchar(255)";
  }
  if (name == "LDDATE") return "timestamp";
  if (name == "FOFF" || name == "DATATYPE") return "integer";
  return "double precision";
}

// Example: table filelist with columns sta and foff gives create table "filelist" ("sta"
// varchar(255), "foff" integer).
std::string CreateTable(const std::string& table, const std::vector<std::string>& columns, CatalogueBackend backend) {
  std::string sql = "create table \"" + table + "\" (";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", \"" : "\"") + columns[i] + "\" " + ColumnType(columns[i], backend);
  }
  return sql + ")";
}

// Applies one spelling to every built-in FILELIST column and keeps slot order, so Spelled(Lower)
// starts with nindex, sta.
std::vector<std::string> Spelled(std::string (*spell)(std::string)) {
  std::vector<std::string> columns;
  for (const std::string& c : kFileListColumns) columns.push_back(spell(c));
  return columns;
}

class SchemaNamesAdapt : public testing::TestWithParam<CatalogueBackend> {};

TEST_P(SchemaNamesAdapt, TakesTheDatabaseSpellingOfEveryNameEqualApartFromCase) {
  // Four columns in mixed case, the rest in upper case.
  std::vector<std::string> mixed = kFileListColumns;
  mixed[0] = "NIndex";
  mixed[1] = "Sta";
  mixed[2] = "TBegin";
  mixed[15] = "LCode";
  // GAIN_X, and CPATH with a trailing space, do not equal GAIN and CPATH once upper-cased, and
  // COMMENT is removed, leaving 15 columns. Those three slots must keep their built-in names.
  std::vector<std::string> near_misses = Spelled(Lower);
  near_misses[5] = "gain_x";
  near_misses[6] = "cpath ";
  near_misses.erase(near_misses.begin() + 7);  // no COMMENT
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> columns;
    // Whether Connect and an insert are expected to succeed; for the near misses only the names
    // are checked.
    bool statements_work;
  };
  // PostgreSQL keeps a quoted mixed-case or upper-case name, which the
  // statement texts reach because they quote what the database reported.
  const Case cases[] = {
      {"lower case", "filelist", Spelled(Lower), true},
      {"mixed case", "FileList", mixed, true},
      {"quoted upper case", "FILELIST", Spelled(Upper), true},
      {"near misses and a missing column", "filelist", near_misses, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh database without the catalogue schema, so FILELIST is its only table.
    testkit::CatalogueFixture fixture(GetParam(), /*with_schema=*/false);
    ASSERT_TRUE(fixture.ready()) << fixture.error();
    ASSERT_TRUE(fixture.Exec(CreateTable(c.table, c.columns, GetParam()))) << fixture.session().last_error();
    CatalogueSettings settings;
    fixture.Configure(settings);
    CatalogueDb catalogue(settings);
    bool connected = false;
    testkit::CapturedStdout([&] { connected = catalogue.Connect(); });
    if (c.statements_work) {
      EXPECT_TRUE(connected);
      EXPECT_EQ(catalogue.InsertSegment("ABCD", 1000.0, 1.0, 100.0, "f", "BHZ", 0, 0, 0, "00"), CatalogueStatus::kOk);
    }
    EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kFileList), c.table.c_str());
    for (size_t i = 0; i < kFileListColumns.size(); ++i) {
      // The expected name is the built-in one unless a created column upper-cases to it. With the
      // mixed case, column 0 expects NIndex; with the near misses, column 5 still expects GAIN.
      std::string expected = kFileListColumns[i];
      for (const std::string& spelled : c.columns) {
        if (Upper(spelled) == expected) expected = spelled;
      }
      EXPECT_STREQ(catalogue.names.Column(CatalogueTable::kFileList, i), expected.c_str());
    }
    // Tables the database lacks keep their names, columns included.
    EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kSite), "SITE");
    EXPECT_STREQ(catalogue.names.Column(CatalogueTable::kSite, 1), "STA");
    EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kGeographicRegion), "GEOGRAPHIC_REGION");
  }
}

TEST_P(SchemaNamesAdapt, EveryConnectStartsAgainFromTheBuiltInNames) {
  testkit::CatalogueFixture fixture(GetParam(), /*with_schema=*/false);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  ASSERT_TRUE(fixture.Exec(CreateTable("filelist", Spelled(Lower), GetParam())));
  ASSERT_TRUE(fixture.Exec(CreateTable("site", {"nindex", "sta"}, GetParam())));
  CatalogueSettings settings;
  fixture.Configure(settings);
  CatalogueDb catalogue(settings);
  ASSERT_TRUE(catalogue.Connect());
  EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kFileList), "filelist");
  EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kSite), "site");
  EXPECT_STREQ(catalogue.names.Column(CatalogueTable::kSite, 1), "sta");
  // Every name the database reported appears double-quoted in the insert statement, in its
  // lower-case spelling.
  EXPECT_STREQ(catalogue.insert_text(),
               "insert into \"filelist\"(\"sta\",\"tbegin\",\"tqty\",\"sps\",\"gain\",\"cpath\",\"ch\",\"datatype\","
               "\"creater\",\"calib\",\"calper\",\"lddate\",\"foff\",\"lcode\")"
               " values (?,?,?,?,1,?,?,3,'Selvadur',?,?,?,?,?)");
  catalogue.Disconnect();

  // SITE goes, and FILELIST comes back as FileList with upper-case columns, before the same object
  // connects again.
  ASSERT_TRUE(fixture.Exec("drop table \"site\""));
  ASSERT_TRUE(fixture.Exec("drop table \"filelist\""));
  ASSERT_TRUE(fixture.Exec(CreateTable("FileList", Spelled(Upper), GetParam())));
  testkit::CapturedStdout([&] { catalogue.Connect(); });
  EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kFileList), "FileList");
  // Upper-case column names equal the built-in ones, so the text stays STA. SITE no longer exists,
  // and only the reset in Adapt takes it back from site.
  EXPECT_STREQ(catalogue.names.Column(FileListColumn::kSta), "STA");
  EXPECT_STREQ(catalogue.names.Table(CatalogueTable::kSite), "SITE");
  EXPECT_STREQ(catalogue.names.Column(CatalogueTable::kSite, 1), "STA");
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaNamesAdapt, testkit::kBothBackends, testkit::BackendParamName);

TEST(SchemaNamesAdaptSqlite, AStatementTheDatabaseRefusesFailsConnectWithItsMessage) {
  testkit::CatalogueFixture fixture(CatalogueBackend::kSqlite, /*with_schema=*/false);
  ASSERT_TRUE(fixture.ready()) << fixture.error();
  std::vector<std::string> columns = kFileListColumns;
  columns.pop_back();  // no LCODE: every statement names it, the SQLite driver checks the select's
  ASSERT_TRUE(fixture.Exec(CreateTable("FILELIST", columns, CatalogueBackend::kSqlite)));
  CatalogueSettings settings;
  fixture.Configure(settings);
  CatalogueDb catalogue(settings);
  bool connected = true;
  std::string output = testkit::CapturedStdout([&] { connected = catalogue.Connect(); });
  EXPECT_FALSE(connected);
  // The output must start with Connect's message and must name the missing column.
  EXPECT_EQ(output.rfind("Error during creating statement to get FOFF from database: ", 0), 0u) << output;
  EXPECT_NE(output.find("LCODE"), std::string::npos) << output;
  EXPECT_NE(output.back(), '\n');
  EXPECT_FALSE(catalogue.IsConnected());
}

}  // namespace
