// The miniSEED 3 test vectors (decode/testdata/mseed3/, packed by libmseed
// 3 with the true samples beside each file): the oracle for miniSEED 3,
// which Debian's libmseed 2 does not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// One continuous stretch of a vector's true samples.
struct VectorSegment {
  std::string stream;  // NET_STA_LOC_CHA as the generator was given them
  int64_t start_us = 0;
  double rate = 0.0;
  std::vector<int32_t> samples;
};

// The records of vector file `name` (e.g. "steim2_100sps.mseed"), split
// by the lengths their own headers give (version 3) or 512 bytes each
// (version 2); empty when the file cannot be read.
std::vector<std::string> VectorRecords(const std::string& name);
// The true samples of vector `stem` (e.g. "steim2_100sps"), from its
// side file; empty when it cannot be read.
std::vector<VectorSegment> VectorSegments(const std::string& stem);
// The whole bytes of vector file `name`.
std::string VectorBytes(const std::string& name);

// Makes a miniSEED 3 record's stored CRC fit its bytes again, after a test
// changed them on purpose to reach another check.
void RestoreCrc(std::string& record);

}  // namespace testkit
