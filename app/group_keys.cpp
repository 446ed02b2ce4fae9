/*
 * Reads the keys of one GROUP<n> section into Settings, driven by a single table that also feeds
 * --help. ReadGroupKeys walks the table in order: text keys come straight from the INI file, while
 * number and word keys take a value given by the caller in place of the file's. Word keys go
 * through their own Take* parser, and number keys through ReadWholeNumber and a minimum. The first
 * value a key does not know stops the walk with one printed refusal line, leaving the keys already
 * read in place.
 */
#include "app/group_keys.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

#include "app/config_keys.h"
#include "app/settings.h"
#include "build_settings.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "platform/ini.h"

namespace {

constexpr const char* kWholeSeconds = "a whole number of seconds";

// Empty counts as off. Day files are switched on exactly when live mode is, so both settings
// change together on every accepted value.
bool TakeLive(std::string_view value, Settings& s) {
  if (value.empty() || EqualCodes(value, kLiveOff)) {
    s.live = false;
  } else if (EqualCodes(value, kLiveOn)) {
    s.live = true;
  } else {
    return false;
  }
  s.streams.day_files = s.live;
  return true;
}

// Only an empty value or the catalogue word is accepted, so resume_from_catalogue is true exactly
// when the value is not empty.
bool TakeResume(std::string_view value, Settings& s) {
  if (!value.empty() && !EqualCodes(value, kResumeFromCatalogue)) return false;
  s.resume_from_catalogue = !value.empty();
  return true;
}

bool TakeSeedLinkDialogue(std::string_view value, Settings& s) {
  const struct {
    const char* word;
    SeedLinkDialogue dialogue;
  } dialogues[] = {{kClassicDialogue, SeedLinkDialogue::kClassic},
                   {kStandardDialogue, SeedLinkDialogue::kStandard},
                   {kSeedLink4Dialogue, SeedLinkDialogue::kV4},
                   {kAutoDialogue, SeedLinkDialogue::kAuto}};
  // An empty value is mapped to the classic word before the search, so the first table row matches
  // and an empty key means the classic dialogue.
  if (value.empty()) value = kClassicDialogue;
  for (const auto& d : dialogues) {
    if (!EqualCodes(value, d.word)) continue;
    s.server.seedlink_dialogue = d.dialogue;
    return true;
  }
  return false;
}

// A network code a record can carry, or empty for the first network
// received.
bool TakeNetwork(std::string_view value, Settings& s) {
  // std::all_of is true for an empty range, so an empty value passes both checks and stores an
  // empty network.
  const bool letters_and_digits = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (value.size() > kNetworkWidth || !letters_and_digits) return false;
  s.streams.network = std::string(value);
  return true;
}

// A whole number, an optional sign and digits only, in the range of int.
bool ReadWholeNumber(std::string_view value, int& number) {
  // std::from_chars accepts a leading '-' but not '+', so a single '+' is dropped first. Anything
  // left after the digits, as in "10s", leaves stop short of end and is refused. A number beyond
  // int fails with result_out_of_range and is refused too.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  return error == std::errc() && stop == end;
}

// A bound on what a crash can take must not quietly become another: a
// value below the least is refused, not raised to it.
bool TakeFlushSeconds(std::string_view value, Settings& s) {
  // An empty value keeps the default. A value such as "0", below kMinFlushSeconds, or a value that
  // does not parse, is refused instead of being adjusted.
  int seconds = kDefaultFlushSeconds;
  if (!value.empty() && (!ReadWholeNumber(value, seconds) || seconds < kMinFlushSeconds)) return false;
  s.flush_seconds = seconds;
  return true;
}

// clang-format off
const GroupKey kGroupKeys[] = {
    {.key = "STATION", .shown = "(none)", .meaning = "station code", .text = [](Settings& s) { return &s.streams.station; }},
    {.key = "SERVER", .shown = SELVADUR_DEFAULT_SERVER_HOST, .meaning = "data server host",
     .text = [](Settings& s) { return &s.server.host; }, .text_fallback = SELVADUR_DEFAULT_SERVER_HOST},
    {.key = kServerTypeKey, .shown = kDefaultServerType, .meaning = "server kind: seed (SeedLink), liss or xfer",
     .text = [](Settings& s) { return &s.server.type; }, .text_fallback = kDefaultServerType},
    {.key = kPortKey, .shown = "by SRV_TYPE"},
    {.key = kLocationsKey, .shown = "(none, required)",
     .meaning = "location codes; ?? is the blank code, * takes LCODE of [SYSTEM]"},
    {.key = kChannelsKey, .shown = "(none)", .meaning = "channel codes"},
    {.key = "<channel>", .shown = "0", .meaning = "resume time of that channel, epoch seconds, when no tw= is given"},
    {.key = kResumeKey, .shown = "(off)", .meaning = "catalogue: begin where the catalogue's rows of the streams end",
     .word = TakeResume, .takes = "catalogue"},
    // Off unless a positive number of seconds is given.
    {.key = kStatusKey, .shown = "0 (off)", .meaning = "seconds between status lines on standard output",
     .number = [](Settings& s) { return &s.status_seconds; }, .takes = kWholeSeconds},
    {.key = kSeedLinkKey, .shown = kClassicDialogue,
     .meaning = "SeedLink dialogue: classic; standard for servers that take TIME in place of DATA; v4 (SeedLink 4); "
                "auto (v4 where the server offers it, else standard)",
     .word = TakeSeedLinkDialogue, .takes = "classic, standard, v4 or auto"},
    {.key = kNetworkKey, .shown = "(any)", .meaning = "network code of the station; records of other networks are not archived",
     .word = TakeNetwork, .takes = "a network code of 1 or 2 letters or digits"},
    {.key = kLiveKey, .shown = kLiveOff, .meaning = "yes: live mode, a request without end; a lost link is opened again, day files",
     .word = TakeLive, .takes = "yes or no"},
    // A pause or a limit under a second would make the link spin.
    {.key = kReconnectKey, .meaning = "live mode: longest pause in seconds before the link is opened again",
     .number = [](Settings& s) { return &s.reconnect_seconds; }, .number_fallback = kDefaultReconnectSeconds,
     .minimum = kFirstReconnectSeconds, .takes = kWholeSeconds},
    {.key = kNetTimeoutKey, .meaning = "seconds without data after which the link counts as lost",
     .number = [](Settings& s) { return &s.server.receive_limit_seconds; }, .number_fallback = kRecordWaitLimitSeconds,
     .minimum = 1, .takes = kWholeSeconds},
    {.key = kFlushKey,
     .meaning = "longest time in seconds a received sample waits in memory before it is written, synced and registered",
     .number_fallback = kDefaultFlushSeconds, .word = TakeFlushSeconds, .takes = "a whole number of seconds of at least 1"},
    {.key = kKeepAliveKey, .shown = "0 (off)", .meaning = "SeedLink: seconds of silence after which the server is asked INFO ID",
     .number = [](Settings& s) { return &s.server.keepalive_seconds; }, .takes = kWholeSeconds},
};
// clang-format on

// The value of `key`: the one given for it, else the INI file's (empty
// when the file has none).
std::string ValueOf(const GroupKey& k, const std::string& section, const std::string& ini_path,
                    std::span<const GroupKeyValue> given) {
  // A given value wins even when it is empty, so live= on the command line overrides a LIVE line
  // in the file.
  for (const GroupKeyValue& g : given) {
    if (EqualCodes(g.key, k.key)) return g.value;
  }
  return platform::GetProfileString(section, k.key, "", ini_path);
}

// Stores `value` of a number or word key; false when the key does not know it.
bool TakeValue(const GroupKey& k, const std::string& value, Settings& settings) {
  // A word parser, when present, decides alone; number, number_fallback and minimum are not used
  // for such a key, as with FLUSH.
  if (k.word != nullptr) return k.word(value, settings);
  // A missing or empty value keeps number_fallback. A parsed value below minimum is raised to it,
  // so RECONNECT=0 becomes kFirstReconnectSeconds rather than being refused.
  int number = k.number_fallback;
  if (!value.empty() && !ReadWholeNumber(value, number)) return false;
  *k.number(settings) = std::max(k.minimum, number);
  return true;
}

}  // namespace

// The span views the namespace-level table, so it stays valid for the whole run and keeps the
// table's order.
std::span<const GroupKey> GroupKeys() { return kGroupKeys; }

// Any ';' counts, wherever it stands in the value.
bool HoldsComment(std::string_view value) { return value.find(';') != std::string_view::npos; }

// For key LIVE, value "yes ; on" and takes "yes or no", this gives: Unknown value for LIVE: "yes ;
// on" (LIVE takes yes or no; comments go on lines of their own).
std::string KeyValueRefusal(std::string_view key, std::string_view value, std::string_view takes) {
  std::string line = "Unknown value for " + std::string(key) + ": \"" + std::string(value) + "\" (" +
                     std::string(key) + " takes " + std::string(takes);
  if (HoldsComment(value)) line += std::string("; ") + kCommentsOnTheirOwnLines;
  return line + ")";
}

bool ReadGroupKeys(const std::string& section, const std::string& ini_path, std::span<const GroupKeyValue> given,
                   Settings& settings) {
  for (const GroupKey& k : kGroupKeys) {
    if (k.text != nullptr) {
      // Text keys are read only from the INI file, never from `given`. A missing key yields
      // text_fallback, and an empty result leaves the setting as it was.
      std::string value = platform::GetProfileString(section, k.key, k.text_fallback, ini_path);
      if (!value.empty()) *k.text(settings) = value;
    } else if (k.number != nullptr || k.word != nullptr) {
      const std::string value = ValueOf(k, section, ini_path, given);
      if (!TakeValue(k, value, settings)) {
        // The refusal goes to standard output, and the walk stops at the first refused key, so
        // later keys are not read.
        std::printf("%s\n", KeyValueRefusal(k.key, value, k.takes).c_str());
        return false;
      }
    }
  }
  return true;
}
