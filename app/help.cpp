#include "app/help.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/config_keys.h"
#include "build_settings.h"
#include "link/server_link.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

struct HelpLine {
  const char* key;
  std::string value;  // the default, or what the key takes
  const char* meaning;
};

void PrintLines(const char* title, const HelpLine* lines, size_t count) {
  std::printf("\n%s\n", title);
  for (size_t i = 0; i < count; ++i) {
    std::printf("  %-10s %-24s %s\n", lines[i].key, lines[i].value.c_str(), lines[i].meaning);
  }
}

}  // namespace

bool WantsHelp(int argc, const char* const* argv) {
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
  const std::string port_meaning = "server port: " + port_default;
  const std::string reconnect_default = std::to_string(kDefaultReconnectSeconds);
  const std::string net_timeout_default = std::to_string(kRecordWaitLimitSeconds);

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

  const HelpLine group_keys[] = {
      {"STATION", "(none)", "station code"},
      {"SERVER", SELVADUR_DEFAULT_SERVER_HOST, "data server host"},
      {"SRV_TYPE", kDefaultServerType, "server kind: seed (SeedLink), liss or xfer"},
      {"PORT", "by SRV_TYPE", port_meaning.c_str()},
      {"LCODE", "(none, required)", "location codes; ?? is the blank code, * takes LCODE of [SYSTEM]"},
      {"CHAN", "(none)", "channel codes"},
      {"<channel>", "0", "resume time of that channel, epoch seconds, when no tw= is given"},
      {kResumeKey, "(off)", "catalogue: begin where the catalogue's rows of the streams end"},
      {kStatusKey, "0 (off)", "seconds between status lines on standard output"},
      {kSeedLinkKey, kClassicDialogue,
       "SeedLink dialogue: classic; standard for servers that take TIME in place of DATA; v4 (SeedLink 4); auto "
       "(v4 where the server offers it, else standard)"},
      {kNetworkKey, "(any)", "network code of the station; records of other networks are not archived"},
      {kLiveKey, kLiveOff, "yes: live mode, a request without end; a lost link is opened again, day files"},
      {kReconnectKey, reconnect_default.c_str(), "live mode: longest pause in seconds before the link is opened again"},
      {kNetTimeoutKey, net_timeout_default.c_str(), "seconds without data after which the link counts as lost"},
      {kKeepAliveKey, "0 (off)", "SeedLink: seconds of silence after which the server is asked INFO ID"},
  };
  PrintLines("Program INI file, section GROUP<N>:", group_keys, std::size(group_keys));

  const HelpLine system_keys[] = {
      {"LCODE", kDefaultSystemLocations, "location codes of groups whose LCODE is *"},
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

  std::printf("\nExit status:\n"
              "  %-3d the run ended: a window was served to its end (or to the server's end marker), or\n"
              "      Ctrl-C or SIGTERM stopped it after everything held was written and registered;\n"
              "      also after --help\n"
              "  %-3d window mode: the link was lost, fell silent or the server refused a command before\n"
              "      the window's end (live mode opens the link again instead)\n"
              "  %-3d failed start: no gr=, the catalogue or the server could not be opened, or the server\n"
              "      refused the request (in live mode also when it refuses a new opening)\n"
              "Each ending but 0 names its reason in one line, before \"finished...\" when the run had\n"
              "started.\n",
              kExitNormal, kExitLinkLost, kExitFailedStart);
}
