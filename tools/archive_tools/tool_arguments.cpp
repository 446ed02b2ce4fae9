/*
 * Turns the command line shared by the archive tools into ToolArguments: help flags, settings
 * arguments, station=, chan= and lcode= lists, a tw= window, and the key=value options each tool
 * names, refusing every other argument. The window is read only after all arguments are taken: it
 * is split into begin and end, each must be calendar fields in digits, and the end must come after
 * the begin. The network comes from network=, else from the INI group whose station matches, else
 * kDefaultNetwork.
 */
#include "tools/archive_tools/tool_arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "build_settings.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "platform/ini.h"

namespace archivetools {
namespace {

// A window text is read only when it has the calendar fields the logger's
// time text needs: year, month and day at least.
bool ReadWindowTime(const std::string& text, double* t) {
  // At least three fields are needed. Only digits, ',', '.' and ' ' may appear, so a text such as
  // "2023-11-14" is refused before ParseTimeString sees it.
  if (SplitList(text).size() < 3) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != ',' && c != '.' && c != ' ') return false;
  }
  *t = ParseTimeString(text);
  return true;
}

}  // namespace

// A key given with an empty value returns that empty text, not the fallback. Keys are stored with
// their '=', as the tools name them.
std::string ToolArguments::Option(const std::string& key, const std::string& fallback) const {
  auto found = options.find(key);
  return found == options.end() ? fallback : found->second;
}

// The whole INI is read into memory because the profile lookup takes the text. Sections are
// scanned in file order; a name must be longer than "GROUP" and begin with it. The first group
// whose STATION matches and whose NETWORK is not empty wins. A missing file, or no such group,
// gives empty text.
std::string IniNetworkOfStation(const std::string& ini_path, const std::string& station) {
  std::ifstream in(ini_path, std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  const std::string ini = text.str();
  // Group sections are named GROUPn; the INI reader looks one up by name.
  std::istringstream lines(ini);
  std::string line;
  while (std::getline(lines, line)) {
    // Blanks and tabs may come before the '['.
    const size_t open = line.find_first_not_of(" \t");
    if (open == std::string::npos || line[open] != '[') continue;
    const size_t close = line.find(']', open);
    if (close == std::string::npos) continue;
    const std::string section = line.substr(open + 1, close - open - 1);
    if (section.size() < 6 || !EqualCodes(std::string_view(section).substr(0, 5), "GROUP")) continue;
    if (!EqualCodes(platform::GetProfileStringFromText(section, "STATION", "", ini), station)) continue;
    const std::string network = platform::GetProfileStringFromText(section, "NETWORK", "", ini);
    if (!network.empty()) return network;
  }
  return "";
}

// An empty network= counts as not given and falls through to the INI.
std::string ToolNetwork(const ToolArguments& arguments) {
  const std::string given = arguments.Option("network=");
  if (!given.empty()) return given;
  const std::string from_ini = IniNetworkOfStation(arguments.settings.ini_path, arguments.station);
  return from_ini.empty() ? kDefaultNetwork : from_ini;
}

void PrintHelp(const char* program, const char* usage) {
  std::printf("%s %s\n", program, SELVADUR_VERSION);
  std::fputs(usage, stdout);
}

// At most 9 digits keeps atoi within int (999999999 < 2^31). Signs and blanks are refused, and 0
// is parsed but refused.
bool ParsePositive(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::atoi(text.c_str());
  return *value > 0;
}

bool ParseToolArguments(int argc, const char* const* argv, const std::vector<std::string_view>& tool_keys,
                        ToolArguments* arguments, std::string* error) {
  std::string window;
  for (int i = 1; i < argc; ++i) {
    // A null argv entry is taken as empty text.
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    std::string value;
    if (argument == "--help" || argument == "-h" || argument == "help") {
      arguments->help = true;
    } else if (arguments->settings.TakeArgument(argument)) {
    } else if (TakeKeyValue(argument, "station=", &value)) {
      arguments->station = value;
    } else if (TakeKeyValue(argument, "chan=", &value)) {
      arguments->channels = SplitList(value);
    } else if (TakeKeyValue(argument, "lcode=", &value)) {
      arguments->locations = SplitList(value);
    } else if (TakeKeyValue(argument, "tw=", &value)) {
      window = value;
      arguments->window_given = true;
    } else {
      bool taken = false;
      for (std::string_view key : tool_keys) {
        if (TakeKeyValue(argument, key, &value)) {
          // A repeated tool key keeps its last value, as station=, chan= and lcode= do.
          arguments->options[std::string(key)] = value;
          taken = true;
          break;
        }
      }
      if (!taken) {
        // Only the key: the value of a misspelt password= must not show.
        const size_t equals = argument.find('=');
        *error = "unknown argument: " +
                 std::string(equals == std::string_view::npos ? argument : argument.substr(0, equals + 1));
        return false;
      }
    }
  }
  // The window is parsed after the loop, so the last tw= given is the one used.
  if (arguments->window_given) {
    std::string begin, end;
    SplitWindowArgument(window, &begin, &end);
    if (!ReadWindowTime(begin, &arguments->begin) || !ReadWindowTime(end, &arguments->end)) {
      *error = "tw= needs BEGIN:END, each as Y,M,D,h,m,s in UTC";
      return false;
    }
    // An equal begin and end is refused as well: the window must hold some time.
    if (arguments->end <= arguments->begin) {
      *error = "tw= ends before it begins";
      return false;
    }
  }
  // Reached only when every argument was accepted; an error return leaves the INI files unread.
  arguments->settings.FillFromIniFiles();
  return true;
}

}  // namespace archivetools
