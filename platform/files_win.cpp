// Windows implementation of platform/files.h.
#include "platform/files.h"

#include <windows.h>

#include <cstdlib>

#include "platform/ini.h"

namespace platform {

bool MakeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return -1;
  // Only a directory is refused. The two 32-bit halves are joined, so high 1 and low 16 give
  // 4294967312.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  return (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

int64_t FileSizeBelow(const std::string& base, const std::vector<std::string>& names) {
  std::string path = base;
  WIN32_FILE_ATTRIBUTE_DATA info;
  for (const std::string& name : names) {
    path = JoinPath(path, name);
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return -1;
    // Every name, the last one included, is checked; the first reparse point stops the walk.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kLinkOnTheWay;
  }
  // With no names, info was never filled, so the answer is -1.
  if (names.empty() || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  return (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::FILE* OpenForReadingNoLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // When the attributes cannot be read, fopen is left to fail with its own reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Set so that LastSystemError has a reason to report for the refusal.
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  return std::fopen(path.c_str(), "rb");
}

// NTFS keeps a new name with the file's metadata, which FlushFileBuffers
// of the file (AppendFile::SyncData) makes durable.
bool SyncDirectory(const std::string&) { return true; }

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

std::string LastSystemError() {
  const DWORD code = GetLastError();
  char text[512] = {};
  // FormatMessageA returns 0 when it has no text for the code, which leaves message empty.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                      sizeof text, nullptr);
  std::string message(text, length);
  // Trailing line breaks and spaces of the system text are trimmed.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  // Without text, the code itself is given, as "error " followed by its number.
  return message.empty() ? "error " + std::to_string(code) : message;
}

// Windows joins path parts with a backslash.
std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory + "\\" + name;
}

// The Windows directory (GetWindowsDirectoryA), unless the environment
// names another one.
std::string SystemIniDirectory() {
  const char* overridden = std::getenv("SELVADUR_SYSTEM_INI_DIR");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  char directory[MAX_PATH + 1];
  UINT length = GetWindowsDirectoryA(directory, sizeof directory);
  // Zero means failure; a length not below the buffer size is the size the path needs, so it did
  // not fit.
  if (length == 0 || length >= sizeof directory) return "C:\\Windows";
  return std::string(directory, length);
}

// Relative to the working directory, not to where the program lies.
std::string DefaultProgramIniPath() { return ".\\Selvadur.ini"; }

}  // namespace platform
