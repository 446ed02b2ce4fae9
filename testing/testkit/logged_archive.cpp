/*
 * Builds a real archive for the tests that read one back. The constructor starts the test server
 * with a fixed stream set, writes a one-group INI that points the logger at the server's port, and
 * runs the logger over a time window. It then reads back the samples the server recorded as sent.
 * Each step runs only when the one before it succeeded, and the first failure leaves its text in
 * error_ with ready_ false. SettingsArguments, ToolArgv and RunTool give every later program the
 * same catalogue login and data directory.
 */
#include "testing/testkit/logged_archive.h"

#include <fstream>

#include "testing/testkit/process.h"
#include "testing/testkit/test_server.h"

namespace testkit {

LoggedArchive::LoggedArchive(CatalogueBackend backend, const std::string& signal)
    : dir_("selvadur-logged"), catalogue_(std::make_unique<CatalogueFixture>(backend)) {
  if (!catalogue_->ready()) {
    error_ = catalogue_->error();
    return;
  }
  // The server object lives until the constructor returns, so it is still serving while the logger
  // runs below.
  TestServer server({"--station", kLoggedStation, "--network", "XX", "--channels", "BHZ,BHN", "--locations", "00,",
                     "--rate", "100", "--start", "1700000000", "--seconds", "200", "--signal", signal, "--gap-at", "90",
                     "--gap-seconds", "7", "--write-samples", dir_.File("served")});
  if (server.port() == 0) {
    error_ = "the test server did not start";
    return;
  }
  std::ofstream(dir_.File("Selvadur.ini")) << "[GROUP1]\nSTATION=" << kLoggedStation
                                           << "\nSERVER=127.0.0.1\nSRV_TYPE=seed\nPORT=" << server.port()
                                           << "\nLCODE=00,??\nCHAN=BHZ,BHN\n";
  // RunTool puts odbc=, user=, password= and data= before these arguments. That works inside the
  // constructor because the initializer list has already built dir_ and catalogue_.
  ProcessResult run =
      RunTool(SELVADUR_BIN, {"gr=1", "ini=" + dir_.File("Selvadur.ini"), "tw=2023,11,14,22,13,20:2023,11,14,22,23,20"});
  if (run.exit_status != 0) {
    error_ = "the logger failed: " + run.output;
    return;
  }
  served_ = ReadServedSamples(dir_.File("served"), kLoggedStation);
  ready_ = !served_.empty();
  if (!ready_) error_ = "the server wrote no samples";
}

std::vector<std::string> LoggedArchive::SettingsArguments() const {
  return {"odbc=" + catalogue_->dsn(), "user=" + catalogue_->user(), "password=" + catalogue_->password(),
          "data=" + data_dir()};
}


std::vector<std::string> LoggedArchive::ToolArgv(const std::string& program,
                                                 const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {program};
  for (const std::string& setting : SettingsArguments()) argv.push_back(setting);
  // The order is the program, then the four settings, then the caller's own arguments, which
  // therefore come last on the command line.
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

ProcessResult LoggedArchive::RunTool(const std::string& program, const std::vector<std::string>& arguments) const {
  return RunProcess(ToolArgv(program, arguments));
}

}  // namespace testkit
