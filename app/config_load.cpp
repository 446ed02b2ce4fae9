// Filling the settings from the command line and the two INI files.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_settings.h"
#include "app/command_line.h"
#include "app/config_keys.h"
#include "app/group_keys.h"
#include "app/settings.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "decode/time_conv.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

constexpr const char* kMissingGroupMessage = "You don't define group number in command line.\nProgram terminated!.";
constexpr const char* kMissingLocationsMessage = "You should define LCODE for station '%s'";
constexpr const char* kBadCodeMessage = "%s=%s is not a list of codes a record can carry: %s %s%s\n";
constexpr const char* kLissNotice = "You should use only real-time data for LISS-server\n";
// Two streams of one code would write the same file and rows twice over.
constexpr const char* kRepeatedCodeNotice = "%s lists %s more than once: taken once\n";

bool HasCode(const std::vector<std::string>& codes, const std::string& code) {
  for (const std::string& kept : codes) {
    if (EqualCodes(kept, code)) return true;
  }
  return false;
}

// The list's codes, each once in its first place (compared as codes are);
// each repeated code is noted once.
std::vector<std::string> DistinctCodes(const std::vector<std::string>& codes, const char* key) {
  std::vector<std::string> distinct;
  std::vector<std::string> repeated;
  for (const std::string& code : codes) {
    if (!HasCode(distinct, code)) {
      distinct.push_back(code);
    } else if (!HasCode(repeated, code)) {
      repeated.push_back(code);
      std::printf(kRepeatedCodeNotice, key, code.c_str());
    }
  }
  return distinct;
}

// A configured code is compared whole with a record's fixed field: a
// wildcard or a code longer than the field would select nothing, and the
// run would archive nothing without a word. "??" as a whole location code
// is the blank code. False, with the key and value named, when a code of
// the list cannot be in a record.
bool CodesFitRecords(const char* key, const std::string& value, size_t width) {
  for (const std::string& code : SplitList(value)) {
    const char* problem = nullptr;
    if (std::string_view(key) == kLocationsKey && code == "??") continue;
    if (code.find_first_of("?*") != std::string::npos) {
      problem = "holds a wildcard (? or *): list each code, such as BHZ,BHN,BHE";
    } else if (code.size() > width) {
      problem = width == kChannelWidth ? "is longer than the 3 characters of a record's channel code"
                                       : "is longer than the 2 characters of a record's location code";
    }
    if (problem != nullptr) {
      const std::string hint = HoldsComment(value) ? std::string(" (") + kCommentsOnTheirOwnLines + ")" : "";
      std::printf(kBadCodeMessage, key, value.c_str(), code.c_str(), problem, hint.c_str());
      return false;
    }
  }
  return true;
}

int DefaultPortFor(ServerKind kind) {
  switch (kind) {
    case ServerKind::kLiss: return kDefaultLissPort;
    case ServerKind::kSeedLink: return kDefaultSeedLinkPort;
    case ServerKind::kXfer: return kDefaultXferPort;
    case ServerKind::kUnknown: break;
  }
  return 0;
}

// The run takes where the archive lives as the archive tools read it.
void TakeArchiveSettings(const ArchiveSettings& archive, Settings& settings) {
  settings.ini_path = archive.ini_path;
  settings.catalogue = archive.catalogue;
  settings.streams.data_dir = archive.data_dir;
}

}  // namespace

Settings::Settings() : ini_path(platform::DefaultProgramIniPath()) {}

bool LoadSettings(int argc, const char* const* argv, platform::Clock& clock, Settings& settings) {
  int group = 0;
  bool group_given = false;
  bool window_given = false;
  // The command line's values of group keys, which win over the INI file's.
  std::vector<GroupKeyValue> given;
  std::string& window_begin = settings.server.window_begin;
  std::string& window_end = settings.server.window_end;
  const std::string& ini_path = settings.ini_path;
  // Starts from the settings as they are, so that nothing changes before
  // the group check but what the command line gives.
  ArchiveSettings archive;
  archive.ini_path = settings.ini_path;
  archive.catalogue = settings.catalogue;
  archive.data_dir = settings.streams.data_dir;

  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    std::string value;
    if (TakeKeyValue(argument, "tw=", &value)) {
      SplitWindowArgument(value, &window_begin, &window_end);
      window_given = true;
    } else if (TakeKeyValue(argument, "gr=", &value)) {
      group = platform::ReadDecimalInt(value);
      group_given = true;
    } else if (TakeKeyValue(argument, "resume=", &value)) {
      given.push_back({kResumeKey, value});
    } else if (TakeKeyValue(argument, "live=", &value)) {
      given.push_back({kLiveKey, value});
    } else {
      archive.TakeArgument(argument);
    }
  }
  TakeArchiveSettings(archive, settings);

  if (!group_given) {
    std::printf("%s", kMissingGroupMessage);
    return false;
  }

  archive.FillFromIniFiles();
  TakeArchiveSettings(archive, settings);
  const std::string section = "GROUP" + std::to_string(group);

  if (!ReadGroupKeys(section, ini_path, given, settings)) return false;
  settings.server.kind = ServerKindOf(settings.server.type);
  settings.server.port = platform::GetProfileInt(section, kPortKey, DefaultPortFor(settings.server.kind), ini_path);
  // A window given on the command line is the operator's choice.
  if (window_given) settings.resume_from_catalogue = false;
  const bool live = settings.live;

  std::string locations = platform::GetProfileString(section, kLocationsKey, "", ini_path);
  if (locations.empty()) {
    std::printf(kMissingLocationsMessage, settings.streams.station.c_str());
    return true;
  }
  if (locations == "*")
    locations = platform::GetProfileString(kSystemSection, kLocationsKey, kDefaultSystemLocations, ini_path);

  const std::string channels_value = platform::GetProfileString(section, kChannelsKey, "", ini_path);
  if (!CodesFitRecords(kLocationsKey, locations, kLocationWidth) ||
      !CodesFitRecords(kChannelsKey, channels_value, kChannelWidth))
    return false;
  const std::vector<std::string> location_codes = DistinctCodes(SplitList(locations), kLocationsKey);
  for (const std::string& code : DistinctCodes(SplitList(channels_value), kChannelsKey)) {
    settings.streams.channels.push_back({code, location_codes});
  }

  if (!window_given) {
    // Resume after the oldest of the channels' last archived times. Negative
    // values are not times the archive can have reached and are ignored.
    int resume = 0;
    for (const ChannelSettings& channel : settings.streams.channels) {
      int value = platform::GetProfileInt(section, channel.code, 0, ini_path);
      if (value > 0 && (resume == 0 || value < resume)) resume = value;
    }
    window_begin = resume != 0 ? FormatTimeString(resume) : "";
    window_end.clear();
  }

  // The window texts are read as UTC everywhere they are used, so "now" is
  // written in UTC too.
  const double now = clock.Now();
  if (live) {
    // A live request has no end, and without a begin it asks for what
    // comes from now on; the files are named after now then.
    window_end.clear();
    settings.streams_begin = window_begin.empty() ? now : ParseTimeString(window_begin);
  } else {
    if (window_end.empty()) window_end = FormatTimeString(now);
    if (window_begin.empty()) window_begin = FormatTimeString(now - kDefaultWindowSeconds);
    settings.streams_begin = ParseTimeString(window_begin);
  }

  if (settings.server.kind == ServerKind::kLiss) std::printf("%s", kLissNotice);
  return true;
}

std::unique_ptr<StreamTable> MakeStreamTable(const Settings& settings) {
  return std::make_unique<StreamTable>(settings.streams, settings.streams_begin);
}
