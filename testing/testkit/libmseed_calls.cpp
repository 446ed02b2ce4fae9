/*
 * Wraps libmseed for the tests: packing fills one MSRecord from the caller's codes, time and
 * samples, points it at sample memory this function owns, and collects every record msr_pack emits
 * through a handler; unpacking parses one record with its data and copies the samples out before
 * the record is freed.
 */
#include "testing/testkit/libmseed_calls.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

namespace testkit {
namespace {

constexpr flag kBigEndian = 1;
constexpr flag kLittleEndian = 0;
constexpr int kBlockette100 = 100;
constexpr int kBlockette1001 = 1001;
constexpr int kChainEnd = 0;
constexpr flag kFlushAll = 1;
constexpr flag kQuiet = 0;
constexpr flag kWithData = 1;
constexpr char kIntegerSamples = 'i';
constexpr char kFloatSamples = 'f';
constexpr char kDoubleSamples = 'd';

void CopyCode(char* field, size_t field_size, const std::string& code) {
  // Copies at most field_size - 1 bytes and always terminates, so a code that is too long is cut
  // short instead of running past the fixed field.
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

void CollectAnyRecord(char* record, int length, void* handler_data) {
  // handler_data is the vector handed to msr_pack; each emitted record is appended as a byte
  // string of its exact length.
  static_cast<std::vector<std::string>*>(handler_data)->emplace_back(record, static_cast<size_t>(length));
}

}  // namespace

std::vector<std::string> LibmseedPack(const std::string& net, const std::string& sta, const std::string& loc,
                                     const std::string& chan, double start_epoch, double sample_rate,
                                     const std::vector<int32_t>& samples, const RecordLayout& layout) {
  std::vector<std::string> records;
  // msr_pack may shift unpacked samples within its buffer, so it gets a copy.
  std::vector<int32_t> data = samples;
  MSRecord* msr = msr_init(nullptr);
  if (msr == nullptr) return records;
  CopyCode(msr->network, sizeof msr->network, net);
  CopyCode(msr->station, sizeof msr->station, sta);
  CopyCode(msr->location, sizeof msr->location, loc);
  CopyCode(msr->channel, sizeof msr->channel, chan);
  msr->dataquality = 'D';
  msr->reclen = layout.record_length;
  msr->encoding = static_cast<int8_t>(layout.encoding);
  msr->byteorder = layout.little_endian ? kLittleEndian : kBigEndian;
  // libmseed counts time in HPTMODULUS ticks; with a modulus of 1000000 an epoch of 1.5 s becomes
  // 1500000, rounded to the nearest tick.
  msr->starttime = static_cast<hptime_t>(std::llround(start_epoch * HPTMODULUS));
  msr->samprate = sample_rate;
  // Float and double copies of the samples, so a float encoding is given samples of its own type;
  // they must live until msr_pack returns.
  const std::vector<float> floats(samples.begin(), samples.end());
  const std::vector<double> doubles(samples.begin(), samples.end());
  msr->numsamples = static_cast<int64_t>(data.size());
  if (layout.encoding == DE_FLOAT32) {
    msr->datasamples = const_cast<float*>(floats.data());
    msr->sampletype = kFloatSamples;
  } else if (layout.encoding == DE_FLOAT64) {
    msr->datasamples = const_cast<double*>(doubles.data());
    msr->sampletype = kDoubleSamples;
  } else {
    msr->datasamples = data.data();
    msr->sampletype = kIntegerSamples;
  }
  bool added = true;
  if (layout.rate_and_microseconds) {
    // libmseed fills 1001's microseconds from the start time as it packs.
    blkt_100_s rate{};
    rate.samprate = static_cast<float>(sample_rate);
    blkt_1001_s timing{};
    added = msr_addblockette(msr, reinterpret_cast<char*>(&rate), sizeof rate, kBlockette100, kChainEnd) != nullptr &&
            msr_addblockette(msr, reinterpret_cast<char*>(&timing), sizeof timing, kBlockette1001, kChainEnd) != nullptr;
  }
  int64_t packed = 0;
  // kFlushAll also packs the last, partly filled record, so every sample can end up in a record.
  const int result = added ? msr_pack(msr, CollectAnyRecord, &records, &packed, kFlushAll, kQuiet) : -1;
  msr->datasamples = nullptr;  // ours, not libmseed's to free
  msr_free(&msr);
  // All or nothing: a failed pack, or one that packed fewer samples than given, yields no records.
  if (result < 0 || packed != static_cast<int64_t>(samples.size())) records.clear();
  return records;
}

UnpackedRecord LibmseedUnpack(const std::string& record) {
  UnpackedRecord unpacked;
  std::string copy = record;
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, kWithData, kQuiet) == MS_NOERROR) {
    // Integer samples go to samples, float and double ones to float_samples; any other sample type
    // leaves both empty while ok is still set.
    if (msr->sampletype == kIntegerSamples) {
      const auto* data = static_cast<const int32_t*>(msr->datasamples);
      unpacked.samples.assign(data, data + msr->numsamples);
    } else if (msr->sampletype == kFloatSamples) {
      const auto* data = static_cast<const float*>(msr->datasamples);
      unpacked.float_samples.assign(data, data + msr->numsamples);
    } else if (msr->sampletype == kDoubleSamples) {
      const auto* data = static_cast<const double*>(msr->datasamples);
      unpacked.float_samples.assign(data, data + msr->numsamples);
    }
    unpacked.start_us = static_cast<int64_t>(msr_starttime(msr));
    unpacked.sample_rate = msr_samprate(msr);
    unpacked.ok = true;
  }
  msr_free(&msr);
  return unpacked;
}

}  // namespace testkit
