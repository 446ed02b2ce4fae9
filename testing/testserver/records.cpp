/*
 * Turns integer series into miniSEED 2 records through libmseed, reads miniSEED 2 and 3 records
 * back from files, unpacks miniSEED 2 records into series again, and writes records and series to
 * disk. Describe fills every record's codes, start, end and rate: it reads miniSEED 3 fixed
 * headers directly and passes miniSEED 2 records to msr_unpack. PackSeries and ReadRecordFiles
 * both use Describe to check that each record reads back, and both sort their output by start
 * time. UnpackSeries regroups records into one series per contiguous stretch of a stream, and
 * WriteSampleFiles writes all series of one stream into a single text file.
 */
#include "testing/testserver/records.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "testing/testserver/host.h"

namespace {

// libmseed's byte order code for big-endian records.
constexpr flag kBigEndian = 1;
// Quality flag, the sample type characters libmseed uses in MSRecord::sampletype, and the unpack
// and verbosity flags passed to msr_unpack.
constexpr char kDataQuality = 'D';
constexpr char kIntegerSamples = 'i';
constexpr char kFloatSamples = 'f';
constexpr char kDoubleSamples = 'd';
constexpr flag kUnpackData = 1;
constexpr flag kQuiet = 0;
// miniSEED 3 fixed header (little-endian).
constexpr size_t kMs3FixedHeader = 40;
// Byte offsets of fields inside the miniSEED 3 fixed header; minute and second follow the hour
// byte at +1 and +2.
constexpr size_t kMs3Nanosecond = 4;
constexpr size_t kMs3Year = 8;
constexpr size_t kMs3Day = 10;
constexpr size_t kMs3Hour = 12;
constexpr size_t kMs3Rate = 16;
constexpr size_t kMs3SampleCount = 24;
constexpr size_t kMs3IdentifierLength = 33;
constexpr size_t kMs3ExtraLength = 34;
constexpr size_t kMs3DataLength = 36;

// snprintf cuts codes longer than ten characters to fit the eleven-byte field and always
// terminates it.
void CopyCode(char (&field)[11], const std::string& code) {
  std::snprintf(field, sizeof field, "%s", code.c_str());
}

// hptime_t counts ticks of 1/HPTMODULUS seconds, so dividing gives epoch seconds with a fraction.
double HptimeToEpoch(hptime_t t) { return static_cast<double>(t) / HPTMODULUS; }

// Record handler for msr_pack: `sink` is the vector PackSeries passes, and each call appends a
// copy of one packed record.
void CollectRecord(char* record, int length, void* sink) {
  static_cast<std::vector<std::vector<uint8_t>>*>(sink)->emplace_back(record, record + length);
}

// Assembles `width` bytes from `at`, least significant first: bytes 0x34 0x12 with width 2 give
// 0x1234; `bytes` must hold at + width bytes.
uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
  return value;
}

// Record length is the fixed header plus the identifier length byte, the 16-bit extra header
// length and the 32-bit data length, all little-endian: identifier 20, extra 0, data 400 give 460
// bytes. Needs the fixed header present, which IsMs3 checks first.
size_t Ms3Length(const uint8_t* bytes) {
  return kMs3FixedHeader + bytes[kMs3IdentifierLength] + (bytes[kMs3ExtraLength] | (bytes[kMs3ExtraLength + 1] << 8)) +
         (uint32_t{bytes[kMs3DataLength]} | (uint32_t{bytes[kMs3DataLength + 1]} << 8) |
          (uint32_t{bytes[kMs3DataLength + 2]} << 16) | (uint32_t{bytes[kMs3DataLength + 3]} << 24));
}

// The "MS" signature followed by format version 3, with at least a whole fixed header available.
bool IsMs3(const uint8_t* bytes, size_t available) {
  return available >= kMs3FixedHeader && bytes[0] == 'M' && bytes[1] == 'S' && bytes[2] == 3;
}

// The descriptive fields of a miniSEED 3 record from its fixed header and
// its source identifier "FDSN:NET_STA_LOC_B_S_SS" (the channel the three
// last parts joined).
bool DescribeMs3(PackedRecord* record) {
  const std::vector<uint8_t>& b = record->bytes;
  const size_t identifier_length = b[kMs3IdentifierLength];
  // The identifier must lie within the bytes held, or its copy below would read past them.
  if (b.size() < kMs3FixedHeader + identifier_length) return false;
  std::string identifier(reinterpret_cast<const char*>(b.data()) + kMs3FixedHeader, identifier_length);
  if (identifier.rfind("FDSN:", 0) != 0) return false;
  // Splits what follows "FDSN:" at each '_': "FDSN:XX_ABC_00_B_H_Z" gives XX, ABC, 00, B, H, Z,
  // and the channel becomes "BHZ".
  std::vector<std::string> parts(1);
  for (char c : identifier.substr(5)) {
    if (c == '_') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  // Exactly six parts; an identifier with more or fewer underscores is not described.
  if (parts.size() != 6) return false;
  record->format_version = 3;
  record->network = parts[0];
  record->station = parts[1];
  record->location = parts[2];
  record->channel = parts[3] + parts[4] + parts[5];
  tm calendar{};
  calendar.tm_year = static_cast<int>(LittleEndian(b, kMs3Year, 2)) - 1900;
  calendar.tm_mday = static_cast<int>(LittleEndian(b, kMs3Day, 2));  // day of the year, normalised
  calendar.tm_hour = b[kMs3Hour];
  calendar.tm_min = b[kMs3Hour + 1];
  calendar.tm_sec = b[kMs3Hour + 2];
  // The nanosecond field adds the sub-second part; seconds of the calendar time are whole.
  record->start_time = static_cast<double>(host::UtcToEpoch(&calendar)) + LittleEndian(b, kMs3Nanosecond, 4) * 1e-9;
  const uint64_t rate_bits = LittleEndian(b, kMs3Rate, 8);
  double rate = 0.0;
  // The rate field is the bit pattern of an 8-byte double, so its bits are copied rather than
  // converted.
  std::memcpy(&rate, &rate_bits, sizeof rate);
  // A negative value is a sample period in seconds: -10 gives 0.1 samples per second.
  record->sample_rate = rate < 0.0 ? -1.0 / rate : rate;
  const double count = static_cast<double>(LittleEndian(b, kMs3SampleCount, 4));
  // End is one sample interval after the last sample: 100 samples at 20 Hz end 5 s after the
  // start; a zero rate leaves end equal to start.
  record->end_time = record->start_time + (record->sample_rate > 0.0 ? count / record->sample_rate : 0.0);
  return true;
}

// Fills the descriptive fields of `record` from its header; unpacks the
// samples into `samples` when it is given (float samples rounded to
// integers: the series served are whole numbers).
bool Describe(PackedRecord* record, std::vector<int32_t>* samples) {
  // miniSEED 3 records can only be described; asking for their samples makes the call fail.
  if (IsMs3(record->bytes.data(), record->bytes.size())) return samples == nullptr && DescribeMs3(record);
  // libmseed works on a copy, so the stored bytes are never handed to it.
  std::vector<uint8_t> copy = record->bytes;
  MSRecord* raw = nullptr;
  int rc = msr_unpack(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()), &raw,
                      samples != nullptr ? kUnpackData : 0, kQuiet);
  if (rc != MS_NOERROR || raw == nullptr) {
    // A failed unpack may still have allocated a record, which is released before returning.
    if (raw != nullptr) msr_free(&raw);
    return false;
  }
  // Accepted only when the header's record length equals the bytes held; the fields below are
  // filled either way.
  bool ok = raw->reclen == static_cast<int>(copy.size());
  record->network = raw->network;
  record->station = raw->station;
  record->location = raw->location;
  record->channel = raw->channel;
  record->start_time = HptimeToEpoch(raw->starttime);
  record->sample_rate = msr_samprate(raw);
  // samplecnt is the header's sample count, so the end time does not depend on whether samples
  // were decoded.
  record->end_time = record->start_time + (record->sample_rate > 0.0 ? raw->samplecnt / record->sample_rate : 0.0);
  if (samples != nullptr) {
    samples->clear();
    for (int64_t i = 0; i < raw->numsamples; ++i) {
      switch (raw->sampletype) {
        case kIntegerSamples: samples->push_back(static_cast<const int32_t*>(raw->datasamples)[i]); break;
        case kFloatSamples:
          samples->push_back(static_cast<int32_t>(std::lround(static_cast<const float*>(raw->datasamples)[i])));
          break;
        case kDoubleSamples:
          samples->push_back(static_cast<int32_t>(std::lround(static_cast<const double*>(raw->datasamples)[i])));
          break;
        // An unknown sample type marks the record as failed but the loop runs on, so `samples` may
        // end up partly filled.
        default: ok = false; break;
      }
    }
  }
  msr_free(&raw);
  return ok;
}

// A stable sort keeps records of equal start in the order they were added: series order when
// packing, file order when reading.
void OrderByStart(std::vector<PackedRecord>* records) {
  std::stable_sort(records->begin(), records->end(),
                   [](const PackedRecord& a, const PackedRecord& b) { return a.start_time < b.start_time; });
}

// Streams match only when all four codes are equal exactly, case included.
bool SameStream(const ChannelSeries& s, const PackedRecord& r) {
  return s.network == r.network && s.station == r.station && s.location == r.location && s.channel == r.channel;
}

bool SameStream(const ChannelSeries& a, const ChannelSeries& b) {
  return a.network == b.network && a.station == b.station && a.location == b.location && a.channel == b.channel;
}

}  // namespace

// For each series, fills an MSRecord, packs it in one msr_pack call, checks that every sample went
// into a record and reads each record back through Describe; the records of all series are then
// sorted together by start time.
bool PackSeries(const std::vector<ChannelSeries>& series, const PackLayout& layout, std::vector<PackedRecord>* records,
                std::string* error) {
  for (const ChannelSeries& s : series) {
    // The packer may rearrange the samples it is given.
    std::vector<int32_t> samples = s.samples;
    // Float copies are made for every series; only the one the encoding needs is handed to
    // libmseed.
    std::vector<float> floats(s.samples.begin(), s.samples.end());
    std::vector<double> doubles(s.samples.begin(), s.samples.end());
    MSRecord* raw = msr_init(nullptr);
    if (raw == nullptr) {
      *error = "out of memory";
      return false;
    }
    CopyCode(raw->network, s.network);
    CopyCode(raw->station, s.station);
    CopyCode(raw->location, s.location);
    CopyCode(raw->channel, s.channel);
    // Start time rounded to the nearest hptime tick.
    raw->starttime = std::llround(s.start_time * HPTMODULUS);
    raw->samprate = s.sample_rate;
    raw->reclen = layout.record_length;
    raw->encoding = static_cast<flag>(layout.encoding);
    raw->byteorder = kBigEndian;
    raw->dataquality = kDataQuality;
    // Each series is packed from sequence number 1.
    raw->sequence_number = 1;
    raw->numsamples = static_cast<int64_t>(samples.size());
    if (layout.encoding == DE_FLOAT32) {
      raw->datasamples = floats.data();
      raw->sampletype = kFloatSamples;
    } else if (layout.encoding == DE_FLOAT64) {
      raw->datasamples = doubles.data();
      raw->sampletype = kDoubleSamples;
    } else {
      raw->datasamples = samples.data();
      raw->sampletype = kIntegerSamples;
    }
    std::vector<std::vector<uint8_t>> packed;
    int64_t packed_samples = 0;
    // Flush set to 1 makes msr_pack emit the last, partly filled record as well; verbosity 0.
    int count = msr_pack(raw, CollectRecord, &packed, &packed_samples, 1, 0);
    // The samples belong to local vectors, so the pointer is cleared before msr_free releases the
    // record.
    raw->datasamples = nullptr;
    msr_free(&raw);
    // Packing counts as failed unless every sample of the series went into some record.
    if (count < 0 || packed_samples != static_cast<int64_t>(s.samples.size())) {
      *error = "packing failed for " + s.station + "." + s.location + "." + s.channel;
      return false;
    }
    for (const auto& bytes : packed) {
      PackedRecord record;
      record.bytes = bytes;
      // Reading back fills the record's descriptive fields and confirms that libmseed can unpack
      // its header.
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

// Each file is read whole and cut into consecutive records, each of the length its header gives;
// any gap or unreadable stretch ends the call with an error naming its offset.
bool ReadRecordFiles(const std::vector<std::string>& files, std::vector<PackedRecord>* records, std::string* error) {
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot open " + path;
      return false;
    }
    std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t offset = 0; offset < content.size();) {
      const auto* at = reinterpret_cast<const uint8_t*>(content.data()) + offset;
      const size_t available = content.size() - offset;
      // ms_detect gives a positive length, 0 for a record it recognises without knowing its
      // length, and a negative value when no record starts here.
      long length = IsMs3(at, available) ? static_cast<long>(Ms3Length(at))
                                         : ms_detect(reinterpret_cast<const char*>(at), static_cast<int>(available));
      if (length == 0) length = kRecordLength;  // no blockette 1000
      PackedRecord record;
      // A record that would run past the end of the file leaves the bytes empty and is reported
      // below.
      if (length > 0 && static_cast<size_t>(length) <= available) record.bytes.assign(at, at + length);
      if (record.bytes.empty() || !Describe(&record, nullptr)) {
        *error = path + ": no miniSEED record at offset " + std::to_string(offset);
        return false;
      }
      records->push_back(std::move(record));
      // Records follow each other without gaps: three 512-byte records sit at offsets 0, 512 and
      // 1024.
      offset += static_cast<size_t>(length);
    }
  }
  OrderByStart(records);
  return true;
}

bool UnpackSeries(const std::vector<PackedRecord>& records, std::vector<ChannelSeries>* series, std::string* error) {
  for (const PackedRecord& source : records) {
    PackedRecord record = source;
    std::vector<int32_t> samples;
    // Unpacking through Describe also checks the record length and the sample type.
    if (record.format_version == 3 || !Describe(&record, &samples)) {
      *error = "record of " + record.station + "." + record.channel + " holds no integer samples";
      return false;
    }
    // The latest series of the same stream, the only one a record may continue.
    ChannelSeries* last = nullptr;
    for (ChannelSeries& s : *series) {
      if (SameStream(s, record)) last = &s;
    }
    // A record continues the series when it starts within half a sample interval of where the
    // series' next sample falls: 500 samples at 100 Hz from 0 s reach 5.0 s, so a record starting
    // at 5.004 s continues and one at 5.006 s starts a new series.
    bool continues = last != nullptr && last->sample_rate > 0.0 &&
                     std::fabs(last->start_time + last->samples.size() / last->sample_rate - record.start_time) <
                         0.5 / last->sample_rate;
    if (!continues) {
      // push_back may move earlier series, so `last` is taken again from the new element.
      series->push_back(ChannelSeries{record.network, record.station, record.location, record.channel,
                                      record.start_time, record.sample_rate, {}});
      last = &series->back();
    }
    last->samples.insert(last->samples.end(), samples.begin(), samples.end());
  }
  return true;
}

// Concatenates the record bytes in the order given; if the file cannot be opened the stream is
// already failed, so the flush check reports it too.
bool WriteMseedFile(const std::string& path, const std::vector<PackedRecord>& records, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const PackedRecord& record : records)
    out.write(reinterpret_cast<const char*>(record.bytes.data()), static_cast<std::streamsize>(record.bytes.size()));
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
    // A stream whose series were written while handling an earlier index is skipped, so each
    // stream gets one file.
    for (size_t j = 0; j < i; ++j) written_before = written_before || SameStream(series[j], first);
    if (written_before) continue;
    std::string path = dir + "/" + first.station + "." + first.location + "." + first.channel + ".txt";
    // Line feeds alone on every system: the readers are the native tests.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Every later series of the same stream follows in vector order, each as a header line "start
    // count" and then one sample per line: "12.500000 3" then three values.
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
