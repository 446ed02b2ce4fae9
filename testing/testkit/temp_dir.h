// A directory of its own for one test, removed with everything in it when
// the object goes away.
#pragma once

#include <string>

namespace testkit {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "selvadur");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace testkit
