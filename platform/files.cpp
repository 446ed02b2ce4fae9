#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

}  // namespace platform
