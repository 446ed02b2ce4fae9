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

// One encoding per stretch, so that a client joins the records of a
// stretch into one trace of one sample type.
enum class Encoding {
  kFloat32,              // the archive's own values
  kSteim2ForWholeStretches  // Steim-2 for a stretch whose every sample is whole
                            // (SampleChunk::whole_stretch), else FLOAT32
};

struct RecordCodes {
  std::string network;
  std::string station;
  std::string location;  // blank: empty
  std::string channel;
};

// Takes packed records, one or more whole ones back to back; false when
// they could not be passed on (the writer then stops).
using RecordSink = std::function<bool(const char* records, size_t length)>;

// Packs the chunks of one stream into records of `record_length` bytes
// (big-endian, quality D, blockette 1001 so that every record starts at its
// first sample to the microsecond). A chunk that starts a stretch ends the
// records of the one before. With kSteim2ForWholeStretches the reader must
// test its stretches with IsSteim2Whole (StreamReader::TestStretches); a
// sample that is not whole after all (a file changed under the reader) ends
// the Steim-2 records there, and FLOAT32 ones carry the rest.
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
  // Packs the pending samples: all when `flush`, else the whole records
  // they fill (the rest waits at the start of the pending buffer).
  bool Pack(bool flush, std::string* error);
  // FLOAT32 records made from the stretch's template, out of `count`
  // samples from stretch index pending_index_: all when `flush`, else the
  // whole records; *packed gets how many went in.
  bool PackFloats(const float* samples, size_t count, bool flush, size_t* packed, std::string* error);
  // Add for FLOAT32: packs from the chunk where it lies.
  bool AddFloats(const float* samples, size_t count, std::string* error);
  size_t FloatCapacity() const;
  // Has libmseed pack a record of the stretch and keeps its header as the
  // template of the stretch's FLOAT32 records.
  bool MakeFloatTemplate(std::string* error);
  bool Refused(std::string* error);
  // Passes records_out_ to the sink.
  bool HandOn(std::string* error);
  // Appends samples [from, to) of `chunk` to the pending Steim-2 ones.
  void AppendIntegers(const SampleChunk& chunk, size_t from, size_t to);
  size_t pending() const { return steim2_ ? integers_.size() : floats_.size(); }

  RecordCodes codes_;
  Encoding encoding_;
  RecordSink sink_;
  MSRecord_s* msr_ = nullptr;
  bool sink_failed_ = false;
  int64_t records_ = 0;
  double stretch_begin_ = 0.0;
  double sample_rate_ = 0.0;
  bool steim2_ = false;        // the stretch's encoding
  int64_t pending_index_ = 0;  // index in the stretch of the first pending sample
  // The pending samples, in the stretch's encoding, packed in place.
  std::vector<float> floats_;
  std::vector<int32_t> integers_;
  int record_length_;
  std::vector<unsigned char> float_header_;  // the template; empty until made
  size_t microseconds_at_ = 0;               // its blockette 1001's microseconds
  int sequence_ = 0;
  std::vector<char> records_out_;  // FLOAT32 records handed on together
};

// True when Steim-2 can carry `value` exactly: a whole number small enough
// that the difference of two such fits its 30 bits.
bool IsSteim2Whole(float value);

}  // namespace archivetools
