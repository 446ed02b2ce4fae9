#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "platform/ini.h"

namespace platform {

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string LastSystemError() { return std::strerror(errno); }

std::string SystemIniDirectory() {
  const char* overridden = std::getenv("SELVADUR_SYSTEM_INI_DIR");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return SELVADUR_SYSTEM_INI_DIR;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

std::string DefaultProgramIniPath() { return "./Selvadur.ini"; }

}  // namespace platform
