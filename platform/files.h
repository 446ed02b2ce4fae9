// File-system services of the archive.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Creates one directory level. False when it could not be made (it may
// already exist).
bool MakeDirectory(const std::string& path);

// Size in bytes of the regular file at `path`; -1 when it does not exist,
// cannot be examined or is something else (a directory, a device, a pipe:
// none holds a size a reader could trust).
int64_t FileSize(const std::string& path);

// Removes the file at `path`; false when it could not be removed.
bool RemoveFile(const std::string& path);

// The system's text for the reason the last failed call of this thread
// failed (errno, or GetLastError on Windows), for messages.
std::string LastSystemError();

// Joins a directory and a name with the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
