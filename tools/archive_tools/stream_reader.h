// The one way the archive programs read samples back: the checked rows of
// one stream in time order, each file read sequentially, handed out in
// chunks of a bounded size, so that no window is ever held whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/archive_tools/archive_streams.h"

namespace archivetools {

// Rows of a stream (same rate) that begin within this fraction of a sample
// interval of where the rows before them end continue them.
constexpr double kContinuationIntervals = 0.5;

// Samples per chunk unless the caller asks for fewer: 256 KB of floats.
constexpr size_t kDefaultChunkSamples = 1 << 16;

// The times to read: from `begin` (inclusive) to `end`, exclusive unless
// `end_inclusive` (the web service's end time is "on or before").
struct ReadWindowTimes {
  double begin = 0.0;
  double end = 0.0;
  bool end_inclusive = false;
};

// A run of samples at `sample_rate` from `begin`. `starts_stretch` is false
// when the chunk continues the previous one without a break (same rate,
// within half a sample of where it ended). `whole_stretch`, on a chunk that
// starts a stretch of a reader that tests its stretches (TestStretches):
// every sample of the stretch within the window passes the test.
struct SampleChunk {
  double begin = 0.0;
  double sample_rate = 0.0;
  bool starts_stretch = true;
  std::vector<float> samples;
  bool whole_stretch = false;
};

// Reads `stream` (which must outlive the reader; rows that passed the row
// check, as SelectStreams hands them out) over `window`. A row that begins
// before the rows before it end is read as a stretch of its own, and a
// notice says so. A row whose file cannot be read after all (changed since
// the row check) is named in a bad-row line and the other rows are read;
// what follows it starts a stretch of its own.
class StreamReader {
 public:
  StreamReader(std::string data_dir, const StreamRows& stream, ReadWindowTimes window,
               size_t chunk_samples = kDefaultChunkSamples);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // From now on, each chunk that starts a stretch tells whether every
  // sample of its stretch passes `test` (SampleChunk::whole_stretch), so
  // that a writer can choose one encoding for the whole stretch before its
  // first record. The reader looks ahead for it, reading the stretch a
  // second time only as far as the samples keep passing: a stretch whose
  // first sample fails costs nothing more.
  void TestStretches(bool (*test)(float value)) { stretch_test_ = test; }

  // Fills `chunk` (its sample buffer is reused) with up to chunk_samples
  // samples; false when every row of the window has been read.
  bool Next(SampleChunk* chunk);
  // The overlap notices gathered since the last call.
  std::vector<std::string> TakeNotices();
  // The lines (BadRowLine) of rows whose files could not be read, gathered
  // since the last call.
  std::vector<std::string> TakeBadRows();

 private:
  // Where the reader is in the stream: what a look-ahead puts back.
  struct Walk {
    size_t next_row = 0;
    bool row_open = false;
    int64_t position = 0;  // next sample of the open row
    int64_t last = 0;      // one past the last sample of the open row to read
    bool row_starts_stretch = true;
    bool any_row = false;
    double rows_end = 0.0;  // where the rows walked so far end
    bool any_read = false;
    double read_end = 0.0;  // time just after the last sample handed out
    double read_rate = 0.0;
  };

  bool ReadChunk(SampleChunk* chunk);
  // True when every sample after the last chunk handed out, to the end of
  // its stretch, passes stretch_test_. Leaves the reader where it was.
  bool RestOfStretchPasses();
  bool OpenRow(const FileListRow& row, std::string* error);
  void CloseFile();
  // Names the row, drops the rest of it and breaks the stretch.
  void GiveUpRow(const FileListRow& row, const std::string& error);

  std::string data_dir_;
  const StreamRows& stream_;
  ReadWindowTimes window_;
  size_t chunk_samples_;
  std::vector<std::string> notices_;
  std::vector<std::string> bad_rows_;
  bool (*stretch_test_)(float) = nullptr;
  SampleChunk look_ahead_;
  Walk walk_;

  std::FILE* file_ = nullptr;
  std::string file_path_;
  int64_t file_at_ = 0;  // byte position of file_
};

}  // namespace archivetools
