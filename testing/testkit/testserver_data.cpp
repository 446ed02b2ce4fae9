#include "testing/testkit/testserver_data.h"

#include <fstream>
#include <iterator>

#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"

namespace testkit {
namespace {
constexpr size_t kRecordBytes = 512;
}  // namespace

std::vector<std::string> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  for (size_t offset = 0; offset + kRecordBytes <= content.size(); offset += kRecordBytes)
    records.push_back(content.substr(offset, kRecordBytes));
  return records;
}

std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments) {
  TempDir dir("selvadur-records");
  std::vector<std::string> arguments = data_arguments;
  arguments.insert(arguments.end(), {"--write-mseed", dir.File("records.mseed")});
  if (TestServer::Run(arguments) != 0) return {};
  return ReadRecords(dir.File("records.mseed"));
}

}  // namespace testkit
