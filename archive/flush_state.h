// What the segment flush keeps between calls: the catalogue registrations
// that wait for the catalogue to answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// One registration of a written segment that has not reached the catalogue.
// Lengths are kept as sample counts; the TQTY bound is StretchSeconds of
// the count at the rate, computed the same way every time, so a statement
// run again binds exactly the values of its first run.
struct PendingRegistration {
  enum class Kind { kInsert, kExtend };
  Kind kind = Kind::kInsert;
  // The stream, by its place in the configuration's channel tree.
  size_t channel_index = 0;
  size_t stream_index = 0;
  // The file that holds the samples (a stream moves on to a new file when
  // its file is full for FOFF).
  std::string file_name;
  // kInsert: the new row. kExtend: the segments being added, which become a
  // row of their own if the row to lengthen is no longer in the catalogue.
  double begin = 0.0;
  int64_t samples = 0;
  int32_t offset = 0;
  double sample_rate = 0.0;
  double calib = 0.0;
  double calper = 0.0;
  // kExtend: the row to lengthen, as this program last wrote it, and its
  // new sample count.
  double row_begin = 0.0;
  int64_t row_samples = 0;
  int32_t row_offset = 0;
  int64_t new_row_samples = 0;
  // The connection was lost while the statement ran: it may have taken
  // effect, and is looked up before it runs again.
  bool outcome_unknown = false;
};

// How many registrations may wait. Continuous data of a stream keeps one
// waiting registration however long the catalogue is away (later segments
// lengthen it in place); only gaps add more. When the bound is reached and
// the catalogue still does not answer, a new registration is dropped with a
// message; its samples are in the file all the same.
constexpr size_t kMaxPendingRegistrations = 4096;

struct FlushState {
  // Oldest first; made in this order once the catalogue answers.
  std::deque<PendingRegistration> pending;
  size_t max_pending = kMaxPendingRegistrations;
};
