#include "tools/archive_tools/miniseed_writer.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

namespace archivetools {
namespace {

constexpr flag kBigEndian = 1;
constexpr flag kQuiet = 0;
constexpr char kFloatSamples = 'f';
constexpr char kIntegerSamples = 'i';
constexpr char kQualityData = 'D';
// Steim-2 differences carry 30 bits: values within +-2^28 keep every
// difference of two of them inside.
constexpr double kSteim2Limit = 268435455.0;
// Whole numbers shorter than this among others stay FLOAT32: a Steim-2
// record for a few samples would cost more than it saves.
constexpr size_t kMinWholeRun = 64;

void CopyCode(char* field, size_t field_size, const std::string& code) {
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

struct SinkCall {
  const RecordSink* sink;
  bool* failed;
  int64_t* records;
};

void HandRecord(char* record, int length, void* handler_data) {
  auto* call = static_cast<SinkCall*>(handler_data);
  if (*call->failed) return;
  if (!(*call->sink)(record, static_cast<size_t>(length))) *call->failed = true;
  ++*call->records;
}

}  // namespace

bool IsSteim2Whole(float value) { return std::nearbyint(value) == value && std::fabs(value) <= kSteim2Limit; }

RecordWriter::RecordWriter(const RecordCodes& codes, Encoding encoding, int record_length, RecordSink sink)
    : codes_(codes), encoding_(encoding), sink_(std::move(sink)), msr_(msr_init(nullptr)) {
  if (msr_ == nullptr) return;
  CopyCode(msr_->network, sizeof msr_->network, codes.network);
  CopyCode(msr_->station, sizeof msr_->station, codes.station);
  CopyCode(msr_->location, sizeof msr_->location, codes.location);
  CopyCode(msr_->channel, sizeof msr_->channel, codes.channel);
  msr_->dataquality = kQualityData;
  msr_->reclen = record_length;
  msr_->byteorder = kBigEndian;
  // The fixed header holds the start to 0.0001 s; blockette 1001 carries the
  // microseconds, and libmseed fills it in for each record.
  struct blkt_1001_s data_extension;
  std::memset(&data_extension, 0, sizeof data_extension);
  if (msr_addblockette(msr_, reinterpret_cast<char*>(&data_extension), sizeof data_extension, 1001, 0) == nullptr)
    msr_free(&msr_);
}

RecordWriter::~RecordWriter() {
  if (msr_ != nullptr) {
    msr_->datasamples = nullptr;  // ours
    msr_free(&msr_);
  }
}

size_t RecordWriter::WholeRun(size_t from) const {
  size_t end = from;
  while (end < pending_.size() && IsSteim2Whole(pending_[end])) ++end;
  return end - from;
}

bool RecordWriter::PackRun(size_t from, size_t count, bool steim2, bool flush, size_t* packed, std::string* error) {
  // msr_pack moves the samples it leaves within its buffer: it packs a copy.
  if (steim2) {
    integers_.resize(count);
    for (size_t i = 0; i < count; ++i) integers_[i] = static_cast<int32_t>(pending_[from + i]);
    msr_->datasamples = integers_.data();
    msr_->encoding = DE_STEIM2;
    msr_->sampletype = kIntegerSamples;
  } else {
    floats_.assign(pending_.begin() + static_cast<ptrdiff_t>(from),
                   pending_.begin() + static_cast<ptrdiff_t>(from + count));
    msr_->datasamples = floats_.data();
    msr_->encoding = DE_FLOAT32;
    msr_->sampletype = kFloatSamples;
  }
  msr_->numsamples = static_cast<int64_t>(count);
  msr_->samprate = sample_rate_;
  // Each run's start from the stretch's begin, to the microsecond, so that
  // no rounding adds up along a long stretch.
  msr_->starttime = static_cast<hptime_t>(
      std::llround((stretch_begin_ + static_cast<double>(pending_index_ + static_cast<int64_t>(from)) / sample_rate_) *
                   HPTMODULUS));
  int64_t done = 0;
  SinkCall call{&sink_, &sink_failed_, &records_};
  const int result = msr_pack(msr_, HandRecord, &call, &done, flush ? 1 : 0, kQuiet);
  msr_->datasamples = nullptr;
  msr_->numsamples = 0;
  if (sink_failed_) {
    *error = "cannot write the output";
    return false;
  }
  if (result < 0 || done < 0 || (flush && done != static_cast<int64_t>(count))) {
    *error = "libmseed could not pack the samples of " + codes_.station + "." + codes_.location + "." + codes_.channel;
    return false;
  }
  *packed = static_cast<size_t>(done);
  return true;
}

bool RecordWriter::Pack(bool final, std::string* error) {
  const size_t n = pending_.size();
  size_t pos = 0;
  while (pos < n) {
    size_t end = n;
    bool steim2 = false;
    if (encoding_ == Encoding::kSteim2WhereWhole) {
      const size_t whole = WholeRun(pos);
      if (pos + whole == n && whole > 0 && whole < kMinWholeRun && !final) break;  // may still grow
      if (whole >= kMinWholeRun || (pos + whole == n && whole > 0)) {
        steim2 = true;
        end = pos + whole;
      } else {
        // FLOAT32 up to the next run of whole numbers long enough (or one
        // that reaches the end and may grow).
        end = pos + whole;
        while (end < n) {
          if (!IsSteim2Whole(pending_[end])) {
            ++end;
            continue;
          }
          const size_t run = WholeRun(end);
          if (run >= kMinWholeRun || (end + run == n && !final)) break;
          end += run;
        }
      }
    }
    const bool flush = final || end < n;
    size_t packed = 0;
    if (!PackRun(pos, end - pos, steim2, flush, &packed, error)) return false;
    pos += packed;
    if (!flush) break;  // the rest of a record waits for the next chunk
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pos));
  pending_index_ += static_cast<int64_t>(pos);
  return true;
}

bool RecordWriter::Add(const SampleChunk& chunk, std::string* error) {
  if (msr_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  if (chunk.starts_stretch || sample_rate_ == 0.0) {
    if (!Finish(error)) return false;
    stretch_begin_ = chunk.begin;
    sample_rate_ = chunk.sample_rate;
    pending_index_ = 0;
  }
  pending_.insert(pending_.end(), chunk.samples.begin(), chunk.samples.end());
  return Pack(false, error);
}

bool RecordWriter::Finish(std::string* error) {
  if (msr_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  if (pending_.empty()) return true;
  return Pack(true, error);
}

}  // namespace archivetools
