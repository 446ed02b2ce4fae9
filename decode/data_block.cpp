#include "decode/data_block.h"

#include "decode/ascii.h"

bool EqualCodes(std::string_view a, std::string_view b) {
  // Codes of different lengths never match, so "BHZ" and "BHZ " differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool MatchesLocation(std::string_view configured, std::string_view block_location) {
  if (configured == "??" && block_location.empty()) return true;
  return EqualCodes(configured, block_location);
}
