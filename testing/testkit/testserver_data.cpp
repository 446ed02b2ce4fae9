/*
 * Turns the test server's output into one string per record. GenerateRecords runs the server with
 * the given data options plus a --write-mseed file in a temporary directory. ReadRecords then
 * slices that file into fixed-length records.
 */
#include "testing/testkit/testserver_data.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "testing/testkit/temp_dir.h"
#include "testing/testkit/test_server.h"

namespace testkit {
std::vector<std::string> ReadRecords(const std::string& path, size_t record_length) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  // Only whole records are kept: a 1300-byte file with 512-byte records gives two, and the last
  // 276 bytes are dropped.
  for (size_t offset = 0; offset + record_length <= content.size(); offset += record_length)
    records.push_back(content.substr(offset, record_length));
  return records;
}

std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments) {
  TempDir dir("selvadur-records");
  std::vector<std::string> arguments = data_arguments;
  arguments.insert(arguments.end(), {"--write-mseed", dir.File("records.mseed")});
  if (TestServer::Run(arguments) != 0) return {};
  size_t record_length = 512;
  // The length is the value after --record-length; when the flag is absent or last, 512 stays.
  const auto length = std::find(data_arguments.begin(), data_arguments.end(), "--record-length");
  if (length != data_arguments.end() && length + 1 != data_arguments.end())
    record_length = static_cast<size_t>(std::stoul(*(length + 1)));
  return ReadRecords(dir.File("records.mseed"), record_length);
}

}  // namespace testkit
