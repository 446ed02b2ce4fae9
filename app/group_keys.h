// The keys of a GROUP<n> section, in the order --help lists them. The
// loading reads the plain text keys, the number keys and the keys that take
// a word through this table and --help prints every key from it, so a key,
// its default, its meaning and the values it takes are written once.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct Settings;

struct GroupKey {
  const char* key;
  // The default as --help shows it; nullptr: `number_fallback`.
  const char* shown = nullptr;
  // What the key means, for --help; nullptr for PORT, whose meaning --help
  // builds from the default ports of the server kinds.
  const char* meaning = nullptr;
  // A text key taken as it is: the setting it fills when its value is not
  // empty.
  std::string* (*text)(Settings&) = nullptr;
  const char* text_fallback = "";
  // A whole-number key: the setting it fills, `number_fallback` when the
  // key is missing or empty, raised to `minimum`.
  int* (*number)(Settings&) = nullptr;
  int number_fallback = 0;
  int minimum = 0;
  // A key that takes only some words: stores what `value` says (empty: the
  // default) and answers true, or answers false for a value it does not
  // know.
  bool (*word)(std::string_view value, Settings&) = nullptr;
  // For a number or word key: what it takes, for the line that refuses
  // another value ("yes or no").
  const char* takes = nullptr;
};

// Every key of the group section. Those with none of `text`, `number` and
// `word` are read by LoadSettings itself (the server port, the codes and
// the per-channel times).
std::span<const GroupKey> GroupKeys();

// A value given for a group key outside the INI file (the command line's
// live= and resume=): it is taken in place of the file's, even when empty.
struct GroupKeyValue {
  const char* key;
  std::string value;
};

// The text, number and word keys of `section` of the INI file at
// `ini_path` into `settings`, each of `given` in place of the file's value.
// False after one line for the first number or word key whose value it
// does not know, naming key and value (see KeyValueRefusal); the settings
// are then partly filled.
bool ReadGroupKeys(const std::string& section, const std::string& ini_path, std::span<const GroupKeyValue> given,
                   Settings& settings);

// A value that holds ';' was most likely written with a comment after it,
// which the INI reader takes as part of the value; the lines that refuse
// such a value say so with this text.
bool HoldsComment(std::string_view value);
constexpr const char* kCommentsOnTheirOwnLines = "comments go on lines of their own";

// The line (without its line feed) that refuses `value` of `key`, which
// takes `takes`: `Unknown value for KEY: "VALUE" (KEY takes TAKES)`, and
// where the value holds ';' (a comment written after it) also that
// comments go on lines of their own.
std::string KeyValueRefusal(std::string_view key, std::string_view value, std::string_view takes);
