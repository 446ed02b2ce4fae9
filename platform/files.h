// File-system services of the archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Creates one directory level. False when it could not be made (it may
// already exist).
bool MakeDirectory(const std::string& path);

// Size in bytes of the regular file at `path`; -1 when it does not exist,
// cannot be examined or is something else (a directory, a device, a pipe:
// none holds a size a reader could trust).
int64_t FileSize(const std::string& path);

// FileSizeBelow's answer when a name on the way is a symbolic link.
constexpr int64_t kLinkOnTheWay = -2;

// The size of the regular file base/names[0]/.../names[n-1], as FileSize,
// except that no name below `base` may be a symbolic link (on Windows: a
// reparse point, a junction included): kLinkOnTheWay then. A name a
// catalogue row gives must not lead out of the archive.
int64_t FileSizeBelow(const std::string& base, const std::vector<std::string>& names);

// Opens the file at `path` for reading ("rb"), unless its last name is a
// symbolic link (a reparse point on Windows); nullptr then or when it
// cannot be opened, the reason kept for LastSystemError.
std::FILE* OpenForReadingNoLink(const std::string& path);

// Makes the entries of the directory at `path` durable (the names of files
// and directories made in it), as a file's own data sync does not. On
// Windows it does nothing and succeeds: NTFS journals a new name with the
// file's metadata, which the file's own flush makes durable. False, the
// reason kept for LastSystemError, when the system reports a failure.
bool SyncDirectory(const std::string& path);

// Removes the file at `path`; false when it could not be removed.
bool RemoveFile(const std::string& path);

// The system's text for the reason the last failed call of this thread
// failed (errno, or GetLastError on Windows), for messages.
std::string LastSystemError();

// Joins a directory and a name with the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
