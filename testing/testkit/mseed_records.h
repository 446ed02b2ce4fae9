// Builds miniSEED records with libmseed, for tests that need real records
// from an independent encoder. The Windows test program (no libmseed build
// there) gets the same records and decodings from files a native run of
// the same tests kept (testing/windows-test.sh).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// True where the functions below give libmseed's results: always in a
// native build; in the Windows test program when it was given the results
// of a native run.
bool LibmseedResultsAvailable();

// The first statement of a test that packs or unpacks records: skips it,
// saying why, where libmseed's results are not at hand.
#define TESTKIT_NEEDS_LIBMSEED()                                                                   \
  if (!testkit::LibmseedResultsAvailable())                                                        \
  GTEST_SKIP() << "no libmseed results: the Windows test program gets them from a native run "   \
                  "(testing/windows-test.sh sets SELVADUR_LIBMSEED_RESULTS)"

constexpr size_t kPackedRecordSize = 512;
using MiniSeedRecord = std::array<uint8_t, kPackedRecordSize>;

// Packs `samples` into 512-byte big-endian Steim-2 records (libmseed's
// msr_pack, flushed, so the last record may be partly filled). Codes are
// written blank-padded; an empty `loc` gives a blank location. The first
// record starts at `start_epoch` (microsecond resolution), later ones follow
// at `sample_rate`. Empty when libmseed refuses the input.
std::vector<MiniSeedRecord> PackSteim2Records(const std::string& net, const std::string& sta,
                                              const std::string& loc, const std::string& chan,
                                              double start_epoch, double sample_rate,
                                              const std::vector<int32_t>& samples);

// How PackRecords lays its records out.
struct RecordLayout {
  // Bytes per record: a power of two from 256 to 4096.
  int record_length = 512;
  // Header and Steim-2 frames little-endian (libmseed's byteorder 0).
  bool little_endian = false;
  // Blockettes 100 (actual sample rate) and 1001 (microseconds) besides
  // 1000: the data then start at byte 128.
  bool rate_and_microseconds = false;
  // The data encoding (blockette 1000's code): 11 Steim-2, 10 Steim-1,
  // 1 int16, 3 int32, 4 float32, 5 float64 (the samples converted).
  int encoding = 11;
};

// Packs `samples` as PackSteim2Records does, laid out and encoded as
// `layout` says; each record is a string of layout.record_length bytes.
std::vector<std::string> PackRecords(const std::string& net, const std::string& sta, const std::string& loc,
                                     const std::string& chan, double start_epoch, double sample_rate,
                                     const std::vector<int32_t>& samples, const RecordLayout& layout);

// A record as libmseed reads it (msr_unpack with data).
struct UnpackedRecord {
  bool ok = false;
  // Integer encodings (Steim-1, Steim-2, int16, int32).
  std::vector<int32_t> samples;
  // Float encodings, float32 values widened.
  std::vector<double> float_samples;
  // Start of the first sample in microseconds since the epoch, corrections
  // and blockette 1001 applied.
  int64_t start_us = 0;
  double sample_rate = 0.0;
};
UnpackedRecord Unpack(const std::string& record);

// Changes to a packed record (big- or little-endian, as its header says)
// that writers in the field make; libmseed reads each of them.
// Station, location and channel codes padded with NUL bytes, not blanks.
void PadCodesWithNul(std::string& record);
// A time correction of `units` x 0.0001 s that the start time does not yet
// include (activity flag bit 1 clear).
void SetUnappliedTimeCorrection(std::string& record, int32_t units);
// Frame 0 word 3 without any difference: words 3 to 14 move one word on,
// so the first difference lies in word 4. False (record unchanged) when
// word 15 of frame 0 is in use.
bool EmptyFirstDifferenceWord(std::string& record);

// Steim frames: one integration constant raised by `amount`, the other
// left as it was, as damage would: X0 (frame 0 word 1, the first sample;
// every sample decoded from the frames moves by `amount`) or Xn (word 2,
// the last sample as the encoder recorded it).
enum class SteimConstant { kX0 = 1, kXn = 2 };
void RaiseSteimConstant(std::string& record, SteimConstant constant, int32_t amount);

// The record's samples as libmseed itself decodes them (msr_unpack with
// data); empty when libmseed cannot unpack the record.
std::vector<int32_t> UnpackSamples(const MiniSeedRecord& record);

}  // namespace testkit
