// Data of the test server for tests: generated records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testkit {

// The records of a miniSEED file, all `record_length` bytes long, in file
// order.
std::vector<std::string> ReadRecords(const std::string& path, size_t record_length = 512);

// The records the test server serves for `data_arguments` (the data
// options: --station, --channels, --signal, ...), in the order it sends
// them (of the length a --record-length among them gives). Empty when the
// server fails.
std::vector<std::string> GenerateRecords(const std::vector<std::string>& data_arguments);

}  // namespace testkit
