/*
 * Packs and unpacks miniSEED records through libmseed in native builds. On Windows it replays the
 * results a native run stored, keyed by a hash of each call's input bytes. The same file also
 * edits packed records in place, copying how field writers differ: it detects the header's byte
 * order from the year field, then reads and writes 32-bit words in that order. Replay only matches
 * when both runs build identical input bytes, so PackInput and UnpackInput must produce the same
 * bytes on both sides.
 */
#include "testing/testkit/mseed_records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include "testing/testkit/host_paths.h"
#else
#include "testing/testkit/libmseed_calls.h"
#endif

namespace testkit {

// libmseed's results travel to the Windows test program as files: a native
// run with kKeepVariable set writes one file per call, named by a hash of
// the call's input, and the Windows program reads the file of the same
// input from the directory kKeptVariable names (a host path) instead of
// calling libmseed. Both run on x86, so the
// numbers are written as their bytes.
namespace {

constexpr const char* kKeepVariable = "SELVADUR_KEEP_LIBMSEED_RESULTS";
constexpr const char* kKeptVariable = "SELVADUR_LIBMSEED_RESULTS";

template <typename T>
void AppendBytes(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool TakeBytes(const std::string& in, size_t& at, T* value) {
  // Fails without moving `at` when fewer than sizeof *value bytes remain. Since `at` only grows
  // through successful takes, it never passes in.size().
  if (in.size() - at < sizeof *value) return false;
  std::memcpy(value, in.data() + at, sizeof *value);
  at += sizeof *value;
  return true;
}

// 64-bit FNV-1a of the input, as 16 hex digits.
std::string FileNameOf(const std::string& input) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : input) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(hash));
  return name;
}

std::string PackInput(const std::string& net, const std::string& sta, const std::string& loc,
                      const std::string& chan, double start_epoch, double sample_rate,
                      const std::vector<int32_t>& samples, const RecordLayout& layout) {
  // Every field that can change libmseed's output is part of the key, layout included, so calls
  // that differ only in record length or encoding get different files. The "pack" and "unpack"
  // prefixes keep the two kinds of call apart.
  std::string input = "pack\n" + net + "\n" + sta + "\n" + loc + "\n" + chan + "\n";
  AppendBytes(input, start_epoch);
  AppendBytes(input, sample_rate);
  AppendBytes(input, layout.record_length);
  AppendBytes(input, layout.little_endian);
  AppendBytes(input, layout.rate_and_microseconds);
  AppendBytes(input, layout.encoding);
  for (int32_t sample : samples) AppendBytes(input, sample);
  return input;
}

std::string UnpackInput(const std::string& record) { return "unpack\n" + record; }

#ifdef _WIN32
// The result a native run kept for `input`; empty (and said on standard
// error) when there is none.
std::string KeptResult(const std::string& input) {
  const char* dir = std::getenv(kKeptVariable);
  // An unset variable gives an empty result with no message; LibmseedResultsAvailable is what lets
  // tests skip in that case.
  if (dir == nullptr) return "";
  const std::string path = ProgramPath(dir) + "/" + FileNameOf(input);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "no libmseed result kept for this call (%s): its native run differs\n", path.c_str());
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#else
void KeepResult(const std::string& input, const std::string& result) {
  const char* dir = std::getenv(kKeepVariable);
  // Without the variable nothing is kept; a later call with the same input overwrites the earlier
  // file.
  if (dir == nullptr) return;
  std::ofstream out(std::string(dir) + "/" + FileNameOf(input), std::ios::binary | std::ios::trunc);
  out.write(result.data(), static_cast<std::streamsize>(result.size()));
}
#endif

#ifndef _WIN32
std::string UnpackedBytes(const UnpackedRecord& unpacked) {
  std::string bytes;
  // The layout is: ok, start_us, sample_rate, the count of integer samples, those samples, then
  // the float samples with no count, running to the end of the bytes.
  AppendBytes(bytes, unpacked.ok);
  AppendBytes(bytes, unpacked.start_us);
  AppendBytes(bytes, unpacked.sample_rate);
  AppendBytes(bytes, static_cast<uint64_t>(unpacked.samples.size()));
  for (int32_t sample : unpacked.samples) AppendBytes(bytes, sample);
  for (double sample : unpacked.float_samples) AppendBytes(bytes, sample);
  return bytes;
}
#else

UnpackedRecord UnpackedFromBytes(const std::string& bytes) {
  UnpackedRecord unpacked;
  size_t at = 0;
  if (!TakeBytes(bytes, at, &unpacked.ok) || !TakeBytes(bytes, at, &unpacked.start_us) ||
      !TakeBytes(bytes, at, &unpacked.sample_rate)) {
    // A result too short for the fixed fields comes back as a default record with ok false, the
    // same as an empty kept result.
    return UnpackedRecord();
  }
  uint64_t integers = 0;
  if (!TakeBytes(bytes, at, &integers)) return UnpackedRecord();
  int32_t sample = 0;
  while (unpacked.samples.size() < integers && TakeBytes(bytes, at, &sample)) unpacked.samples.push_back(sample);
  double value = 0.0;
  while (TakeBytes(bytes, at, &value)) unpacked.float_samples.push_back(value);
  return unpacked;
}
#endif

}  // namespace

bool LibmseedResultsAvailable() {
#ifdef _WIN32
  return std::getenv(kKeptVariable) != nullptr;
#else
  return true;
#endif
}

std::vector<std::string> PackRecords(const std::string& net, const std::string& sta, const std::string& loc,
                                     const std::string& chan, double start_epoch, double sample_rate,
                                     const std::vector<int32_t>& samples, const RecordLayout& layout) {
  const std::string input = PackInput(net, sta, loc, chan, start_epoch, sample_rate, samples, layout);
#ifdef _WIN32
  const std::string kept = KeptResult(input);
  std::vector<std::string> records;
  const size_t length = static_cast<size_t>(layout.record_length);
  // The kept bytes are cut into record_length pieces; an empty result gives no records, and a
  // trailing partial piece is dropped.
  for (size_t at = 0; at + length <= kept.size(); at += length) records.push_back(kept.substr(at, length));
  return records;
#else
  std::vector<std::string> records = LibmseedPack(net, sta, loc, chan, start_epoch, sample_rate, samples, layout);
  std::string all;
  for (const std::string& record : records) all += record;
  // The records are kept as one concatenated string, which the Windows side splits again by
  // record_length.
  KeepResult(input, all);
  return records;
#endif
}

UnpackedRecord Unpack(const std::string& record) {
#ifdef _WIN32
  return UnpackedFromBytes(KeptResult(UnpackInput(record)));
#else
  UnpackedRecord unpacked = LibmseedUnpack(record);
  KeepResult(UnpackInput(record), UnpackedBytes(unpacked));
  return unpacked;
#endif
}

namespace {

constexpr size_t kCodeFields[][2] = {{8, 5}, {13, 2}, {15, 3}};  // station, location, channel
constexpr size_t kActivityFlags = 36;
constexpr uint8_t kCorrectionApplied = 0x02;
constexpr size_t kTimeCorrection = 40;
constexpr size_t kDataOffset = 44;
constexpr size_t kYear = 20;
constexpr int kWordsPerFrame = 16;

bool LittleEndianHeader(const std::string& record) {
  const auto* b = reinterpret_cast<const uint8_t*>(record.data());
  // The year is read big-endian whatever the record's order. Stored big-endian (07 E7), 2023 reads
  // as 2023. Stored little-endian (E7 07), it reads as 59143, which is outside 1900 to 2100, so
  // the header is taken as little-endian.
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

void PadCodesWithNul(std::string& record) {
  for (const auto& [offset, width] : kCodeFields) {
    for (size_t i = offset; i < offset + width; ++i)
      if (record[i] == ' ') record[i] = '\0';
  }
}

void SetUnappliedTimeCorrection(std::string& record, int32_t units) {
  const bool little = LittleEndianHeader(record);
  PutWord(record, kTimeCorrection, static_cast<uint32_t>(units), little);
  // Clearing bit 0x02 of the activity flags marks the correction as not yet included in the start
  // time.
  record[kActivityFlags] = static_cast<char>(record[kActivityFlags] & ~kCorrectionApplied);
}

namespace {

// Where the record's data (frame 0) begin.
size_t DataStart(const std::string& record, bool little) {
  const auto* b = reinterpret_cast<const uint8_t*>(record.data());
  // This is the 16-bit offset of the first data byte, read in the header's own byte order.
  return little ? (b[kDataOffset] | (b[kDataOffset + 1] << 8)) : ((b[kDataOffset] << 8) | b[kDataOffset + 1]);
}

}  // namespace

void RaiseSteimConstant(std::string& record, SteimConstant constant, int32_t amount) {
  const bool little = LittleEndianHeader(record);
  // The enum's value is the word index inside frame 0, so X0 lies 4 bytes past the data start and
  // Xn 8 bytes past it.
  const size_t word = DataStart(record, little) + 4 * static_cast<size_t>(constant);
  // The addition wraps in 32 bits, so a negative amount lowers the constant: -1 adds 0xFFFFFFFF.
  PutWord(record, word, WordAt(record, word, little) + static_cast<uint32_t>(amount), little);
}

bool EmptyFirstDifferenceWord(std::string& record) {
  const bool little = LittleEndianHeader(record);
  const size_t data = DataStart(record, little);
  const uint32_t control = WordAt(record, data, little);
  // Each word of the frame has a 2-bit code in the control word, with word k at bits 30-2k and
  // 31-2k. Word 15's code sits in the lowest two bits, and a non-zero code there means there is no
  // free word to shift into.
  if ((control & 3u) != 0) return false;  // word 15 in use
  uint32_t moved = control & 0xFC000000u;   // codes of words 0 to 2
  for (int k = 3; k < kWordsPerFrame - 1; ++k) {
    const uint32_t code = (control >> (30 - 2 * k)) & 3u;
    // Word k's code moves two bits down into word k+1's place; for example, word 3's code at bits
    // 24-25 goes to bits 22-23. Word 3's own place stays 0, so it holds no differences.
    moved |= code << (30 - 2 * (k + 1));
  }
  // Copying from the top down moves word 14 into 15 first, so no word is overwritten before it has
  // been copied.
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
  // The default layout, 512-byte big-endian Steim-2, makes each packed string exactly the size of
  // a MiniSeedRecord for the memcpy below.
  for (const std::string& packed : PackRecords(net, sta, loc, chan, start_epoch, sample_rate, samples, {})) {
    MiniSeedRecord record;
    std::memcpy(record.data(), packed.data(), record.size());
    records.push_back(record);
  }
  return records;
}

std::vector<int32_t> UnpackSamples(const MiniSeedRecord& record) {
  // Only integer samples are returned, so a float-encoded record gives an empty vector.
  return Unpack(std::string(record.begin(), record.end())).samples;
}

}  // namespace testkit
