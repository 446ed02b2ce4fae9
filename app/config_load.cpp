// Filling the configuration from the command line and the two INI files.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/acquisition_config.h"
#include "build_settings.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "platform/clock.h"
#include "platform/ini.h"

namespace {

constexpr const char* kSystemIniName = "kovra.ini";
constexpr const char* kDefaultDataSource = "kovra";
constexpr const char* kDefaultUser = "kovra";
constexpr const char* kDefaultServerType = "xfer";
constexpr const char* kDefaultSystemLocations = "00,01,10,11";
// The default window reaches this far back from now.
constexpr double kDefaultWindowSeconds = 1800.0;

constexpr int kDefaultLissPort = 4001;
constexpr int kDefaultSeedLinkPort = 18000;
constexpr int kDefaultXferPort = 14002;

constexpr const char* kMissingGroupMessage = "You don't define group number in command line.\nProgram terminated!.";
constexpr const char* kMissingLocationsMessage = "You should define LCODE for station '%s'";
constexpr const char* kClassicDialogue = "classic";
constexpr const char* kStandardDialogue = "standard";
constexpr const char* kUnknownDialogueMessage = "SEEDLINK=%s is neither classic nor standard: the classic dialogue is used\n";
constexpr const char* kLissNotice = "You should use only real-time data for LISS-server\n";

enum CommandKey { kKeyWindow, kKeyGroup, kKeyIni, kKeyOdbc, kKeyUser, kKeyPassword, kKeyData, kKeyCount };

struct CommandKeySpec {
  CommandKey key;
  std::string_view text;
};

constexpr CommandKeySpec kCommandKeys[] = {
    {kKeyWindow, "tw="},     {kKeyGroup, "gr="},         {kKeyIni, "ini="},   {kKeyOdbc, "odbc="},
    {kKeyUser, "user="},     {kKeyPassword, "password="}, {kKeyData, "data="},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualCodes(text.substr(0, prefix.size()), prefix);
}

// Splits a comma-separated list; empty items are skipped, blanks kept.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// tw= value: surrounding single quotes removed, then split at the first ':'.
void ApplyWindowArgument(std::string value, AcquisitionConfig* config) {
  if (!value.empty() && value.front() == '\'') value.erase(0, 1);
  size_t quote = value.rfind('\'');
  if (quote != std::string::npos) value.erase(quote, 1);
  size_t colon = value.find(':');
  if (colon != std::string::npos) {
    config->window_begin = value.substr(0, colon);
    config->window_end = value.substr(colon + 1);
  } else {
    config->window_begin = value;
    config->window_end.clear();
  }
}

int DefaultPortFor(const std::string& server_type) {
  switch (ServerKindOf(server_type)) {
    case ServerKind::kLiss: return kDefaultLissPort;
    case ServerKind::kSeedLink: return kDefaultSeedLinkPort;
    case ServerKind::kXfer: return kDefaultXferPort;
    case ServerKind::kUnknown: break;
  }
  return 0;
}

}  // namespace

bool AcquisitionConfig::Load(int argc, const char* const* argv, platform::Clock& clock) {
  int group = 0;
  bool given[kKeyCount] = {};

  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    for (const CommandKeySpec& entry : kCommandKeys) {
      if (!StartsWithNoCase(argument, entry.text)) continue;
      std::string value(argument.substr(entry.text.size()));
      given[entry.key] = true;
      switch (entry.key) {
        case kKeyWindow: ApplyWindowArgument(value, this); break;
        case kKeyGroup: group = platform::ReadDecimalInt(value); break;
        case kKeyIni: ini_path = value; break;
        case kKeyOdbc: data_source = value; break;
        case kKeyUser: user = value; break;
        case kKeyPassword: password = value; break;
        case kKeyData: data_dir = value; break;
        case kKeyCount: break;
      }
    }
  }

  if (!given[kKeyGroup]) {
    std::printf("%s", kMissingGroupMessage);
    return false;
  }

  const std::string system_ini = platform::JoinPath(platform::SystemIniDirectory(), kSystemIniName);
  const std::string section = "GROUP" + std::to_string(group);

  struct SharedKey {
    CommandKey flag;
    const char* section;
    const char* key;
    std::string* field;
    const char* fallback;
  } shared_keys[] = {
      {kKeyOdbc, "DATABASE", "ODBC", &data_source, kDefaultDataSource},
      {kKeyUser, "DATABASE", "USER", &user, kDefaultUser},
      {kKeyPassword, "DATABASE", "PASSWORD", &password, SELVADUR_DEFAULT_DB_PASSWORD},
      {kKeyData, "DATA", "DIR", &data_dir, SELVADUR_DEFAULT_DATA_DIR},
  };
  for (const SharedKey& k : shared_keys) {
    if (given[k.flag]) continue;
    std::string value = platform::GetProfileString(k.section, k.key, "", ini_path);
    if (value.empty()) value = platform::GetProfileString(k.section, k.key, "", system_ini);
    if (value.empty()) value = k.fallback;
    *k.field = value;
  }

  struct GroupKey {
    const char* key;
    std::string* field;
    const char* fallback;
  } group_keys[] = {
      {"STATION", &station, ""},
      {"NETWORK", &network, ""},
      {"SERVER", &server_host, SELVADUR_DEFAULT_SERVER_HOST},
      {"SRV_TYPE", &server_type, kDefaultServerType},
  };
  for (const GroupKey& k : group_keys) {
    std::string value = platform::GetProfileString(section, k.key, k.fallback, ini_path);
    if (!value.empty()) *k.field = value;
  }

  port = platform::GetProfileInt(section, "PORT", DefaultPortFor(server_type), ini_path);

  const std::string dialogue = platform::GetProfileString(section, "SEEDLINK", kClassicDialogue, ini_path);
  seedlink_dialogue = SeedLinkDialogue::kClassic;
  if (EqualCodes(dialogue, kStandardDialogue)) {
    seedlink_dialogue = SeedLinkDialogue::kStandard;
  } else if (!dialogue.empty() && !EqualCodes(dialogue, kClassicDialogue)) {
    std::printf(kUnknownDialogueMessage, dialogue.c_str());
  }

  std::string locations = platform::GetProfileString(section, "LCODE", "", ini_path);
  if (locations.empty()) {
    std::printf(kMissingLocationsMessage, station.c_str());
    return true;
  }
  if (locations == "*") locations = platform::GetProfileString("SYSTEM", "LCODE", kDefaultSystemLocations, ini_path);

  ChannelConfig channel_template;
  StreamBuffer stream_template;
  for (const std::string& location : SplitList(locations)) {
    stream_template.location = location;
    channel_template.streams.push_back(stream_template);
  }
  for (const std::string& code : SplitList(platform::GetProfileString(section, "CHAN", "", ini_path))) {
    channel_template.code = code;
    channels.push_back(channel_template);
  }

  if (!given[kKeyWindow]) {
    // Resume after the oldest of the channels' last archived times. Negative
    // values are not times the archive can have reached and are ignored.
    int resume = 0;
    for (const ChannelConfig& channel : channels) {
      int value = platform::GetProfileInt(section, channel.code, 0, ini_path);
      if (value > 0 && (resume == 0 || value < resume)) resume = value;
    }
    window_begin = resume != 0 ? FormatTimeString(resume) : "";
    window_end.clear();
  }

  // The window texts are read as UTC everywhere they are used, so "now" is
  // written in UTC too.
  const double now = clock.Now();
  if (window_end.empty()) window_end = FormatTimeString(now);
  if (window_begin.empty()) window_begin = FormatTimeString(now - kDefaultWindowSeconds);

  const double begin = ParseTimeString(window_begin);
  for (ChannelConfig& channel : channels) {
    for (StreamBuffer& stream : channel.streams) stream.begin_time = begin;
  }

  if (ServerKindOf(server_type) == ServerKind::kLiss) std::printf("%s", kLissNotice);
  return true;
}
