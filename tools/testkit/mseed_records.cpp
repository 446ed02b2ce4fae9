/*
 * Builds and takes apart miniSEED records with libmseed, and alters single header or data fields
 * of packed records. PackRecords fills an MSRecord from the codes, start time, rate and layout,
 * packs it as Steim-2, and gathers each finished record through a callback. Unpack decodes integer
 * samples, start and rate. PadCodesWithNul, SetUnappliedTimeCorrection and
 * EmptyFirstDifferenceWord edit fixed-header and first-frame fields in place. They work in the
 * record's own byte order, which is detected from the year field. PackSteim2Records and
 * UnpackSamples wrap the first two functions for fixed 512-byte records.
 */
#include "tools/testkit/mseed_records.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

namespace testkit {
namespace {

// Values for libmseed's byteorder field and for the flag arguments of msr_pack and msr_unpack.
constexpr flag kBigEndian = 1;
constexpr flag kLittleEndian = 0;
constexpr int kBlockette100 = 100;
constexpr int kBlockette1001 = 1001;
constexpr int kChainEnd = 0;
constexpr flag kFlushAll = 1;
constexpr flag kQuiet = 0;
constexpr flag kWithData = 1;
constexpr char kIntegerSamples = 'i';

// Truncates to field_size - 1 characters and always terminates; a 6-byte field takes "ABCDEFG" as
// "ABCDE".
void CopyCode(char* field, size_t field_size, const std::string& code) {
  std::strncpy(field, code.c_str(), field_size - 1);
  field[field_size - 1] = '\0';
}

// msr_pack's record handler: handler_data is the output vector, and each call appends one record
// of length bytes.
void CollectAnyRecord(char* record, int length, void* handler_data) {
  static_cast<std::vector<std::string>*>(handler_data)->emplace_back(record, static_cast<size_t>(length));
}

}  // namespace

std::vector<std::string> PackRecords(const std::string& net, const std::string& sta, const std::string& loc,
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
  msr->encoding = DE_STEIM2;
  msr->byteorder = layout.little_endian ? kLittleEndian : kBigEndian;
  // Start time in libmseed's high-precision ticks; with HPTMODULUS at 1000000, 1.5 s becomes
  // 1500000.
  msr->starttime = static_cast<hptime_t>(std::llround(start_epoch * HPTMODULUS));
  msr->samprate = sample_rate;
  msr->datasamples = data.data();
  msr->numsamples = static_cast<int64_t>(data.size());
  msr->sampletype = kIntegerSamples;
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
  const int result = added ? msr_pack(msr, CollectAnyRecord, &records, &packed, kFlushAll, kQuiet) : -1;
  msr->datasamples = nullptr;  // ours, not libmseed's to free
  msr_free(&msr);
  // A partial pack gives no records at all, so callers never get fewer samples than they passed
  // in.
  if (result < 0 || packed != static_cast<int64_t>(samples.size())) records.clear();
  return records;
}

UnpackedRecord Unpack(const std::string& record) {
  UnpackedRecord unpacked;
  // msr_unpack takes a non-const buffer, so it is given a copy and the caller's record stays
  // untouched.
  std::string copy = record;
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, kWithData, kQuiet) == MS_NOERROR &&
      msr->sampletype == kIntegerSamples) {
    const auto* data = static_cast<const int32_t*>(msr->datasamples);
    unpacked.samples.assign(data, data + msr->numsamples);
    unpacked.start_us = static_cast<int64_t>(msr_starttime(msr));
    unpacked.sample_rate = msr_samprate(msr);
    unpacked.ok = true;
  }
  msr_free(&msr);
  return unpacked;
}

namespace {

constexpr size_t kCodeFields[][2] = {{8, 5}, {13, 2}, {15, 3}};  // station, location, channel
constexpr size_t kActivityFlags = 36;
constexpr uint8_t kCorrectionApplied = 0x02;
constexpr size_t kTimeCorrection = 40;
constexpr size_t kDataOffset = 44;
constexpr size_t kYear = 20;
constexpr int kWordsPerFrame = 16;

// The year at offset 20 is read big-endian; outside 1900–2100 the header must be little-endian.
// 2023 is 0x07E7; stored little-endian it reads as 0xE707 = 59143.
bool LittleEndianHeader(const std::string& record) {
  const auto* b = reinterpret_cast<const uint8_t*>(record.data());
  const int big_year = (b[kYear] << 8) | b[kYear + 1];
  return big_year < 1900 || big_year > 2100;
}

uint32_t WordAt(const std::string& record, size_t offset, bool little) {
  const auto* b = reinterpret_cast<const uint8_t*>(record.data()) + offset;
  return little ? (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]
                : (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void PutWord(std::string& record, size_t offset, uint32_t value, bool little) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little ? 8 * i : 24 - 8 * i;
    record[offset + static_cast<size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

// Only station, location and channel blanks become NUL; the network code is left as packed.
void PadCodesWithNul(std::string& record) {
  for (const auto& [offset, width] : kCodeFields) {
    for (size_t i = offset; i < offset + width; ++i)
      if (record[i] == ' ') record[i] = '\0';
  }
}

// Writes the correction at offset 40 in the header's byte order and clears the "correction
// applied" activity flag.
void SetUnappliedTimeCorrection(std::string& record, int32_t units) {
  const bool little = LittleEndianHeader(record);
  PutWord(record, kTimeCorrection, static_cast<uint32_t>(units), little);
  record[kActivityFlags] = static_cast<char>(record[kActivityFlags] & ~kCorrectionApplied);
}

// Shifts words 3–14 of the first frame up one slot and zeroes word 3, moving their 2-bit control
// codes with them. Word 3 is left with code 0, an empty word, so the decoded samples do not
// change. Fails without changing anything when word 15 already holds data.
bool EmptyFirstDifferenceWord(std::string& record) {
  const bool little = LittleEndianHeader(record);
  const auto* b = reinterpret_cast<const uint8_t*>(record.data());
  const size_t data = little ? (b[kDataOffset] | (b[kDataOffset + 1] << 8)) : ((b[kDataOffset] << 8) | b[kDataOffset + 1]);
  const uint32_t control = WordAt(record, data, little);
  if ((control & 3u) != 0) return false;  // word 15 in use
  uint32_t moved = control & 0xFC000000u;   // codes of words 0 to 2
  // Word k's code sits at bit 30 - 2k; word 3's code at bits 24–25 moves to bits 22–23, the slot
  // for word 4.
  for (int k = 3; k < kWordsPerFrame - 1; ++k) {
    const uint32_t code = (control >> (30 - 2 * k)) & 3u;
    moved |= code << (30 - 2 * (k + 1));
  }
  // Copies from the top down so each word is moved before it is overwritten.
  for (int k = kWordsPerFrame - 1; k > 3; --k)
    PutWord(record, data + 4 * static_cast<size_t>(k), WordAt(record, data + 4 * static_cast<size_t>(k - 1), little), little);
  PutWord(record, data + 12, 0, little);
  PutWord(record, data, moved, little);
  return true;
}

std::vector<MiniSeedRecord> PackSteim2Records(const std::string& net, const std::string& sta,
                                              const std::string& loc, const std::string& chan,
                                              double start_epoch, double sample_rate,
                                              const std::vector<int32_t>& samples) {
  std::vector<MiniSeedRecord> records;
  // Each packed record's first kPackedRecordSize bytes go into a fixed array.
  for (const std::string& packed : PackRecords(net, sta, loc, chan, start_epoch, sample_rate, samples, {})) {
    MiniSeedRecord record;
    std::memcpy(record.data(), packed.data(), record.size());
    records.push_back(record);
  }
  return records;
}

// Empty when Unpack fails, since its samples are then never filled.
std::vector<int32_t> UnpackSamples(const MiniSeedRecord& record) {
  return Unpack(std::string(record.begin(), record.end())).samples;
}

}  // namespace testkit
