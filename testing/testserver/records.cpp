#include "testing/testserver/records.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testing/testserver/host.h"

namespace {

// libmseed's byte order code for big-endian records.
constexpr flag kBigEndian = 1;
constexpr char kDataQuality = 'D';
constexpr char kIntegerSamples = 'i';

void CopyCode(char (&field)[11], const std::string& code) {
  std::snprintf(field, sizeof field, "%s", code.c_str());
}

double HptimeToEpoch(hptime_t t) { return static_cast<double>(t) / HPTMODULUS; }

void CollectRecord(char* record, int length, void* sink) {
  auto* out = static_cast<std::vector<std::array<uint8_t, kRecordLength>>*>(sink);
  if (length != kRecordLength) return;
  std::array<uint8_t, kRecordLength> bytes;
  std::memcpy(bytes.data(), record, kRecordLength);
  out->push_back(bytes);
}

// Fills the descriptive fields of `record` from its header; unpacks the
// samples into `samples` when it is given.
bool Describe(PackedRecord* record, std::vector<int32_t>* samples) {
  std::array<uint8_t, kRecordLength> copy = record->bytes;
  MSRecord* raw = nullptr;
  int rc = msr_unpack(reinterpret_cast<char*>(copy.data()), kRecordLength, &raw, samples != nullptr ? 1 : 0, 0);
  if (rc != MS_NOERROR || raw == nullptr) {
    if (raw != nullptr) msr_free(&raw);
    return false;
  }
  bool ok = raw->reclen == kRecordLength;
  record->network = raw->network;
  record->station = raw->station;
  record->location = raw->location;
  record->channel = raw->channel;
  record->start_time = HptimeToEpoch(raw->starttime);
  record->sample_rate = msr_samprate(raw);
  record->end_time = record->start_time + (record->sample_rate > 0.0 ? raw->samplecnt / record->sample_rate : 0.0);
  if (samples != nullptr) {
    ok = ok && raw->sampletype == kIntegerSamples;
    if (ok) {
      const auto* values = static_cast<const int32_t*>(raw->datasamples);
      samples->assign(values, values + raw->numsamples);
    }
  }
  msr_free(&raw);
  return ok;
}

void OrderByStart(std::vector<PackedRecord>* records) {
  std::stable_sort(records->begin(), records->end(),
                   [](const PackedRecord& a, const PackedRecord& b) { return a.start_time < b.start_time; });
}

bool SameStream(const ChannelSeries& s, const PackedRecord& r) {
  return s.network == r.network && s.station == r.station && s.location == r.location && s.channel == r.channel;
}

bool SameStream(const ChannelSeries& a, const ChannelSeries& b) {
  return a.network == b.network && a.station == b.station && a.location == b.location && a.channel == b.channel;
}

}  // namespace

bool PackSeries(const std::vector<ChannelSeries>& series, std::vector<PackedRecord>* records, std::string* error) {
  for (const ChannelSeries& s : series) {
    // The packer may rearrange the samples it is given.
    std::vector<int32_t> samples = s.samples;
    MSRecord* raw = msr_init(nullptr);
    if (raw == nullptr) {
      *error = "out of memory";
      return false;
    }
    CopyCode(raw->network, s.network);
    CopyCode(raw->station, s.station);
    CopyCode(raw->location, s.location);
    CopyCode(raw->channel, s.channel);
    raw->starttime = std::llround(s.start_time * HPTMODULUS);
    raw->samprate = s.sample_rate;
    raw->reclen = kRecordLength;
    raw->encoding = DE_STEIM2;
    raw->byteorder = kBigEndian;
    raw->dataquality = kDataQuality;
    raw->sequence_number = 1;
    raw->datasamples = samples.data();
    raw->numsamples = static_cast<int64_t>(samples.size());
    raw->sampletype = kIntegerSamples;
    std::vector<std::array<uint8_t, kRecordLength>> packed;
    int64_t packed_samples = 0;
    int count = msr_pack(raw, CollectRecord, &packed, &packed_samples, 1, 0);
    raw->datasamples = nullptr;
    msr_free(&raw);
    if (count < 0 || packed_samples != static_cast<int64_t>(s.samples.size())) {
      *error = "packing failed for " + s.station + "." + s.location + "." + s.channel;
      return false;
    }
    for (const auto& bytes : packed) {
      PackedRecord record;
      record.bytes = bytes;
      if (!Describe(&record, nullptr)) {
        *error = "packed record does not read back";
        return false;
      }
      records->push_back(std::move(record));
    }
  }
  OrderByStart(records);
  return true;
}

bool ReadRecordFiles(const std::vector<std::string>& files, std::vector<PackedRecord>* records, std::string* error) {
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot open " + path;
      return false;
    }
    std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.size() % kRecordLength != 0) {
      *error = path + ": not a sequence of 512-byte records";
      return false;
    }
    for (size_t offset = 0; offset < content.size(); offset += kRecordLength) {
      PackedRecord record;
      std::memcpy(record.bytes.data(), content.data() + offset, kRecordLength);
      if (!Describe(&record, nullptr)) {
        *error = path + ": no 512-byte miniSEED record at offset " + std::to_string(offset);
        return false;
      }
      records->push_back(std::move(record));
    }
  }
  OrderByStart(records);
  return true;
}

bool UnpackSeries(const std::vector<PackedRecord>& records, std::vector<ChannelSeries>* series, std::string* error) {
  for (const PackedRecord& source : records) {
    PackedRecord record = source;
    std::vector<int32_t> samples;
    if (!Describe(&record, &samples)) {
      *error = "record of " + record.station + "." + record.channel + " holds no integer samples";
      return false;
    }
    ChannelSeries* last = nullptr;
    for (ChannelSeries& s : *series) {
      if (SameStream(s, record)) last = &s;
    }
    bool continues = last != nullptr && last->sample_rate > 0.0 &&
                     std::fabs(last->start_time + last->samples.size() / last->sample_rate - record.start_time) <
                         0.5 / last->sample_rate;
    if (!continues) {
      series->push_back(ChannelSeries{record.network, record.station, record.location, record.channel,
                                      record.start_time, record.sample_rate, {}});
      last = &series->back();
    }
    last->samples.insert(last->samples.end(), samples.begin(), samples.end());
  }
  return true;
}

bool WriteMseedFile(const std::string& path, const std::vector<PackedRecord>& records, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const PackedRecord& record : records)
    out.write(reinterpret_cast<const char*>(record.bytes.data()), kRecordLength);
  if (!out.flush()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteSampleFiles(const std::string& dir, const std::vector<ChannelSeries>& series, std::string* error) {
  if (!host::MakeDirectory(dir)) {
    *error = "cannot create " + dir;
    return false;
  }
  for (size_t i = 0; i < series.size(); ++i) {
    const ChannelSeries& first = series[i];
    bool written_before = false;
    for (size_t j = 0; j < i; ++j) written_before = written_before || SameStream(series[j], first);
    if (written_before) continue;
    std::string path = dir + "/" + first.station + "." + first.location + "." + first.channel + ".txt";
    // Line feeds alone on every system: the readers are the native tests.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t j = i; j < series.size(); ++j) {
      const ChannelSeries& s = series[j];
      if (!SameStream(s, first)) continue;
      char header[64];
      std::snprintf(header, sizeof header, "%.6f %zu\n", s.start_time, s.samples.size());
      out << header;
      for (int32_t v : s.samples) out << v << '\n';
    }
    if (!out.flush()) {
      *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}
