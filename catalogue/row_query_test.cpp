// Reading FILELIST back for the archive tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_db.h"
#include "tools/testkit/catalogue_param.h"

namespace {

using testkit::CatalogueBackend;

class CatalogueRowQuery : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    if (HasFatalFailure()) return;
    fixture().Configure(catalogue_);
    ASSERT_TRUE(catalogue_.Connect());
  }
  CatalogueDb catalogue_;
};

// Rows come back with every value as written (begin times to the last bit,
// though SQLite's driver fetches doubles with 15 significant digits),
// ordered by station, channel, location and begin, for one station or all;
// a NULL location reads as empty and nothing is written.
TEST_P(CatalogueRowQuery, RowsComeBackOrderedAndExact) {
  const double odd = 1700000000.0 + 1.0 / 3.0;
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd + 60.0, 10.0, 100.0, "f-z", "BHZ", 1, 1, 4000, "00"),
            CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd, 49.0 + 1.0 / 7.0, 100.0, "f-z", "BHZ", 1, 1, 0, "00"),
            CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("ABC", odd, 5.0, 20.0, "f-n", "BHN", 1, 1, 0, "??"), CatalogueStatus::kOk);
  ASSERT_EQ(catalogue_.InsertSegment("XYZ", odd, 5.0, 20.0, "g", "BHN", 1, 1, 0, "00"), CatalogueStatus::kOk);
  ASSERT_TRUE(fixture().Exec("insert into FILELIST(STA,CH,TBEGIN,TQTY,SPS,CPATH,FOFF) values "
                             "('ABC','BHZ',1.5,2,100,'f-null',8)"));

  std::vector<FileListRow> rows;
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
  EXPECT_EQ(rows[first + 1].begin, odd + 60.0);
  EXPECT_EQ(rows[first + 1].offset, 4000);
  EXPECT_EQ(rows[first + 1].file_name, "f-z");

  ASSERT_EQ(catalogue_.ReadFileList("", &rows), CatalogueStatus::kOk);
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().station, "XYZ");
  ASSERT_EQ(catalogue_.ReadFileList("NONE", &rows), CatalogueStatus::kOk);
  EXPECT_TRUE(rows.empty());
  // A quote in the station is a value, never SQL.
  ASSERT_EQ(catalogue_.ReadFileList("A'B", &rows), CatalogueStatus::kOk);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(catalogue_.ReadFileList("TOOLONGCODE", &rows), CatalogueStatus::kNoRow);
  EXPECT_EQ(fixture().Query("select count(*) from FILELIST")[0][0], "5");
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueRowQuery, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
