// Where the archive lives: the catalogue's data source, user and password
// and the data directory. The logger and the archive tools read them the
// same way: the command line first (odbc=, user=, password=, data=, ini=,
// keys without regard to case), then the DATABASE and DATA sections of the
// program INI file, then those of the system INI file kovra.ini, then the
// build defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_db.h"

// Overwrites the value of every password= argument in `argv` (keys without
// regard to case) with 'x' characters, in the memory every user of the
// machine sees as the process's command line. Call it once the arguments
// have been read or copied.
void HidePasswordArguments(int argc, char** argv);

// A program's arguments, copied before HidePasswordArguments blanks the
// password in the original: a program works from argv() of this copy.
class ArgumentsWithPasswordHidden {
 public:
  ArgumentsWithPasswordHidden(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<const char*> pointers_;
};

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
  CatalogueSettings catalogue;  // holds the password: never printed
  std::string data_dir;

 private:
  enum Key { kOdbc, kUser, kPassword, kData, kIni, kKeyCount };
  bool given_[kKeyCount] = {};
};
