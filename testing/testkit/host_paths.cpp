/*
 * Translates file names between this program's Windows view and the host's Unix view through
 * Wine's exported conversions when kernel32 offers them, and otherwise returns the name unchanged,
 * as every non-Windows build does.
 */
#include "testing/testkit/host_paths.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace testkit {

#ifdef _WIN32

namespace {

// Wine's own conversions, exported by its kernel32 (absent on Windows,
// where no conversion is needed). The results live on the process heap.
using ToUnix = char*(CDECL*)(const WCHAR*);
using ToDos = WCHAR*(CDECL*)(const char*);

// As a plain function pointer, which converts to any other without a
// warning.
using AnyFunction = void (*)();
AnyFunction WineExport(const char* name) {
  // Where kernel32 has no such export the lookup yields null, and both conversions then return
  // their input.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel == nullptr ? nullptr : reinterpret_cast<AnyFunction>(GetProcAddress(kernel, name));
}

std::wstring Wide(const std::string& text) {
  // The first call only measures: with a length of -1 the count includes the terminating NUL, so
  // the buffer holds the whole text.
  int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  return std::wstring(wide.data());
}

std::string Narrow(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length));
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return std::string(text.data());
}

}  // namespace

std::string HostPath(const std::string& path) {
  auto convert = reinterpret_cast<ToUnix>(WineExport("wine_get_unix_file_name"));
  // A null from either lookup or conversion means nothing was converted, and the name comes back
  // as given.
  if (convert == nullptr) return path;
  char* host = convert(Wide(path).c_str());
  if (host == nullptr) return path;
  std::string result = host;
  // The converted name is copied first, then freed on the process heap where the conversion
  // allocated it.
  HeapFree(GetProcessHeap(), 0, host);
  return result;
}

std::string ProgramPath(const std::string& host_path) {
  auto convert = reinterpret_cast<ToDos>(WineExport("wine_get_dos_file_name"));
  if (convert == nullptr) return host_path;
  WCHAR* dos = convert(host_path.c_str());
  if (dos == nullptr) return host_path;
  std::string result = Narrow(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

#else

std::string HostPath(const std::string& path) { return path; }
std::string ProgramPath(const std::string& host_path) { return host_path; }

#endif

}  // namespace testkit
