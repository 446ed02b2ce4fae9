// Where the archive lives: the catalogue's data source, user and password
// and the data directory. The logger and the archive tools read them the
// same way: the command line first (odbc=, user=, password=, data=, ini=,
// keys without regard to case), then the DATABASE and DATA sections of the
// program INI file, then those of the system INI file kovra.ini, then the
// build defaults.
#pragma once

#include <string>
#include <string_view>

class ArchiveSettings {
 public:
  ArchiveSettings();
  virtual ~ArchiveSettings() = default;

  // Takes `argument` when it is one of the five keys above; true when taken.
  bool TakeArgument(std::string_view argument);
  // Fills every setting the command line did not give from the INI files
  // (ini_path, then the system INI file), else from the build defaults.
  void FillFromIniFiles();

  std::string ini_path;
  std::string data_source;
  std::string user;
  std::string password;  // never printed
  std::string data_dir;

 private:
  enum Key { kOdbc, kUser, kPassword, kData, kIni, kKeyCount };
  bool given_[kKeyCount] = {};
};
