// What a miniSEED record's header says about reading the rest of it: the
// byte order of the header, the record length and data word order of
// blockette 1000, the sample rate, and the start time as libmseed gives it
// (time correction and blockette 1001 included).
//
// Offsets count from the start of the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/steim2.h"

// Fixed section of the data header.
constexpr size_t kRecordFixedHeaderSize = 48;
// Record lengths a server may send (2^9 to 2^12 bytes). A record without
// blockette 1000 is taken to have the shortest.
constexpr int kShortestRecordLength = 512;
constexpr int kLongestRecordLength = 4096;

// Fixed header fields besides the codes and the BTIME (time_conv.h).
constexpr size_t kHeaderSampleCountOffset = 30;    // unsigned 16
constexpr size_t kHeaderRateFactorOffset = 32;     // signed 16
constexpr size_t kHeaderRateMultiplierOffset = 34; // signed 16
constexpr size_t kHeaderActivityFlagsOffset = 36;  // 8 bits
constexpr size_t kHeaderTimeCorrectionOffset = 40; // signed 32, units of 0.0001 s
constexpr size_t kHeaderDataOffsetOffset = 44;     // unsigned 16: beginning of data
constexpr size_t kHeaderBlocketteOffset = 46;      // unsigned 16: first blockette
// Activity flag bit: the time correction is already in the start time.
constexpr uint8_t kTimeCorrectionApplied = 0x02;

// Blockette 1000 (data only SEED) and 1001 (data extension) fields, from
// the blockette's start.
constexpr uint16_t kBlockette1000 = 1000;
constexpr uint16_t kBlockette1001 = 1001;
constexpr size_t kBlocketteNextOffset = 2;      // unsigned 16, 0 at the end
constexpr size_t kBlockette1000Encoding = 4;
constexpr size_t kBlockette1000WordOrder = 5;   // 0 little-endian, 1 big-endian
constexpr size_t kBlockette1000LengthExponent = 6;
constexpr size_t kBlockette1000Size = 8;
constexpr size_t kBlockette1001Microseconds = 5;  // signed 8
constexpr size_t kBlockette1001Size = 8;
// Encoding of Steim-2 data in blockette 1000.
constexpr uint8_t kEncodingSteim2 = 11;

struct RecordHeader {
  ByteOrder header_order = ByteOrder::kBigEndian;
  // From blockette 1000 when there is one, else kShortestRecordLength.
  int record_length = kShortestRecordLength;
  // From blockette 1000 when there is one, else the header's order.
  ByteOrder data_order = ByteOrder::kBigEndian;
  bool has_blockette_1000 = false;
  uint8_t encoding = 0;
  uint16_t sample_count = 0;
  int16_t rate_factor = 0;
  int16_t rate_multiplier = 0;
  uint16_t data_offset = 0;
  // First sample, microseconds since 1970-01-01 00:00:00 UTC.
  int64_t start_us = 0;
};

// The header's byte order, decided as libmseed does: big-endian unless the
// start year and day read that way are implausible (year 1900 to 2100, day
// 1 to 366) and read the other way are plausible.
ByteOrder HeaderByteOrder(const uint8_t* record);

// Reads the fixed header and the blockette chain of the record at `record`,
// of which `available` bytes (at least kRecordFixedHeaderSize) may be read.
// Blockettes that would lie past `available`, or a chain that does not move
// forward, end the walk. Never fails: what cannot be read keeps its default.
RecordHeader ReadRecordHeader(const uint8_t* record, size_t available);

// Samples per second from the rate factor and multiplier, the standard
// rule: a positive value multiplies, a negative one divides by its
// magnitude. 0 when either is 0.
double SampleRate(int16_t factor, int16_t multiplier);
