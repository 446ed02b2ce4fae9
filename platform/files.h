// File-system services of the archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Creates one directory level. False when it could not be made (it may
// already exist).
bool MakeDirectory(const std::string& path);

// Size in bytes of the file at `path`; -1 when it does not exist or cannot
// be examined.
int64_t FileSize(const std::string& path);

// Hands everything written to `file` to the system and waits until its data
// is on stable storage (what a power cut cannot take back). False when
// either step fails, as on storage that cannot keep data.
bool SyncFileData(std::FILE* file);

// Joins a directory and a name with the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace platform
