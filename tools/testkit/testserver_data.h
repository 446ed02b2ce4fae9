// Data of the test server for tests: generated records and scratch files.
#pragma once

#include <string>
#include <vector>

namespace testkit {

// A fresh directory under the system's temporary directory, removed with
// everything in it when destroyed.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The 512-byte records of a miniSEED file, in file order.
std::vector<std::string> ReadRecords(const std::string& path);

// The records the test server serves for `data_arguments` (the data
// options: --station, --channels, --signal, ...), in the order it sends
// them. Empty when the server fails.
std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments);

}  // namespace testkit
