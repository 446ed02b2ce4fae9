// INI reading: any file content, any section and key.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/selvadur-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  // The first line's bytes (if any) double as the section and key looked up.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string head = text.substr(0, text.find('\n'));
  std::string section = head.substr(0, head.size() / 2);
  std::string key = head.substr(head.size() / 2);
  std::string value = platform::GetProfileString(section, key, "default", path);
  if (value.size() > platform::kProfileValueMax) __builtin_trap();
  (void)platform::GetProfileInt(section, key, 7, path);
  (void)platform::GetProfileString("GROUP1", "STATION", "", path);
  (void)platform::GetProfileInt("GROUP1", "PORT", 0, path);
  return 0;
}
