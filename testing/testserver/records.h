// miniSEED records of the test server: packing, reading, writing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/testserver/series.h"

constexpr int kRecordLength = 512;

struct PackedRecord {
  std::array<uint8_t, kRecordLength> bytes{};
  std::string network;
  std::string station;
  std::string location;
  std::string channel;
  double start_time = 0.0;  // first sample, epoch seconds
  double end_time = 0.0;    // one sample interval after the last sample
  double sample_rate = 0.0;
};

// Packs every series into 512-byte big-endian Steim-2 records and orders
// all records by start time (records of one start keep series order).
// False with `error` set when packing fails.
bool PackSeries(const std::vector<ChannelSeries>& series, std::vector<PackedRecord>* records, std::string* error);

// Reads 512-byte records from miniSEED files, in file order, then orders
// them by start time as PackSeries does.
bool ReadRecordFiles(const std::vector<std::string>& files, std::vector<PackedRecord>* records, std::string* error);

// The integer samples the records carry, one series per stretch of
// contiguous records of one stream.
bool UnpackSeries(const std::vector<PackedRecord>& records, std::vector<ChannelSeries>* series, std::string* error);

bool WriteMseedFile(const std::string& path, const std::vector<PackedRecord>& records, std::string* error);

// Writes DIR/STA.LOC.CHAN.txt per stream (format: see main.cpp).
bool WriteSampleFiles(const std::string& dir, const std::vector<ChannelSeries>& series, std::string* error);
