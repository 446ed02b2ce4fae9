// The keys of a GROUP<n> section, in the order --help lists them. The
// loading reads the plain text and number keys through this table and
// --help prints every key from it, so a key, its default and its meaning
// are written once.
#pragma once

#include <span>
#include <string>

struct Settings;

struct GroupKey {
  const char* key;
  // The default as --help shows it; nullptr: `number_fallback`.
  const char* shown;
  // What the key means, for --help; nullptr for PORT, whose meaning --help
  // builds from the default ports of the server kinds.
  const char* meaning;
  // A text key: the setting it fills when its value is not empty.
  std::string* (*text)(Settings&) = nullptr;
  const char* text_fallback = "";
  // A whole-number key: the setting it fills, raised to `minimum`.
  int* (*number)(Settings&) = nullptr;
  int number_fallback = 0;
  int minimum = 0;
};

// Every key of the group section. Those with neither `text` nor `number`
// are read by LoadSettings itself (the server port, the codes, the
// per-channel times and the keys that take a word).
std::span<const GroupKey> GroupKeys();

// The text and number keys of `section` of the INI file at `ini_path` into
// `settings`.
void ReadGroupKeys(const std::string& section, const std::string& ini_path, Settings& settings);
