// FILELIST rows as the archive tools read them back.
#pragma once

#include <cstdint>
#include <string>

// One registered stretch of a stream: `length` seconds of samples at
// `sample_rate` from `begin` (epoch seconds), stored from byte `offset` of
// the file `file_name` in the station's directory.
struct FileListRow {
  std::string station;
  std::string channel;
  std::string location;  // as registered: "??" for the blank code
  std::string file_name;
  double begin = 0.0;
  double length = 0.0;
  double sample_rate = 0.0;
  int64_t offset = 0;
};
