/*
 * Reads the miniSEED test vectors from the source tree. VectorRecords cuts a file into records,
 * and VectorSegments parses the side file of true samples into timed segments. RestoreCrc
 * recomputes a version-3 record's CRC with a bitwise routine kept apart from the logger's.
 */
#include "testing/testkit/mseed3_vectors.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/testkit/host_paths.h"

namespace testkit {
namespace {

constexpr const char* kVectorDir = SELVADUR_SOURCE_DIR "/decode/testdata/mseed3/";
constexpr size_t kFixedHeader = 40;
constexpr size_t kCrcAt = 28;
constexpr size_t kVersion2RecordLength = 512;

uint32_t LittleEndian(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  // Bytes are read from the highest index down, so the first byte is least significant: C0 01 with
  // width 2 gives 0x01C0, which is 448.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Days from 1970-01-01 to a Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2023-11-14 this returns 19675; adding 22:13:20 then gives the epoch second 1700000000.
  return era * 146097 + doe - 719468;
}

// A bitwise CRC-32C, independent of the logger's table-driven one.
uint32_t BitwiseCrc32c(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

}  // namespace

std::string VectorBytes(const std::string& name) {
  std::ifstream in(ProgramPath(std::string(kVectorDir) + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> VectorRecords(const std::string& name) {
  const std::string bytes = VectorBytes(name);
  std::vector<std::string> records;
  // At least the 40-byte fixed header must remain. A record that would run past the end of the
  // file stops the split, so a truncated last record is dropped.
  for (size_t at = 0; at + kFixedHeader <= bytes.size();) {
    size_t length = kVersion2RecordLength;
    if (bytes.compare(at, 3, "MS\x03") == 0) {
      // A version-3 length is the fixed header plus the one-, two- and four-byte lengths stored at
      // bytes 33, 34 and 36. Anything without the version-3 signature is taken as a 512-byte
      // version-2 record.
      length = kFixedHeader + LittleEndian(bytes, at + 33, 1) + LittleEndian(bytes, at + 34, 2) +
               LittleEndian(bytes, at + 36, 4);
    }
    if (at + length > bytes.size()) break;
    records.push_back(bytes.substr(at, length));
    at += length;
  }
  return records;
}

std::vector<VectorSegment> VectorSegments(const std::string& stem) {
  std::ifstream in(ProgramPath(std::string(kVectorDir) + stem + ".samples.txt"));
  std::vector<VectorSegment> segments;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A "SEGMENT stream start rate count" line opens a segment, and each later line adds one
    // sample to it. Sample lines before any SEGMENT are ignored, and a non-numeric line makes
    // std::stol throw.
    if (line.rfind("SEGMENT ", 0) == 0) {
      std::istringstream fields(line.substr(8));
      VectorSegment segment;
      std::string start;
      size_t count = 0;
      fields >> segment.stream >> start >> segment.rate >> count;
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
      std::sscanf(start.c_str(), "%d-%d-%dT%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &us);
      segment.start_us = ((DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000000) + us;
      // The count only reserves space; the sample lines actually present decide the segment's
      // length.
      segment.samples.reserve(count);
      segments.push_back(std::move(segment));
    } else if (!segments.empty()) {
      segments.back().samples.push_back(static_cast<int32_t>(std::stol(line)));
    }
  }
  return segments;
}

void RestoreCrc(std::string& record) {
  // The CRC field is zeroed before the sum is taken, so the sum covers the record with that field
  // blank; the result is then stored little-endian.
  for (size_t i = 0; i < 4; ++i) record[kCrcAt + i] = 0;
  const uint32_t crc = BitwiseCrc32c(record);
  for (size_t i = 0; i < 4; ++i) record[kCrcAt + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

}  // namespace testkit
