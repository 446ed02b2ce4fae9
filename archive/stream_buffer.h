// The accumulation buffer of one channel and location code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/data_block.h"

// A continuing block is appended only while the segment stays within this.
constexpr int kMaxSegmentSamples = 4900;
// Room in a stream buffer; a segment opened by one block may hold up to a
// block's worth, appending keeps it within kMaxSegmentSamples.
constexpr int kSegmentCapacity = kMaxBlockSamples > kMaxSegmentSamples ? kMaxBlockSamples : kMaxSegmentSamples;
// A block continues a segment, and a segment its stream's catalogue row,
// when it starts within this many sample intervals of the end.
constexpr double kContinuationIntervals = 1.5;
// Two sample rates are one when their intervals differ by no more than this
// part of the first: blocks of another rate never join a segment, nor
// segments of another rate a row.
constexpr double kSameIntervalTolerance = 1e-6;

// Whether a stretch sampled at `rate` can continue one sampled at `current`.
inline bool SameSampleRate(double current, double rate) {
  if (!(current > 0.0) || !(rate > 0.0)) return false;
  const double interval = 1.0 / current;
  const double difference = 1.0 / rate - interval;
  return (difference < 0.0 ? -difference : difference) <= kSameIntervalTolerance * interval;
}

// A stretch's length in seconds from its sample count: computed once from
// the count, never summed, so that length x rate gives the count back.
inline double StretchSeconds(int64_t samples, double rate) {
  return static_cast<double>(samples) / rate;
}

class StreamBuffer {
 public:
  virtual ~StreamBuffer() = default;

  std::string location;
  bool flush_pending = false;
  double sample_rate = 0.0;
  double calib = 0.0;
  double calper = 0.0;
  // kSegmentCapacity samples, on the heap: a run's segment writer takes the
  // buffer of a finished segment and leaves a spare one in its place
  // (archive/segment_writer.h), so the samples are not copied again.
  std::vector<float> samples = std::vector<float>(kSegmentCapacity);
  std::string file_name;
  double begin_time = 0.0;
  double row_duration = 0.0;
  // The stream's catalogue row besides its begin and length: its sample
  // count (row_duration is StretchSeconds of it), its rate and its offset
  // in file_name.
  int64_t row_samples = 0;
  double row_rate = 0.0;
  int32_t row_offset = 0;
  double segment_start = 0.0;
  double segment_duration = 0.0;
  int32_t segment_count = 0;
  // Whether begin_time/row_duration describe a catalogue row this stream
  // registered in this run. A stream starts without one, so its first
  // segment always makes a new row.
  bool has_row = false;
  // Just after the last sample the catalogue held for this stream when the
  // run resumed from it, or, once the link was opened again, just after the
  // last sample received (0: none). Samples before it are not archived
  // again.
  double registered_end = 0.0;
  // Just after the last sample this run buffered for the stream (0: none).
  double received_end = 0.0;
  // With day files: the UTC midnight at which the stream's file ends (0:
  // not known yet).
  double file_day_end = 0.0;

  // What the run says of the stream (StreamTable::ReportStreamEnds): the
  // samples it kept, the time of the first, the gaps new data left after
  // what it had, and the catalogue rows it started (counted where the rows
  // are planned: the writer's table, copied back at the end).
  int64_t kept_samples = 0;
  double first_sample = 0.0;
  int32_t gaps = 0;
  int32_t rows_started = 0;
  // Samples dropped because the stream already had them, since the line
  // that said so (0: none dropped now), and whether the catalogue held
  // them (else this run had received them).
  double dropped_seconds = 0.0;
  bool dropped_from_catalogue = false;
};
