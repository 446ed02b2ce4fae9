// Samples as they are read, packed into miniSEED 2 records with libmseed and
// handed on record by record: what the writer holds is bounded by a record
// and a chunk, whatever the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/archive_tools/stream_reader.h"

struct MSRecord_s;  // libmseed

namespace archivetools {

enum class Encoding {
  kFloat32,          // the archive's own values
  kSteim2WhereWhole  // Steim-2 for runs of whole numbers, FLOAT32 records between them
};

struct RecordCodes {
  std::string network;
  std::string station;
  std::string location;  // blank: empty
  std::string channel;
};

// Takes one packed record; false when it could not be passed on (the
// writer then stops).
using RecordSink = std::function<bool(const char* record, size_t length)>;

// Packs the chunks of one stream into records of `record_length` bytes
// (big-endian, quality D, blockette 1001 so that every record starts at its
// first sample to the microsecond). A chunk that starts a stretch ends the
// records of the one before.
class RecordWriter {
 public:
  RecordWriter(const RecordCodes& codes, Encoding encoding, int record_length, RecordSink sink);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Packs the whole records the chunk completes; the rest waits. False, with
  // a message in `error`, when libmseed refuses or the sink fails.
  bool Add(const SampleChunk& chunk, std::string* error);
  // Packs what waits into the last (shorter) records of the stretch.
  bool Finish(std::string* error);

  int64_t records() const { return records_; }

 private:
  bool Pack(bool final, std::string* error);
  // Packs `count` pending samples from `from`; *packed gets how many went
  // into records (all when `flush`, else only whole records).
  bool PackRun(size_t from, size_t count, bool steim2, bool flush, size_t* packed, std::string* error);
  size_t WholeRun(size_t from) const;

  RecordCodes codes_;
  Encoding encoding_;
  RecordSink sink_;
  MSRecord_s* msr_ = nullptr;
  bool sink_failed_ = false;
  int64_t records_ = 0;
  double stretch_begin_ = 0.0;
  double sample_rate_ = 0.0;
  int64_t pending_index_ = 0;  // index in the stretch of pending_[0]
  std::vector<float> pending_;
  std::vector<float> floats_;
  std::vector<int32_t> integers_;
};

// True when Steim-2 can carry `value` exactly: a whole number small enough
// that the difference of two such fits its 30 bits.
bool IsSteim2Whole(float value);

}  // namespace archivetools
