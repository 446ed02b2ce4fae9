// An archive written by a real run of the logger (build/selvadur) from our
// test data server into a fresh catalogue, for the tests of the programs
// that read archives back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/testkit/archive_check.h"
#include "testing/testkit/catalogue_fixture.h"
#include "testing/testkit/process.h"
#include "testing/testkit/temp_dir.h"

namespace testkit {

// What the logger archives: station ABC, network XX, channels BHZ and BHN,
// locations 00 and blank (configured "??"), 100 sps, 200 s from
// 2023-11-14 22:13:20 UTC with a gap of 7 s after 90 s.
constexpr const char* kLoggedStation = "ABC";
constexpr double kLoggedStart = 1700000000.0;
constexpr double kLoggedRate = 100.0;

class LoggedArchive {
 public:
  // Runs the test server and the logger; `signal` is the server's --signal.
  explicit LoggedArchive(CatalogueBackend backend, const std::string& signal = "widths");
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  CatalogueFixture& catalogue() { return *catalogue_; }
  std::string data_dir() const { return dir_.File("data"); }
  const TempDir& dir() const { return dir_; }
  // The samples the server sent, by "LOC.CHAN".
  const ServedSamples& served() const { return served_; }
  // odbc=, user=, password= and data= of this archive.
  std::vector<std::string> SettingsArguments() const;
  // `program` with this archive's settings, then `arguments`.
  std::vector<std::string> ToolArgv(const std::string& program, const std::vector<std::string>& arguments) const;
  // Runs ToolArgv to its end.
  ProcessResult RunTool(const std::string& program, const std::vector<std::string>& arguments) const;

 private:
  TempDir dir_;
  std::unique_ptr<CatalogueFixture> catalogue_;
  ServedSamples served_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace testkit
