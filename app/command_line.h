// The command-line language of the logger and the archive tools: key=value
// arguments whose keys match without regard to case, comma-separated lists
// and the time window "BEGIN:END".
#pragma once

#include <string>
#include <string_view>
#include <vector>

// When `argument` is `key` (such as "tw=") followed by a value, without
// regard to the case of the key: true, with the value in `value`.
bool TakeKeyValue(std::string_view argument, std::string_view key, std::string* value);

// Splits a comma-separated list; empty items are skipped, blanks kept.
std::vector<std::string> SplitList(const std::string& list);

// A tw= value: surrounding single quotes removed, then split at the first
// ':' into the begin and end texts (the end is empty without a ':').
void SplitWindowArgument(std::string value, std::string* begin, std::string* end);
