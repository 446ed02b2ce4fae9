#include "testing/testkit/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include "testing/testkit/environment.h"
#endif

namespace testkit {

#ifdef _WIN32
// No mkdtemp here: a name of the process and a count, taken only when the
// directory did not exist yet (one left by an earlier run is passed over).
TempDir::TempDir(const std::string& prefix) {
  static unsigned made = 0;
  const std::string stem = prefix + "-" + std::to_string(ProcessId()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / (stem + std::to_string(++made));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
}
#else
TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}
#endif

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace testkit
