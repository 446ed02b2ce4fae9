/*
 * Checks FetchNewestRow on both backends. Each case clears FILELIST through the fixture, registers
 * its rows with InsertSegment at 100 samples per second and offset 512, then asks for station ABC,
 * channel BHZ and location 00. It compares found, end, file, rate and offset, with a tolerance on
 * the end for SQLite's 15-digit doubles. A second test covers a disconnected catalogue and a code
 * too long for the columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue_db.h"
#include "testing/testkit/catalogue_param.h"

namespace {

class NewestRowQuery : public testkit::OnCatalogue {
 protected:
  void SetUp() override {
    OnCatalogue::SetUp();
    // Returns early if the base fixture failed, so nothing is configured against a catalogue that
    // is not there.
    if (HasFatalFailure()) return;
    fixture().Configure(catalogue_settings_);
    ASSERT_TRUE(catalogue_.Connect());
  }
  CatalogueSettings catalogue_settings_;
  // Declared after the settings so they exist when catalogue_ is built from them; Configure fills
  // them later in SetUp, before Connect.
  CatalogueDb catalogue_{catalogue_settings_};
};

// The row that ends last counts, not the one inserted last nor the one that
// begins last; other stations, channels and locations never count.
TEST_P(NewestRowQuery, FindsTheRowOfTheStreamThatEndsLast) {
  struct Row {
    const char* station;
    const char* channel;
    const char* location;
    const char* file;
    double begin;
    double length;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool found;
    double end;
    const char* file;
  };
  const double t = 1700000000.0;
  const std::vector<Case> cases = {
      {"no row", {}, false, 0.0, ""},
      {"one row", {{"ABC", "BHZ", "00", "a", t, 49.0}}, true, t + 49.0, "a"},
      {"later row inserted first",
       {{"ABC", "BHZ", "00", "b", t + 100.0, 20.0}, {"ABC", "BHZ", "00", "a", t, 49.0}},
       true, t + 120.0, "b"},
      {"long early row ends after a short later one",
       {{"ABC", "BHZ", "00", "a", t, 500.0}, {"ABC", "BHZ", "00", "b", t + 100.0, 20.0}},
       true, t + 500.0, "a"},
      {"other station, channel and location only",
       {{"ABD", "BHZ", "00", "x", t, 900.0}, {"ABC", "BHN", "00", "y", t, 900.0},
        {"ABC", "BHZ", "10", "z", t, 900.0}},
       false, 0.0, ""},
      {"the blank location is a location of its own",
       {{"ABC", "BHZ", "??", "q", t, 30.0}, {"ABC", "BHZ", "00", "a", t, 10.0}},
       true, t + 10.0, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixture().Exec("delete from FILELIST"));
    for (const Row& r : c.rows) {
      EXPECT_EQ(catalogue_.InsertSegment(r.station, r.begin, r.length, 100.0, r.file, r.channel, 0.0, 0.0, 512,
                                         r.location),
                CatalogueStatus::kOk);
    }
    NewestRow row;
    // Preset to the opposite of the expected value, so the check proves that FetchNewestRow sets
    // found itself.
    row.found = !c.found;
    EXPECT_EQ(catalogue_.FetchNewestRow("ABC", "BHZ", "00", &row), CatalogueStatus::kOk);
    EXPECT_EQ(row.found, c.found);
    if (!c.found) continue;
    // SQLite hands doubles back with 15 significant digits.
    EXPECT_NEAR(row.end(), c.end, 1e-4);
    EXPECT_EQ(row.file_name, c.file);
    EXPECT_EQ(row.sample_rate, 100.0);
    EXPECT_EQ(row.offset, 512);
  }
}

TEST_P(NewestRowQuery, ReportsACatalogueThatDoesNotAnswer) {
  NewestRow row;
  catalogue_.Disconnect();
  // With no connection the status is kConnectionLost, and the reset row reports nothing found.
  EXPECT_EQ(catalogue_.FetchNewestRow("ABC", "BHZ", "00", &row), CatalogueStatus::kConnectionLost);
  EXPECT_FALSE(row.found);
  // A code too long for the catalogue can have no row.
  ASSERT_TRUE(catalogue_.Connect());
  // A location code longer than the columns take is answered kOk with nothing found, not treated
  // as an error.
  EXPECT_EQ(catalogue_.FetchNewestRow("ABC", "BHZ", "TOO-LONG-CODE", &row), CatalogueStatus::kOk);
  EXPECT_FALSE(row.found);
}

INSTANTIATE_TEST_SUITE_P(Backends, NewestRowQuery, testkit::kBothBackends, testkit::BackendParamName);

}  // namespace
