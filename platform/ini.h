// Reading INI files the way the logger's settings expect: section and key
// names match without regard to case, values are cut to 63 characters, a
// missing file or key gives the default.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Longest value a read returns (the rest is cut).
constexpr size_t kProfileValueMax = 63;

// The value of `key` in `section` of the file at `path`, cut to
// kProfileValueMax characters; `default_value` when the file, section or key
// is missing. A key present with an empty value gives empty text.
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& default_value, const std::string& path);

// The value read as a decimal integer (leading blanks, sign, digits up to the
// first other character; 0 when there are no digits); `default_value` when
// the key is missing.
int GetProfileInt(const std::string& section, const std::string& key, int default_value,
                  const std::string& path);

// The same reads from the INI text `text` held in memory; the file reads
// above read the file and look in its text with these.
std::string GetProfileStringFromText(const std::string& section, const std::string& key,
                                     const std::string& default_value, std::string_view text);
int GetProfileIntFromText(const std::string& section, const std::string& key, int default_value,
                          std::string_view text);

// Reads a decimal integer the way the profile functions and the command line
// do: leading blanks skipped, optional sign, digits up to the first other
// character, 0 without digits. Saturates instead of overflowing.
int ReadDecimalInt(const std::string& text);

// Where the shared system INI file kovra.ini lives: the environment variable
// SELVADUR_SYSTEM_INI_DIR when set and not empty, else the build setting
// (default /etc); on Windows the Windows directory.
std::string SystemIniDirectory();

// The program INI file used when the command line names none: Selvadur.ini
// in the current directory.
std::string DefaultProgramIniPath();

}  // namespace platform
