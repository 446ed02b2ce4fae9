/*
 * Packs a stretch of float samples into miniSEED 2 records with libmseed's msr_pack and appends
 * them to a stdio file. A PackRecord owns the MSRecord header, which carries the codes, rate,
 * record length and a blockette 1001 for microsecond start times, while the sample buffers stay in
 * vectors local to WriteStretch. Samples are packed in pieces whose start times are recomputed
 * from the stretch start, each piece is flushed into whole records, and the progress callback runs
 * after each piece. Records reach the file through the WriteRecord callback, which sets a flag in
 * a Sink when a write comes up short. Steim-2 packing takes int32 copies of the samples;
 * AllWholeNumbers tells whether a stretch qualifies.
 */
#include "tools/extract/miniseed_writer.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace extract {
namespace {

constexpr flag kBigEndian = 1;
constexpr flag kFlushAll = 1;
constexpr flag kQuiet = 0;
constexpr char kFloatSamples = 'f';
constexpr char kIntegerSamples = 'i';
constexpr char kQualityData = 'D';
// Steim-2 differences carry at most 30 bits; samples stay well inside.
constexpr double kSteim2Limit = 536870911.0;

// Copies at most field_size - 1 characters and always writes the terminator, so a longer code is
// cut off rather than overflowing the fixed header field.
void CopyCode(char* field, size_t field_size, const std::string& code) {
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

struct Sink {
  std::FILE* out;
  bool failed;
};

void WriteRecord(char* record, int length, void* handler_data) {
  auto* sink = static_cast<Sink*>(handler_data);
  // A short write only sets the flag; WriteStretch checks it after each msr_pack call returns.
  if (std::fwrite(record, 1, static_cast<size_t>(length), sink->out) != static_cast<size_t>(length)) sink->failed = true;
}

// One MSRecord, released on every path; the samples stay ours.
class PackRecord {
 public:
  PackRecord() : msr_(msr_init(nullptr)) {}
  ~PackRecord() {
    if (msr_ != nullptr) {
      // msr_free releases datasamples, which here points into a vector owned by WriteStretch, so
      // the pointer is cleared first.
      msr_->datasamples = nullptr;
      msr_free(&msr_);
    }
  }
  PackRecord(const PackRecord&) = delete;
  PackRecord& operator=(const PackRecord&) = delete;
  MSRecord* get() const { return msr_; }

 private:
  MSRecord* msr_;
};

}  // namespace

bool AllWholeNumbers(const archivetools::Stretch& stretch) {
  for (float v : stretch.samples) {
    // A fraction fails the first test (0.5 rounds to 0 or 1); NaN also fails it because NaN never
    // compares equal; an infinity or 3e9 passes it but exceeds kSteim2Limit.
    if (std::nearbyint(v) != v || std::fabs(v) > kSteim2Limit) return false;
  }
  return true;
}

bool WriteStretch(const RecordCodes& codes, const archivetools::Stretch& stretch, Encoding encoding,
                  int record_length, std::FILE* out, PackProgress progress, void* progress_context,
                  std::string* error) {
  PackRecord record;
  MSRecord* msr = record.get();
  if (msr == nullptr) {
    *error = "out of memory";
    return false;
  }
  CopyCode(msr->network, sizeof msr->network, codes.network);
  CopyCode(msr->station, sizeof msr->station, codes.station);
  CopyCode(msr->location, sizeof msr->location, codes.location);
  CopyCode(msr->channel, sizeof msr->channel, codes.channel);
  msr->dataquality = kQualityData;
  msr->reclen = record_length;
  msr->byteorder = kBigEndian;
  msr->samprate = stretch.sample_rate;
  // The fixed header holds the start to 0.0001 s; blockette 1001 carries the
  // microseconds, and libmseed fills it in for each record.
  struct blkt_1001_s data_extension;
  std::memset(&data_extension, 0, sizeof data_extension);
  // The blockette starts zeroed; libmseed fills in its microsecond field for each record it packs.
  if (msr_addblockette(msr, reinterpret_cast<char*>(&data_extension), sizeof data_extension, 1001, 0) == nullptr) {
    *error = "out of memory";
    return false;
  }

  // msr_pack may move unpacked samples within its buffer, so it packs a copy.
  std::vector<float> floats;
  std::vector<int32_t> integers;
  const size_t total = stretch.samples.size();
  if (encoding == Encoding::kSteim2) {
    msr->encoding = DE_STEIM2;
    msr->sampletype = kIntegerSamples;
    integers.reserve(total);
    // static_cast truncates toward zero, so only whole-number samples convert without change.
    for (float v : stretch.samples) integers.push_back(static_cast<int32_t>(v));
  } else {
    msr->encoding = DE_FLOAT32;
    msr->sampletype = kFloatSamples;
    floats = stretch.samples;
  }

  // Packed in pieces so that the progress moves during a long stretch; each
  // piece starts where the previous ended, to the microsecond.
  constexpr size_t kPiece = 1 << 16;
  Sink sink{out, false};
  for (size_t done = 0; done < total;) {
    const size_t count = std::min(kPiece, total - done);
    // Each start time is computed from the stretch begin and the samples already packed rather
    // than added up piece by piece, so rounding does not build up; e.g. begin 1700000000.5 at 40
    // Hz after 65536 samples gives 1700000000.5 + 1638.4 s.
    msr->starttime = static_cast<hptime_t>(std::llround((stretch.begin + done / stretch.sample_rate) * HPTMODULUS));
    msr->numsamples = static_cast<int64_t>(count);
    msr->datasamples = encoding == Encoding::kSteim2 ? static_cast<void*>(integers.data() + done)
                                                     : static_cast<void*>(floats.data() + done);
    int64_t packed = 0;
    // Flushing everything ends each piece with a possibly partial record, so the next piece opens
    // a new record carrying its own start time.
    const int result = msr_pack(msr, WriteRecord, &sink, &packed, kFlushAll, kQuiet);
    // A negative result, or fewer samples packed than were given, fails the whole stretch; records
    // already written stay in the file.
    if (result < 0 || packed != static_cast<int64_t>(count)) {
      *error = "libmseed could not pack the samples of " + codes.station + "." + codes.location + "." + codes.channel;
      return false;
    }
    if (sink.failed) {
      *error = std::string("cannot write the output: ") + std::strerror(errno);
      return false;
    }
    done += count;
    // The callback receives the running total of samples packed so far, not the size of this
    // piece.
    if (progress != nullptr) progress(static_cast<int64_t>(done), progress_context);
  }
  return true;
}

}  // namespace extract
