/*
 * Turns sample chunks of one stream into miniSEED 2 records and passes them to a sink as they
 * fill. Add starts a new stretch when a chunk says so, flushing the last one through Finish, and
 * then sends the samples down one of two paths. Steim-2 samples collect in integers_, and
 * libmseed's msr_pack hands each record it makes straight to the sink through HandRecord. FLOAT32
 * records are built here instead: a header template that libmseed made once per stretch is copied,
 * its sequence, start and count are stamped, the samples are byte-swapped behind it, and the
 * records are batched in records_out_. Both paths compute each record's start from stretch_begin_
 * and pending_index_.
 */
#include "tools/archive_tools/miniseed_writer.h"

#include <libmseed.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "decode/miniseed.h"
#include "decode/time_conv.h"

namespace archivetools {
namespace {

// Values for libmseed's MSRecord fields: byteorder 1 means big-endian, the two sample types mean
// float and 32-bit integer data, and 'D' is the quality indicator; kQuiet is the verbosity
// argument passed to msr_pack.
constexpr flag kBigEndian = 1;
constexpr flag kQuiet = 0;
constexpr char kFloatSamples = 'f';
constexpr char kIntegerSamples = 'i';
constexpr char kQualityData = 'D';
// Steim-2 differences carry 30 bits: values within +-2^28 keep every
// difference of two of them inside.
constexpr double kSteim2Limit = 268435455.0;

// Copies at most field_size - 1 characters and always terminates the field, so a longer code is
// cut to fit the libmseed field; strncpy zero-fills the rest of a shorter one.
void CopyCode(char* field, size_t field_size, const std::string& code) {
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

// What HandRecord needs, passed through msr_pack's opaque handler pointer: the sink, the flag that
// stops later hand-offs once the sink fails, and the record counter to bump.
struct SinkCall {
  const RecordSink* sink;
  bool* failed;
  int64_t* records;
};

// Records handed to the sink together, at most about this many bytes.
constexpr size_t kRecordsOutBytes = 64 * 1024;
// Sequence numbers run from 1 to 999999 and then wrap back to 1; they are written as six
// zero-padded ASCII digits at the start of each record.
constexpr int kLastSequenceNumber = 999999;
constexpr size_t kSequenceDigits = 6;

uint16_t BigEndian16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutBigEndian16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value >> 8);
  bytes[1] = static_cast<unsigned char>(value);
}

// Fills the digits from the last to the first, one decimal place per step, so 42 becomes "000042";
// number must be 0..999999.
void WriteSequenceNumber(unsigned char* record, int number) {
  for (size_t i = kSequenceDigits; i-- > 0; number /= 10) record[i] = static_cast<unsigned char>('0' + number % 10);
}

// The record's start: the BTIME to 0.0001 s and the microseconds from it
// (-50..49) in blockette 1001, split as libmseed splits them.
void WriteStart(unsigned char* record, size_t microseconds_at, int64_t start_us) {
  constexpr int64_t kFractionMicroseconds = 100;  // the BTIME's unit
  constexpr int64_t kMicrosecondsPerSecond = 1000000;
  // Rounds down to a multiple of 100 µs in a way that also holds for negative times: a start_us
  // ending in ...123 gives a stamp_us ending in ...100 and an offset of 23.
  int64_t stamp_us = start_us - ((start_us % kFractionMicroseconds) + kFractionMicroseconds) % kFractionMicroseconds;
  int64_t offset = start_us - stamp_us;
  // An offset of 50..99 moves the stamp up to the next 0.0001 s and makes the offset negative,
  // keeping it in -50..49. For example, 1699999999.999999 s gives offset 99, so the stamp becomes
  // 1700000000.0000 and the offset becomes -1.
  if (offset > kFractionMicroseconds / 2 - 1) {
    stamp_us += kFractionMicroseconds;
    offset -= kFractionMicroseconds;
  }
  // Floor division into whole seconds, which stays correct before 1970; fraction is then 0..9999
  // ten-thousandths of a second.
  const int64_t seconds = (stamp_us - ((stamp_us % kMicrosecondsPerSecond) + kMicrosecondsPerSecond) %
                                          kMicrosecondsPerSecond) / kMicrosecondsPerSecond;
  const int64_t fraction = (stamp_us - seconds * kMicrosecondsPerSecond) / kFractionMicroseconds;
  // Rounds the days down for negative seconds as well, so of_day always stays within its day.
  const int64_t days = (seconds >= 0 ? seconds : seconds - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const int64_t of_day = seconds - days * kSecondsPerDay;
  const std::chrono::sys_days day{std::chrono::days{days}};
  const std::chrono::year year = std::chrono::year_month_day{day}.year();
  // Counts the day of the year from 1 for January 1.
  const int64_t day_of_year = (day - std::chrono::sys_days{year / std::chrono::January / 1}).count() + 1;
  // BTIME layout: year and day of year as big-endian 16-bit words, then hour, minute and second,
  // an unused byte, and the 0.0001 s fraction.
  unsigned char* btime = record + kBtimeOffset;
  PutBigEndian16(btime, static_cast<uint16_t>(static_cast<int>(year)));
  PutBigEndian16(btime + 2, static_cast<uint16_t>(day_of_year));
  btime[4] = static_cast<unsigned char>(of_day / 3600);
  btime[5] = static_cast<unsigned char>(of_day / 60 % 60);
  btime[6] = static_cast<unsigned char>(of_day % 60);
  btime[7] = 0;
  PutBigEndian16(btime + 8, static_cast<uint16_t>(fraction));
  // Stores the offset as a signed byte at the position found in the template's blockette 1001.
  record[microseconds_at] = static_cast<unsigned char>(static_cast<int8_t>(offset));
}

// Record handler for msr_pack. After a failed hand-off, the remaining records of the same call are
// dropped and not counted; the record whose hand-off failed is still counted.
void HandRecord(char* record, int length, void* handler_data) {
  auto* call = static_cast<SinkCall*>(handler_data);
  if (*call->failed) return;
  if (!(*call->sink)(record, static_cast<size_t>(length))) *call->failed = true;
  ++*call->records;
}

}  // namespace

// NaN fails the first test because it never equals itself, and infinities fail the bound;
// 268435440 passes and 268435456 does not.
bool IsSteim2Whole(float value) { return std::nearbyint(value) == value && std::fabs(value) <= kSteim2Limit; }

RecordWriter::RecordWriter(const RecordCodes& codes, Encoding encoding, int record_length, RecordSink sink)
    : codes_(codes), encoding_(encoding), sink_(std::move(sink)), msr_(msr_init(nullptr)),
      record_length_(record_length) {
  // If libmseed cannot allocate, msr_ stays null, and Add and Finish then report out of memory.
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
  // The template record gets a zeroed blockette 1001. If libmseed cannot add it, the record is
  // freed and msr_ becomes null, with the same out-of-memory result.
  if (msr_addblockette(msr_, reinterpret_cast<char*>(&data_extension), sizeof data_extension, 1001, 0) == nullptr)
    msr_free(&msr_);
}

RecordWriter::~RecordWriter() {
  if (msr_ != nullptr) {
    // msr_free releases datasamples, so the pointer is cleared first in case it still points at
    // samples the writer owns.
    msr_->datasamples = nullptr;  // ours
    msr_free(&msr_);
  }
}

void RecordWriter::AppendIntegers(const SampleChunk& chunk, size_t from, size_t to) {
  // Each value here has passed IsSteim2Whole, so the conversion to int32_t is exact.
  for (size_t i = from; i < to; ++i) integers_.push_back(static_cast<int32_t>(chunk.samples[i]));
}

bool RecordWriter::Refused(std::string* error) {
  *error = "libmseed could not pack the samples of " + codes_.station + "." + codes_.location + "." + codes_.channel;
  return false;
}

// Packs a flushed one-sample FLOAT32 record with the stretch's rate and begin into a local string
// through the keep sink. It then checks for exactly one record of record_length_ bytes whose data
// offset lies past the fixed header and inside the record.
bool RecordWriter::MakeFloatTemplate(std::string* error) {
  float sample = 0.0f;
  std::string record;
  RecordSink keep = [&record](const char* bytes, size_t length) {
    record.assign(bytes, length);
    return true;
  };
  int64_t records = 0;
  bool failed = false;
  SinkCall call{&keep, &failed, &records};
  msr_->datasamples = &sample;
  msr_->numsamples = 1;
  msr_->encoding = DE_FLOAT32;
  msr_->sampletype = kFloatSamples;
  msr_->samprate = sample_rate_;
  msr_->starttime = static_cast<hptime_t>(std::llround(stretch_begin_ * HPTMODULUS));
  int64_t done = 0;
  const int result = msr_pack(msr_, HandRecord, &call, &done, 1, kQuiet);
  msr_->datasamples = nullptr;
  msr_->numsamples = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
  // A record of any other length gives data_at 0, which fails the check below.
  const size_t data_at = record.size() == static_cast<size_t>(record_length_) ? BigEndian16(bytes + kDataOffsetOffset) : 0;
  if (result != 1 || data_at < kMiniSeedFixedHeaderSize || data_at >= record.size()) return Refused(error);
  // Everything before the data, blockettes included, becomes the template; per record only the
  // sequence number, start, microseconds and sample count change.
  float_header_.assign(bytes, bytes + data_at);
  // Blockette 1001 carries each record's microseconds; the chain is walked
  // a few steps at most.
  microseconds_at_ = 0;
  size_t at = BigEndian16(bytes + kFirstBlocketteOffset);
  // Each blockette starts with its type and the offset of the next one, and an offset of 0 ends
  // the chain; a blockette is read only if it fits before the data.
  for (int step = 0; step < 8 && at != 0 && at + kDataExtensionSize <= data_at; ++step) {
    if (BigEndian16(bytes + at) == kDataExtensionBlockette) microseconds_at_ = at + kDataExtensionMicroseconds;
    at = BigEndian16(bytes + at + kBlocketteNextOffset);
  }
  if (microseconds_at_ == 0) return Refused(error);
  return true;
}

size_t RecordWriter::FloatCapacity() const {
  // Whole samples that fit after the template header: a 512-byte record with a 64-byte header and
  // 4-byte samples holds (512 - 64) / 4 = 112.
  return (static_cast<size_t>(record_length_) - float_header_.size()) / kSampleBytes;
}

bool RecordWriter::PackFloats(const float* samples, size_t count, bool flush, size_t* packed, std::string* error) {
  if (float_header_.empty() && !MakeFloatTemplate(error)) return false;
  const size_t header = float_header_.size();
  const size_t capacity = FloatCapacity();
  size_t at = 0;
  // Without flush, only full records are made and the remainder (fewer than capacity) is left to
  // the caller; with flush, the last record takes whatever is left.
  while (count - at >= capacity || (flush && count > at)) {
    const size_t taken = std::min(capacity, count - at);
    const size_t start = records_out_.size();
    records_out_.resize(start + static_cast<size_t>(record_length_));
    auto* record = reinterpret_cast<unsigned char*>(records_out_.data() + start);
    std::memcpy(record, float_header_.data(), header);
    sequence_ = sequence_ >= kLastSequenceNumber ? 1 : sequence_ + 1;
    WriteSequenceNumber(record, sequence_);
    // The start is computed anew from the stretch's begin and the index of the record's first
    // sample, so rounding never accumulates; at 40 sps, the record starting at index 112 begins
    // 2.8 s after the stretch.
    const int64_t start_us = std::llround((stretch_begin_ + static_cast<double>(pending_index_) / sample_rate_) * 1e6);
    WriteStart(record, microseconds_at_, start_us);
    PutBigEndian16(record + kSampleCountOffset, static_cast<uint16_t>(taken));
    unsigned char* data = record + header;
    // A word swap the compiler turns into a few vector instructions: the
    // samples are most of what a record costs.
    for (size_t i = 0; i < taken; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &samples[at + i], sizeof bits);
      if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap32(bits);
      std::memcpy(data + i * kSampleBytes, &bits, sizeof bits);
    }
    // Zeroes the part of the record after the last sample, which a flushed short record leaves
    // unused.
    std::memset(data + taken * kSampleBytes, 0, static_cast<size_t>(record_length_) - header - taken * kSampleBytes);
    ++records_;
    at += taken;
    pending_index_ += static_cast<int64_t>(taken);
    // Records are batched and passed on each time about 64 KiB has collected; whatever is left
    // goes out at the end of the call.
    if (records_out_.size() >= kRecordsOutBytes && !HandOn(error)) return false;
  }
  *packed = at;
  return HandOn(error);
}

bool RecordWriter::AddFloats(const float* samples, size_t count, std::string* error) {
  if (float_header_.empty() && !MakeFloatTemplate(error)) return false;
  size_t packed = 0;
  if (!floats_.empty()) {
    // The record that waits is filled first; the chunk's samples then go
    // into records straight from where they are.
    const size_t top = std::min(count, FloatCapacity() - floats_.size());
    floats_.insert(floats_.end(), samples, samples + top);
    samples += top;
    count -= top;
    if (!PackFloats(floats_.data(), floats_.size(), false, &packed, error)) return false;
    floats_.erase(floats_.begin(), floats_.begin() + static_cast<ptrdiff_t>(packed));
    // The chunk was too short to complete the waiting record, and all of it is now in floats_.
    if (!floats_.empty()) return true;
  }
  if (!PackFloats(samples, count, false, &packed, error)) return false;
  // At most capacity - 1 samples remain; they are copied because the chunk's memory belongs to the
  // caller.
  floats_.assign(samples + packed, samples + count);
  return true;
}

bool RecordWriter::HandOn(std::string* error) {
  if (records_out_.empty()) return true;
  // The buffer is cleared even when the sink refuses it; the failure is kept in sink_failed_.
  const bool taken = sink_(records_out_.data(), records_out_.size());
  records_out_.clear();
  if (!taken) {
    sink_failed_ = true;
    *error = "cannot write the output";
  }
  return taken;
}

bool RecordWriter::Pack(bool flush, std::string* error) {
  const size_t count = pending();
  if (count == 0) return true;
  if (!steim2_) {
    size_t packed = 0;
    // Pending FLOAT32 samples are packed from floats_, and the unpacked tail moves to the front.
    if (!PackFloats(floats_.data(), count, flush, &packed, error)) return false;
    floats_.erase(floats_.begin(), floats_.begin() + static_cast<ptrdiff_t>(packed));
    return true;
  }
  msr_->datasamples = integers_.data();
  msr_->encoding = DE_STEIM2;
  msr_->sampletype = kIntegerSamples;
  msr_->numsamples = static_cast<int64_t>(count);
  msr_->samprate = sample_rate_;
  // Each run's start from the stretch's begin, to the microsecond, so that
  // no rounding adds up along a long stretch.
  msr_->starttime = static_cast<hptime_t>(
      std::llround((stretch_begin_ + static_cast<double>(pending_index_) / sample_rate_) * HPTMODULUS));
  int64_t done = 0;
  // Steim-2 records go to sink_ one at a time as msr_pack makes them, and each is counted in
  // records_.
  SinkCall call{&sink_, &sink_failed_, &records_};
  // With flush 0, libmseed packs only full records and reports in done how many samples it used.
  const int result = msr_pack(msr_, HandRecord, &call, &done, flush ? 1 : 0, kQuiet);
  msr_->datasamples = nullptr;
  msr_->numsamples = 0;
  // sink_failed_ is never cleared, so once the sink has failed, every later Steim-2 pack reports
  // the write error.
  if (sink_failed_) {
    *error = "cannot write the output";
    return false;
  }
  // A negative result, a done outside 0..count, or a flush that left samples behind means libmseed
  // did not pack as asked.
  if (result < 0 || done < 0 || done > static_cast<int64_t>(count) || (flush && done != static_cast<int64_t>(count)))
    return Refused(error);
  // What is left (less than a record) waits at the front.
  integers_.erase(integers_.begin(), integers_.begin() + static_cast<ptrdiff_t>(done));
  pending_index_ += done;
  return true;
}

bool RecordWriter::Add(const SampleChunk& chunk, std::string* error) {
  if (msr_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  // A sample_rate_ of zero marks the first chunk. Finish runs before the fields are reset, so the
  // previous stretch's pending samples are packed with that stretch's own begin, rate and
  // encoding.
  if (chunk.starts_stretch || sample_rate_ == 0.0) {
    if (!Finish(error)) return false;
    stretch_begin_ = chunk.begin;
    sample_rate_ = chunk.sample_rate;
    pending_index_ = 0;
    // The template carries a stretch's rate, so it is rebuilt for the new stretch on first use;
    // sequence_ is not reset and runs on across stretches.
    float_header_.clear();
    // Uses Steim-2 only when it was asked for and the reader marked every sample of the stretch
    // whole.
    steim2_ = encoding_ == Encoding::kSteim2ForWholeStretches && chunk.whole_stretch;
  }
  size_t from = 0;
  if (steim2_) {
    const auto fails = std::find_if_not(chunk.samples.begin(), chunk.samples.end(), IsSteim2Whole);
    if (fails != chunk.samples.end()) {
      // The stretch was whole when it was looked at; what is read now is
      // not lost, it goes on as FLOAT32.
      const size_t whole = static_cast<size_t>(fails - chunk.samples.begin());
      AppendIntegers(chunk, 0, whole);
      // Flushes the whole samples, short last Steim-2 record included, so that pending_index_
      // reaches the first non-whole sample and the FLOAT32 records start there. For example, 1000
      // samples with a fraction at index 700 give 700 Steim-2 samples and 300 FLOAT32 samples.
      if (!Pack(true, error)) return false;
      steim2_ = false;
      from = whole;
    }
  }
  if (!steim2_) return AddFloats(chunk.samples.data() + from, chunk.samples.size() - from, error);
  AppendIntegers(chunk, from, chunk.samples.size());
  return Pack(false, error);
}

bool RecordWriter::Finish(std::string* error) {
  if (msr_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  // Flushes the current stretch in its own encoding; if nothing is pending, it returns true.
  return Pack(true, error);
}

}  // namespace archivetools
