/*
 * Prints the --help text: usage, then aligned tables of the command-line keys, the GROUP<N> keys
 * taken from the GroupKeys table, the SYSTEM key and the shared DATABASE and DATA keys, and then
 * the exit statuses. Group-key defaults and meanings come from the same table the loader reads, so
 * the help and the loading cannot drift apart.
 */
#include "app/help.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/config_keys.h"
#include "app/group_keys.h"
#include "build_settings.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

struct HelpLine {
  const char* key;
  // A std::string, because some values, such as the default INI path or a numeric default, are
  // built at run time.
  std::string value;  // the default, or what the key takes
  const char* meaning;
};

void PrintLines(const char* title, const HelpLine* lines, size_t count) {
  std::printf("\n%s\n", title);
  for (size_t i = 0; i < count; ++i) {
    // Key and value are padded to 10 and 24 columns. A longer entry is not cut; it pushes the
    // meaning to the right.
    std::printf("  %-10s %-24s %s\n", lines[i].key, lines[i].value.c_str(), lines[i].meaning);
  }
}

}  // namespace

bool WantsHelp(int argc, const char* const* argv) {
  // Starts at 1 to skip the program's name. The match is exact and case-sensitive, so "--HELP" or
  // "--help=x" does not ask for help.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

void PrintHelp() {
  const std::string system_ini = platform::JoinPath(platform::SystemIniDirectory(), kSystemIniName);
  const std::string port_default = "seed " + std::to_string(kDefaultSeedLinkPort) + ", liss " +
                                   std::to_string(kDefaultLissPort) + ", xfer " + std::to_string(kDefaultXferPort);
  // group_keys keeps a pointer to this string's characters, so it must outlive the PrintLines call
  // for the group section.
  const std::string port_meaning = "server port: " + port_default;

  std::printf("selvadur %s\n", SELVADUR_VERSION);
  std::printf("Usage: selvadur gr=N [tw=B:E] [ini=PATH] [odbc=DSN] [user=NAME] [password=PW] [data=DIR]\n"
              "                [resume=catalogue] [live=yes]\n"
              "       selvadur --help | -h\n"
              "Receives one station's waveform data from a SeedLink, LISS or xfer server, appends it to\n"
              "raw float files and registers every segment in the FILELIST table of an ODBC catalogue.\n");

  const HelpLine command_keys[] = {
      {"gr=", "N (required)", "acquisition group: section GROUP<N> of the program INI file"},
      {"tw=", "B:E", "time window, Y,M,D,h,m,s in UTC; either part may be empty"},
      {"ini=", platform::DefaultProgramIniPath(), "program INI file"},
      {"odbc=", "DSN", "catalogue data source (instead of ODBC)"},
      {"user=", "NAME", "catalogue user (instead of USER)"},
      {"password=", "PW", "catalogue password (instead of PASSWORD)"},
      {"data=", "DIR", "data directory (instead of DIR)"},
      {"resume=", kResumeFromCatalogue, "as RESUME, instead of the INI file's value"},
      {"live=", kLiveOn, "as LIVE, instead of the INI file's value"},
  };
  PrintLines("Command-line keys (any case; they win over the INI files):", command_keys, std::size(command_keys));

  std::vector<HelpLine> group_keys;
  for (const GroupKey& k : GroupKeys()) {
    // A key with no shown default displays its number_fallback as text. For example, RECONNECT
    // shows kDefaultReconnectSeconds.
    group_keys.push_back({k.key, k.shown != nullptr ? k.shown : std::to_string(k.number_fallback),
                          k.meaning != nullptr ? k.meaning : port_meaning.c_str()});
  }
  PrintLines("Program INI file, section GROUP<N>:", group_keys.data(), group_keys.size());

  const HelpLine system_keys[] = {
      {kLocationsKey, kDefaultSystemLocations, "location codes of groups whose LCODE is *"},
  };
  PrintLines("Program INI file, section SYSTEM:", system_keys, std::size(system_keys));

  const std::string shared_title =
      "Sections DATABASE and DATA, from the program INI file, else from " + system_ini + ":";
  const HelpLine shared_keys[] = {
      {"ODBC", kDefaultDataSource, "ODBC data source name of the catalogue"},
      {"USER", kDefaultUser, "catalogue user"},
      {"PASSWORD", "(set at build time)", "catalogue password; keep it only here, file mode 0600"},
      {"DIR", SELVADUR_DEFAULT_DATA_DIR, "data directory"},
  };
  PrintLines(shared_title.c_str(), shared_keys, std::size(shared_keys));

  // The status numbers come from the constants the program exits with, so this text follows them
  // if they change.
  std::printf("\nExit status:\n"
              "  %-3d the run ended: a window was served to its end (or to the server's end marker), or\n"
              "      Ctrl-C or SIGTERM stopped it after everything held was written and registered;\n"
              "      also after --help\n"
              "  %-3d window mode: the link was lost, fell silent or the server refused a command before\n"
              "      the window's end (live mode opens the link again instead)\n"
              "  %-3d failed start: no gr=, a value a key does not know, the catalogue or the server could\n"
              "      not be opened, or the server refused the request (in live mode also when it refuses\n"
              "      a new opening)\n"
              "Each ending but 0 names its reason in one line, before \"finished...\" when the run had\n"
              "started.\n",
              kExitNormal, kExitLinkLost, kExitFailedStart);
}
