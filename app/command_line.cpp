/*
 * Parses the command line's key=value arguments, comma lists and tw= windows, one small function
 * each.
 */
#include "app/command_line.h"

#include "decode/data_block.h"

bool TakeKeyValue(std::string_view argument, std::string_view key, std::string* value) {
  if (argument.size() < key.size() || !EqualCodes(argument.substr(0, key.size()), key)) return false;
  value->assign(argument.substr(key.size()));
  return true;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The loop runs once past the last comma so the final item is taken. For example, "a,,b" gives a
  // and b, and a trailing comma adds nothing.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

void SplitWindowArgument(std::string value, std::string* begin, std::string* end) {
  if (!value.empty() && value.front() == '\'') value.erase(0, 1);
  size_t quote = value.rfind('\'');
  if (quote != std::string::npos) value.erase(quote, 1);
  // The split is at the first colon, so "x:" leaves the end empty, and the loader then fills it
  // with now.
  size_t colon = value.find(':');
  if (colon != std::string::npos) {
    *begin = value.substr(0, colon);
    *end = value.substr(colon + 1);
  } else {
    *begin = value;
    end->clear();
  }
}
