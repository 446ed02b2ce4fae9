#include "platform/file_names.h"

#include <cstring>

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kRefusedCharacters = "<>:\"/\\|?*%";
constexpr bool kRefusesControlCharacters = true;
#else
constexpr const char* kRefusedCharacters = "/%";
constexpr bool kRefusesControlCharacters = false;
#endif
constexpr const char* kHexDigits = "0123456789ABCDEF";

bool Refused(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u == 0 || (kRefusesControlCharacters && u < 0x20)) return true;
  return std::strchr(kRefusedCharacters, c) != nullptr;
}

}  // namespace

std::string SafeFileName(const std::string& name) {
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) {
    if (!Refused(c)) {
      safe += c;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    safe += '%';
    safe += kHexDigits[u >> 4];
    safe += kHexDigits[u & 0xF];
  }
  return safe;
}

}  // namespace platform
