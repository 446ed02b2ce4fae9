/*
 * Reads where the archive lives from layered sources: the command line, the program INI file, the
 * system INI file, then the build defaults. TakeArgument marks each key it takes in given_, so
 * FillFromIniFiles, called once all arguments are read, leaves those values alone.
 * HidePasswordArguments blanks the password in the process's own argv, and
 * ArgumentsWithPasswordHidden copies the arguments first so that a program can still read them.
 */
#include "app/archive_settings.h"

#include "build_settings.h"
#include "app/command_line.h"
#include "app/config_keys.h"
#include "platform/arguments.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

constexpr std::string_view kPasswordKey = "password=";

}  // namespace

void HidePasswordArguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string value;
    // The key matches without regard to case, so PassWord= is hidden as well. The value is only
    // scratch here, and HideArgumentText is given the key's length so the key itself stays
    // readable.
    if (argv[i] != nullptr && TakeKeyValue(argv[i], kPasswordKey, &value)) {
      platform::HideArgumentText(argv[i], kPasswordKey.size());
    }
  }
}

ArgumentsWithPasswordHidden::ArgumentsWithPasswordHidden(int argc, char** argv) : arguments_(argv, argv + argc) {
  for (const std::string& argument : arguments_) pointers_.push_back(argument.c_str());
  // arguments_ is complete before any c_str() is taken and never grows afterwards, so pointers_
  // stays valid. Hiding comes last so the copies still hold the password.
  HidePasswordArguments(argc, argv);
}

ArchiveSettings::ArchiveSettings() : ini_path(platform::DefaultProgramIniPath()) {}

bool ArchiveSettings::TakeArgument(std::string_view argument) {
  const struct {
    Key key;
    std::string_view text;
    std::string* field;
  } keys[] = {
      {kOdbc, "odbc=", &catalogue.data_source},
      {kUser, "user=", &catalogue.user},
      {kPassword, kPasswordKey, &catalogue.password},
      {kData, "data=", &data_dir},
      {kIni, "ini=", &ini_path},
  };
  for (const auto& k : keys) {
    if (TakeKeyValue(argument, k.text, k.field)) {
      // An argument with an empty value, such as odbc=, still counts as given and keeps its empty
      // value against the INI files.
      given_[k.key] = true;
      return true;
    }
  }
  return false;
}

void ArchiveSettings::FillFromIniFiles() {
  const std::string system_ini = platform::JoinPath(platform::SystemIniDirectory(), kSystemIniName);
  const struct {
    Key key;
    const char* section;
    const char* name;
    std::string* field;
    const char* fallback;
  } shared_keys[] = {
      {kOdbc, "DATABASE", "ODBC", &catalogue.data_source, kDefaultDataSource},
      {kUser, "DATABASE", "USER", &catalogue.user, kDefaultUser},
      {kPassword, "DATABASE", "PASSWORD", &catalogue.password, SELVADUR_DEFAULT_DB_PASSWORD},
      {kData, "DATA", "DIR", &data_dir, SELVADUR_DEFAULT_DATA_DIR},
  };
  for (const auto& k : shared_keys) {
    // ini= has no row here because it names the file that is read rather than a value read from
    // it.
    if (given_[k.key]) continue;
    std::string value = platform::GetProfileString(k.section, k.name, "", ini_path);
    // An empty value in the program file counts as missing: ODBC= there falls through to the
    // system file.
    if (value.empty()) value = platform::GetProfileString(k.section, k.name, "", system_ini);
    if (value.empty()) value = k.fallback;
    *k.field = value;
  }
}
