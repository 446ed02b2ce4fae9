// The command line of the archive tools: the logger's archive settings
// (odbc=, user=, password=, data=, ini=), the stream selection (station=,
// chan=, lcode=), the window tw=BEGIN:END in the logger's time text (UTC,
// begin inclusive, end exclusive) and the keys of the tool itself.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_settings.h"

namespace archivetools {

// Exit statuses shared by the tools.
constexpr int kExitOk = 0;
// The tool ran and found nothing to write, or (check) found problems.
constexpr int kExitProblem = 1;
// The tool could not run: bad arguments, unreachable catalogue, unreadable
// or unwritable file.
constexpr int kExitCannotRun = 2;

struct ToolArguments {
  ArchiveSettings settings;
  std::string station;
  std::vector<std::string> channels;   // patterns; empty: every channel
  std::vector<std::string> locations;  // patterns; empty: every location
  bool window_given = false;
  double begin = 0.0;
  double end = 0.0;
  // The tool's own keys, by key as the tool names it (such as "out=").
  std::map<std::string, std::string> options;
  bool help = false;

  // The value of a tool key, or `fallback` when the command line has none.
  std::string Option(const std::string& key, const std::string& fallback = "") const;
};

// Reads argv (argv[0] skipped). `tool_keys` are the keys the tool takes
// besides the common ones, such as "out=". False, with a message in
// `error`, for an argument no key takes or a window that cannot be read.
// The INI files fill what the command line leaves open.
bool ParseToolArguments(int argc, const char* const* argv, const std::vector<std::string_view>& tool_keys,
                        ToolArguments* arguments, std::string* error);

// The network code the program INI file at `ini_path` gives the station
// (NETWORK= of a GROUPn section whose STATION= is it), or empty when no
// group archiving the station names one.
std::string IniNetworkOfStation(const std::string& ini_path, const std::string& station);

// The network code of the archive tools' records: the tool's network= when
// given, else the station's group in the INI file, else kDefaultNetwork.
constexpr const char* kDefaultNetwork = "XX";
std::string ToolNetwork(const ToolArguments& arguments);

// Prints the answer to --help on standard output: the program's name and
// version, then `usage`.
void PrintHelp(const char* program, const char* usage);

// Reads a positive whole number of a tool key; false when the text is not one.
bool ParsePositive(const std::string& text, int* value);

}  // namespace archivetools
