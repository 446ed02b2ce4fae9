/*
 * File services on POSIX systems. Calls interrupted by a signal are retried, and errno is saved
 * across cleanup so that LastSystemError reports the call that failed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "platform/ini.h"

namespace platform {

// The mode 0777 is reduced by the process umask.
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

int64_t FileSize(const std::string& path) {
  struct stat info;
  // S_ISREG leaves directories, devices and pipes at -1.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t FileSizeBelow(const std::string& base, const std::vector<std::string>& names) {
  std::string path = base;
  struct stat info;
  for (const std::string& name : names) {
    path = JoinPath(path, name);
    // lstat reports a link itself instead of following it, so for names {"A", "f.bin"} base/A and
    // then base/A/f.bin are each checked; base itself is not.
    if (lstat(path.c_str(), &info) != 0) return -1;
    if (S_ISLNK(info.st_mode)) return kLinkOnTheWay;
  }
  // With no names, info was never filled, so the answer is -1.
  if (names.empty() || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

std::FILE* OpenForReadingNoLink(const std::string& path) {
  int fd;
  do {
    // O_NOFOLLOW refuses a link only as the last name; earlier names are followed.
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int reason = errno;
    close(fd);
    errno = reason;
  }
  return file;
}

bool SyncDirectory(const std::string& path) {
  int directory;
  do {
    directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (directory < 0 && errno == EINTR);
  if (directory < 0) return false;
  int result;
  do {
    result = fsync(directory);
  } while (result != 0 && errno == EINTR);
  // The reason of a failed sync outlives the close.
  const int reason = errno;
  close(directory);
  errno = reason;
  return result == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string LastSystemError() { return std::strerror(errno); }

std::string SystemIniDirectory() {
  const char* overridden = std::getenv("SELVADUR_SYSTEM_INI_DIR");
  // An empty variable counts as unset and gives the built-in default.
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return SELVADUR_SYSTEM_INI_DIR;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

// Relative to the working directory, not to where the program lies.
std::string DefaultProgramIniPath() { return "./Selvadur.ini"; }

}  // namespace platform
