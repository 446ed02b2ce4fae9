// What the segment flush keeps between calls: the catalogue registrations
// that wait for the catalogue to answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// One registration of a written segment that has not reached the catalogue.
struct PendingRegistration {
  enum class Kind { kInsert, kExtend };
  Kind kind = Kind::kInsert;
  // The stream, by its place in the configuration's channel tree.
  size_t channel_index = 0;
  size_t stream_index = 0;
  // kInsert: the new row. kExtend: the segments being added, which become a
  // row of their own if the row to lengthen is no longer in the catalogue.
  double begin = 0.0;
  double length = 0.0;
  double sample_rate = 0.0;
  double calib = 0.0;
  double calper = 0.0;
  int32_t offset = 0;
  // kExtend: the row to lengthen, as this program last wrote it, and its
  // new length.
  double row_begin = 0.0;
  double row_length = 0.0;
  double new_length = 0.0;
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
