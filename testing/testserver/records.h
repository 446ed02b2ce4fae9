// miniSEED records of the test server: packing, reading, writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/testserver/series.h"

// The usual record length; --record-length packs others.
constexpr int kRecordLength = 512;
// libmseed's code of the default encoding, Steim-2.
constexpr int kSteim2Encoding = 11;

// How synthetic series are packed into miniSEED 2 records (big-endian).
struct PackLayout {
  int record_length = kRecordLength;  // a power of two, 256 to 4096
  int encoding = kSteim2Encoding;     // libmseed's code: 10, 11, 1, 3, 4 or 5
};

struct PackedRecord {
  std::vector<uint8_t> bytes;
  int format_version = 2;  // 3: a miniSEED 3 record (read from a file)
  std::string network;
  std::string station;
  std::string location;
  std::string channel;
  double start_time = 0.0;  // first sample, epoch seconds
  double end_time = 0.0;    // one sample interval after the last sample
  double sample_rate = 0.0;
};

// Packs every series into big-endian records as `layout` says (float
// encodings get the integer samples as floats) and orders all records by
// start time (records of one start keep series order). False with `error`
// set when packing fails.
bool PackSeries(const std::vector<ChannelSeries>& series, const PackLayout& layout, std::vector<PackedRecord>* records,
                std::string* error);

// Reads records from miniSEED files, in file order, then orders them by
// start time as PackSeries does: miniSEED 2 records of any length libmseed
// detects, and miniSEED 3 records (as long as their parts), which are
// served as they are.
bool ReadRecordFiles(const std::vector<std::string>& files, std::vector<PackedRecord>* records, std::string* error);

// The integer samples the miniSEED 2 records carry, one series per stretch
// of contiguous records of one stream. miniSEED 3 records are refused:
// libmseed 2 does not read them.
bool UnpackSeries(const std::vector<PackedRecord>& records, std::vector<ChannelSeries>* series, std::string* error);

bool WriteMseedFile(const std::string& path, const std::vector<PackedRecord>& records, std::string* error);

// Writes DIR/STA.LOC.CHAN.txt per stream (format: see main.cpp).
bool WriteSampleFiles(const std::string& dir, const std::vector<ChannelSeries>& series, std::string* error);
