// What the segment flush keeps between calls: the catalogue registrations
// that wait for their commit and the waveform files held open for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "platform/file_system.h"

// When a waiting group of registrations was first seen, for its commit a
// while later (CommitDue in archive/group_commit.h).
struct CommitSchedule {
  bool waiting = false;
  double since = 0.0;
};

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
  // Where the next append lands: the file's length when it was opened,
  // kept from what this run wrote since (-1: not known). That the file is
  // still at its path with this length is checked once per commit
  // (SyncWaveformFiles), not per segment, which would cost three system
  // calls per write.
  int64_t length = -1;
  // Bytes were appended since the file was last made durable.
  bool unsynced = false;
  // Opened while a name on its way to it (its own, or its directory's) was
  // not durable yet: no row may point into it before that name is.
  bool new_entry = false;
};

// The open files of a run. A copy holds none: an open file belongs to the
// state of the one run that writes it (a configuration assigned anew
// closes its files).
struct OpenWaveformFiles {
  OpenWaveformFiles() = default;
  // A name not yet durable stays to be synced, whoever holds it.
  OpenWaveformFiles(const OpenWaveformFiles& other) : unsynced_directories(other.unsynced_directories) {}
  OpenWaveformFiles& operator=(const OpenWaveformFiles& other) {
    if (this != &other) {
      list.clear();
      unsynced_directories = other.unsynced_directories;
    }
    return *this;
  }
  std::vector<OpenWaveformFile> list;
  // Directories that gained a name (a new waveform file, a new station
  // directory) since their last sync, synced before the next commit.
  std::vector<std::string> unsynced_directories;
};

struct FlushState {
  // Oldest first; made in this order once the catalogue answers.
  std::deque<PendingRegistration> pending;
  size_t max_pending = kMaxPendingRegistrations;

  // Group commit (archive/group_commit.h), chosen by the driver for a run:
  // a flush queues its registrations and leaves the commit to the driver.
  // Without it every flush commits what it queued, as the tests drive it.
  bool group_commit = false;
  // The waiting group's clock (archive/group_commit.h).
  CommitSchedule schedule;
  // The last commit failed: the group waits for the next registration
  // before it is tried again, as a failed statement waits for the next
  // flush, rather than at every wait on the link.
  bool commit_held = false;

  OpenWaveformFiles files;
  // The calls that write and sync the files; a test may watch them.
  platform::FileSystem* file_system = &platform::SystemFileSystem();
};
