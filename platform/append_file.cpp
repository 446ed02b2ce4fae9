#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {
// Read and write for everyone, less the process's umask, as fopen makes it.
constexpr mode_t kNewFileMode = 0666;

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

namespace {
int OpenRetried(const std::string& path, int flags) {
  int handle;
  do {
    handle = open(path.c_str(), flags, kNewFileMode);
  } while (handle < 0 && errno == EINTR);
  return handle;
}
}  // namespace

bool AppendFile::Open(const std::string& path, bool* created) {
  Close();
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  bool made = false;
  // Opened as it is first, so that a file made here is told from one that
  // was there.
  handle_ = OpenRetried(path, kAppend);
  if (handle_ < 0 && errno == ENOENT) {
    handle_ = OpenRetried(path, kAppend | O_CREAT | O_EXCL);
    made = handle_ >= 0;
    // Made meanwhile by another, or a link to a missing file: opened as
    // before, and taken for new, which costs one directory sync at most.
    if (handle_ < 0 && errno == EEXIST) {
      handle_ = OpenRetried(path, kAppend | O_CREAT);
      made = handle_ >= 0;
    }
  }
  if (created != nullptr) *created = made;
  return handle_ >= 0;
}

bool AppendFile::IsAt(const std::string& path) const {
  struct stat open_file;
  struct stat named;
  if (handle_ < 0 || fstat(Descriptor(handle_), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int64_t AppendFile::Size() const {
  if (handle_ < 0) return -1;
  const off_t end = lseek(Descriptor(handle_), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool AppendFile::Append(const void* data, size_t length) {
  if (handle_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(Descriptor(handle_), bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool AppendFile::SyncData() {
  if (handle_ < 0) return false;
  int result;
  do {
    result = fdatasync(Descriptor(handle_));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool AppendFile::Close() {
  if (handle_ < 0) return true;
  // The descriptor is gone whatever close answers; it is never retried.
  const int result = close(Descriptor(std::exchange(handle_, -1)));
  return result == 0;
}

}  // namespace platform
