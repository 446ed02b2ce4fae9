// What the segment flush keeps between calls: the catalogue registrations
// that wait for their commit and the waveform files held open for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/append_file.h"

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

// A stream's waveform file, open from its first segment to the end of the
// run (or until the stream moves on to a new file, or a write fails).
struct OpenWaveformFile {
  size_t channel_index = 0;
  size_t stream_index = 0;
  std::string file_name;
  // Where it was opened: the data and station directories and the name.
  std::string path;
  platform::AppendFile file;
  // Bytes were appended since the file was last made durable.
  bool unsynced = false;
};

// The open files of a run. A copy holds none: an open file belongs to the
// state of the one run that writes it (a configuration assigned anew
// closes its files).
struct OpenWaveformFiles {
  OpenWaveformFiles() = default;
  OpenWaveformFiles(const OpenWaveformFiles&) {}
  OpenWaveformFiles& operator=(const OpenWaveformFiles& other) {
    if (this != &other) list.clear();
    return *this;
  }
  std::vector<OpenWaveformFile> list;
};

struct FlushState {
  // Oldest first; made in this order once the catalogue answers.
  std::deque<PendingRegistration> pending;
  size_t max_pending = kMaxPendingRegistrations;

  // Group commit (archive/group_commit.h), chosen by the driver for a run:
  // a flush queues its registrations and leaves the commit to the driver.
  // Without it every flush commits what it queued, as the tests drive it.
  bool group_commit = false;
  // The waiting group's clock: set by the first CommitDue that finds it.
  bool group_waiting = false;
  double group_since = 0.0;
  // The last commit failed: the group waits for the next registration
  // before it is tried again, as a failed statement waits for the next
  // flush, rather than at every wait on the link.
  bool commit_held = false;

  OpenWaveformFiles files;
};
