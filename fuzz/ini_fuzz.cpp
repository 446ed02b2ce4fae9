// INI reading: any text, any section and key, read from memory as the file
// reads read a file's text.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line's bytes (if any) double as the section and key looked up.
  const std::string head(text.substr(0, text.find('\n')));
  const std::string section = head.substr(0, head.size() / 2);
  const std::string key = head.substr(head.size() / 2);
  std::string value = platform::GetProfileStringFromText(section, key, "default", text);
  if (value.size() > platform::kProfileValueMax) __builtin_trap();
  (void)platform::GetProfileIntFromText(section, key, 7, text);
  (void)platform::GetProfileStringFromText("GROUP1", "STATION", "", text);
  (void)platform::GetProfileIntFromText("GROUP1", "PORT", 0, text);
  return 0;
}
