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
#ifdef _WIN32
// A drive letter's colon leads out of a directory as a separator does.
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif
constexpr const char* kHexDigits = "0123456789ABCDEF";

bool Refused(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u == 0 || (kRefusesControlCharacters && u < 0x20)) return true;
  return std::strchr(kRefusedCharacters, c) != nullptr;
}

}  // namespace

std::string SafeFileName(const std::string& name) {
  // "." and ".." name the directory itself and its parent: as a station
  // directory they would put files beside the data directory.
  if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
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

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\0' || std::strchr(kSeparators, c) != nullptr) return false;
  }
  return true;
}

}  // namespace platform
