// Windows implementation of platform/append_file.h.
#include "platform/append_file.h"

#include <windows.h>

#include <utility>

namespace platform {

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The volume and file index that identify a file while it exists.
bool Identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) { return GetFileInformationByHandle(file, info) != 0; }

}  // namespace

bool AppendFile::Open(const std::string& path, bool* created) {
  Close();
  // Appending only (every write lands at the end); others may read, write,
  // rename or delete the file meanwhile, as they may on POSIX systems.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // OPEN_ALWAYS tells an existing file by ERROR_ALREADY_EXISTS.
  if (created != nullptr) *created = GetLastError() != ERROR_ALREADY_EXISTS;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool AppendFile::IsAt(const std::string& path) const {
  if (handle_ < 0) return false;
  HANDLE named = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION open_info;
  BY_HANDLE_FILE_INFORMATION named_info;
  const bool same = Identity(Handle(handle_), &open_info) && Identity(named, &named_info) &&
                    open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
                    open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
                    open_info.nFileIndexLow == named_info.nFileIndexLow;
  CloseHandle(named);
  return same;
}

int64_t AppendFile::Size() const {
  LARGE_INTEGER size;
  if (handle_ < 0 || !GetFileSizeEx(Handle(handle_), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

bool AppendFile::Append(const void* data, size_t length) {
  if (handle_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

bool AppendFile::SyncData() { return handle_ >= 0 && FlushFileBuffers(Handle(handle_)) != 0; }

bool AppendFile::Close() {
  if (handle_ < 0) return true;
  return CloseHandle(Handle(std::exchange(handle_, -1))) != 0;
}

}  // namespace platform
