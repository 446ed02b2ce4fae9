/*
 * Runs the test server with a --write-mseed file in a scratch directory, then splits that file
 * into 512-byte records. The directory and its file are removed when GenerateRecords returns.
 */
#include "tools/testkit/testserver_data.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/testkit/test_server.h"

namespace testkit {
namespace {
constexpr size_t kRecordBytes = 512;
}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "selvadur-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  // A trailing piece shorter than a record is dropped: 1300 bytes give the records at offsets 0
  // and 512, and the last 276 bytes are ignored.
  for (size_t offset = 0; offset + kRecordBytes <= content.size(); offset += kRecordBytes)
    records.push_back(content.substr(offset, kRecordBytes));
  return records;
}

std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments) {
  ScratchDir dir;
  std::vector<std::string> arguments = data_arguments;
  arguments.insert(arguments.end(), {"--write-mseed", dir.File("records.mseed")});
  // A nonzero server exit returns an empty list without reading the file.
  if (TestServer::Run(arguments) != 0) return {};
  return ReadRecords(dir.File("records.mseed"));
}

}  // namespace testkit
