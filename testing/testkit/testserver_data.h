// Data of the test server for tests: generated records.
#pragma once

#include <string>
#include <vector>

namespace testkit {

// The 512-byte records of a miniSEED file, in file order.
std::vector<std::string> ReadRecords(const std::string& path);

// The records the test server serves for `data_arguments` (the data
// options: --station, --channels, --signal, ...), in the order it sends
// them. Empty when the server fails.
std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments);

}  // namespace testkit
