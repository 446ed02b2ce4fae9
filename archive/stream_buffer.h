// The accumulation buffer of one channel and location code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/data_block.h"

// A continuing block is appended only while the segment stays within this.
constexpr int kMaxSegmentSamples = 4900;
// Room in a stream buffer; a segment opened by one block may hold up to a
// block's worth, appending keeps it within kMaxSegmentSamples.
constexpr int kSegmentCapacity = kMaxBlockSamples > kMaxSegmentSamples ? kMaxBlockSamples : kMaxSegmentSamples;
// A block continues a segment, and a segment its stream's catalogue row,
// when it starts within this many sample intervals of the end.
constexpr double kContinuationIntervals = 1.5;

class StreamBuffer {
 public:
  virtual ~StreamBuffer() = default;

  std::string location;
  bool flush_pending = false;
  double sample_rate = 0.0;
  double calib = 0.0;
  double calper = 0.0;
  std::array<float, kSegmentCapacity> samples{};
  std::string file_name;
  double begin_time = 0.0;
  double row_duration = 0.0;
  double segment_start = 0.0;
  double segment_duration = 0.0;
  int32_t segment_count = 0;
  // Whether begin_time/row_duration describe a catalogue row this stream
  // registered in this run. A stream starts without one, so its first
  // segment always makes a new row.
  bool has_row = false;
  // Just after the last sample the catalogue held for this stream when the
  // run resumed from it (0: none). Samples before it are not archived again.
  double registered_end = 0.0;
};
