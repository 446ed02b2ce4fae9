#include "app/group_keys.h"

#include <algorithm>
#include <iterator>

#include "app/config_keys.h"
#include "app/settings.h"
#include "build_settings.h"
#include "platform/ini.h"

namespace {

const GroupKey kGroupKeys[] = {
    {"STATION", "(none)", "station code", [](Settings& s) { return &s.streams.station; }},
    {"SERVER", SELVADUR_DEFAULT_SERVER_HOST, "data server host", [](Settings& s) { return &s.server.host; },
     SELVADUR_DEFAULT_SERVER_HOST},
    {kServerTypeKey, kDefaultServerType, "server kind: seed (SeedLink), liss or xfer",
     [](Settings& s) { return &s.server.type; }, kDefaultServerType},
    {kPortKey, "by SRV_TYPE", nullptr},
    {kLocationsKey, "(none, required)", "location codes; ?? is the blank code, * takes LCODE of [SYSTEM]"},
    {kChannelsKey, "(none)", "channel codes"},
    {"<channel>", "0", "resume time of that channel, epoch seconds, when no tw= is given"},
    {kResumeKey, "(off)", "catalogue: begin where the catalogue's rows of the streams end"},
    // Off unless a positive number of seconds is given.
    {kStatusKey, "0 (off)", "seconds between status lines on standard output", nullptr, "",
     [](Settings& s) { return &s.status_seconds; }, 0, 0},
    {kSeedLinkKey, kClassicDialogue,
     "SeedLink dialogue: classic; standard for servers that take TIME in place of DATA; v4 (SeedLink 4); auto "
     "(v4 where the server offers it, else standard)"},
    {kNetworkKey, "(any)", "network code of the station; records of other networks are not archived",
     [](Settings& s) { return &s.streams.network; }},
    {kLiveKey, kLiveOff, "yes: live mode, a request without end; a lost link is opened again, day files"},
    // A pause or a limit under a second would make the link spin.
    {kReconnectKey, nullptr, "live mode: longest pause in seconds before the link is opened again", nullptr, "",
     [](Settings& s) { return &s.reconnect_seconds; }, kDefaultReconnectSeconds, kFirstReconnectSeconds},
    {kNetTimeoutKey, nullptr, "seconds without data after which the link counts as lost", nullptr, "",
     [](Settings& s) { return &s.server.receive_limit_seconds; }, kRecordWaitLimitSeconds, 1},
    {kFlushKey, nullptr,
     "longest time in seconds a received sample waits in memory before it is written, synced and registered "
     "(at least 1)",
     nullptr, "", nullptr, kDefaultFlushSeconds, kMinFlushSeconds},
    {kKeepAliveKey, "0 (off)", "SeedLink: seconds of silence after which the server is asked INFO ID", nullptr, "",
     [](Settings& s) { return &s.server.keepalive_seconds; }, 0, 0},
};

}  // namespace

std::span<const GroupKey> GroupKeys() { return kGroupKeys; }

void ReadGroupKeys(const std::string& section, const std::string& ini_path, Settings& settings) {
  for (const GroupKey& k : kGroupKeys) {
    if (k.text != nullptr) {
      std::string value = platform::GetProfileString(section, k.key, k.text_fallback, ini_path);
      if (!value.empty()) *k.text(settings) = value;
    } else if (k.number != nullptr) {
      *k.number(settings) =
          std::max(k.minimum, platform::GetProfileInt(section, k.key, k.number_fallback, ini_path));
    }
  }
}
