// FILELIST rows made by hand for the tests of the archive tools.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/filelist_rows.h"

namespace testkit {

// A row of station ABC at 10 samples per second.
inline FileListRow TenSpsRow(const std::string& channel, const std::string& location, double begin, double length,
                             int64_t offset, const std::string& file) {
  FileListRow row;
  row.station = "ABC";
  row.channel = channel;
  row.location = location;
  row.file_name = file;
  row.begin = begin;
  row.length = length;
  row.sample_rate = 10.0;
  row.offset = offset;
  return row;
}

}  // namespace testkit
