#include "tools/testkit/mseed_records.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

namespace testkit {
namespace {

constexpr flag kBigEndian = 1;
constexpr flag kFlushAll = 1;
constexpr flag kQuiet = 0;
constexpr flag kWithData = 1;
constexpr char kIntegerSamples = 'i';

void CopyCode(char* field, size_t field_size, const std::string& code) {
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

void CollectRecord(char* record, int length, void* handler_data) {
  auto* records = static_cast<std::vector<MiniSeedRecord>*>(handler_data);
  if (length != static_cast<int>(kPackedRecordSize)) return;
  MiniSeedRecord copy;
  std::memcpy(copy.data(), record, kPackedRecordSize);
  records->push_back(copy);
}

}  // namespace

std::vector<MiniSeedRecord> PackSteim2Records(const std::string& net, const std::string& sta,
                                              const std::string& loc, const std::string& chan,
                                              double start_epoch, double sample_rate,
                                              const std::vector<int32_t>& samples) {
  std::vector<MiniSeedRecord> records;
  // msr_pack may shift unpacked samples within its buffer, so it gets a copy.
  std::vector<int32_t> data = samples;
  MSRecord* msr = msr_init(nullptr);
  if (msr == nullptr) return records;
  CopyCode(msr->network, sizeof msr->network, net);
  CopyCode(msr->station, sizeof msr->station, sta);
  CopyCode(msr->location, sizeof msr->location, loc);
  CopyCode(msr->channel, sizeof msr->channel, chan);
  msr->dataquality = 'D';
  msr->reclen = static_cast<int32_t>(kPackedRecordSize);
  msr->encoding = DE_STEIM2;
  msr->byteorder = kBigEndian;
  msr->starttime = static_cast<hptime_t>(std::llround(start_epoch * HPTMODULUS));
  msr->samprate = sample_rate;
  msr->datasamples = data.data();
  msr->numsamples = static_cast<int64_t>(data.size());
  msr->sampletype = kIntegerSamples;

  int64_t packed = 0;
  const int result = msr_pack(msr, CollectRecord, &records, &packed, kFlushAll, kQuiet);
  msr->datasamples = nullptr;  // ours, not libmseed's to free
  msr_free(&msr);
  if (result < 0 || packed != static_cast<int64_t>(samples.size())) records.clear();
  return records;
}

std::vector<int32_t> UnpackSamples(const MiniSeedRecord& record) {
  std::vector<int32_t> samples;
  MiniSeedRecord copy = record;
  MSRecord* msr = nullptr;
  if (msr_unpack(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()), &msr,
                 kWithData, kQuiet) == MS_NOERROR &&
      msr->sampletype == kIntegerSamples) {
    const auto* data = static_cast<const int32_t*>(msr->datasamples);
    samples.assign(data, data + msr->numsamples);
  }
  msr_free(&msr);
  return samples;
}

}  // namespace testkit
