/*
 * Reads the fixed header of a miniSEED 3 record into the shared MiniSeedHeader. Multi-byte fields
 * are little-endian, except that Steim data words are marked big-endian. The stored rate-or-period
 * becomes a rate and an interval, and the FDSN source identifier is split into SEED network,
 * station, location and channel codes. ReadMiniSeed3Header fills the fields first and then runs
 * its checks in a fixed order, so header.problem names the first check that failed. The CRC is
 * computed over the declared record length with its own field counted as zeros.
 */
#include "decode/miniseed3.h"

#include <bit>
#include <cmath>

#include "decode/byte_order.h"
#include "decode/crc32c.h"
#include "decode/data_block.h"
#include "decode/plain_samples.h"
#include "decode/steim2.h"

namespace {

constexpr std::string_view kFdsnPrefix = "FDSN:";
constexpr char kPartSeparator = '_';
constexpr int kIdentifierParts = 6;
constexpr size_t kSeedNetworkWidth = 2;
constexpr size_t kSeedStationWidth = 5;
constexpr size_t kSeedLocationWidth = 2;
// Four zero bytes, fed to the CRC in place of the stored CRC field.
constexpr uint8_t kNoCrc[4] = {};

// Two little-endian 32-bit reads, with the word at p + 4 as the high half; used for the 8-byte
// float rate field.
uint64_t ReadLittleEndian64(const uint8_t* p) {
  return (uint64_t{Read32(p + 4, ByteOrder::kLittleEndian)} << 32) | Read32(p, ByteOrder::kLittleEndian);
}

// Records why the record was refused and returns false, so each check can end with a single return
// statement.
bool Refuse(MiniSeedHeader& header, RecordProblem problem) {
  header.problem = problem;
  return false;
}

// The CRC of the record with its CRC field counted as zeros.
uint32_t RecordCrc(const uint8_t* record, size_t length) {
  // Crc32c is chained: each call continues from the value before it, giving the same CRC as one
  // pass over the record with a zeroed field.
  uint32_t crc = Crc32c(0, record, kMs3CrcOffset);
  crc = Crc32c(crc, kNoCrc, sizeof kNoCrc);
  const size_t after = kMs3CrcOffset + sizeof kNoCrc;
  return Crc32c(crc, record + after, length - after);
}

}  // namespace

// Each of the first five parts must end at an underscore and the sixth must contain none; e.g.
// "FDSN:XX_ABC_00_B_H_Z" gives XX, ABC, 00, B, H, Z. The parts view the identifier's own bytes, so
// they last only as long as it does.
bool SplitSourceIdentifier(std::string_view identifier, SourceIdentifierParts& parts) {
  // substr clamps to the string's size, so an input shorter than the prefix, the empty string
  // included, simply fails to match.
  if (identifier.substr(0, kFdsnPrefix.size()) != kFdsnPrefix) return false;
  std::string_view rest = identifier.substr(kFdsnPrefix.size());
  std::string_view* fields[kIdentifierParts] = {&parts.network, &parts.station, &parts.location, &parts.band, &parts.source, &parts.subsource};
  for (int i = 0; i < kIdentifierParts; ++i) {
    const size_t end = rest.find(kPartSeparator);
    const bool last = i == kIdentifierParts - 1;
    // Too few parts leave npos before the last part, and too many leave an underscore in it;
    // either case fails.
    if (last != (end == std::string_view::npos)) return false;
    *fields[i] = rest.substr(0, end);
    if (!last) rest.remove_prefix(end + 1);
  }
  return true;
}

// Network and location may be empty, for example a blank location written as two adjacent
// underscores, but the station may not.
bool HasSeedForm(const SourceIdentifierParts& parts) {
  return parts.network.size() <= kSeedNetworkWidth && !parts.station.empty() &&
         parts.station.size() <= kSeedStationWidth && parts.location.size() <= kSeedLocationWidth &&
         parts.band.size() == 1 && parts.source.size() == 1 && parts.subsource.size() == 1;
}

bool ReadMiniSeed3Header(const uint8_t* record, size_t length, MiniSeedHeader& header) {
  constexpr ByteOrder kLittle = ByteOrder::kLittleEndian;
  // Set before any check, so even a record too short to read is marked as version 3.
  header.format_version = kMiniSeed3Version;
  header.has_data_only_blockette = false;
  if (length < kMiniSeed3FixedHeaderSize) return Refuse(header, RecordProblem::kTooShort);
  header.header_order = kLittle;
  const size_t identifier_length = record[kMs3IdentifierLengthOffset];
  const size_t extra_length = Read16(record + kMs3ExtraLengthOffset, kLittle);
  header.data_length = Read32(record + kMs3DataLengthOffset, kLittle);
  // The data follow the fixed header, the identifier and the extra headers; e.g. a 21-byte
  // identifier with no extra headers puts the data 21 bytes past the fixed header.
  header.data_offset = static_cast<uint32_t>(kMiniSeed3FixedHeaderSize + identifier_length + extra_length);
  // Widened to size_t so that a data length near 2^32 does not wrap the sum.
  header.record_length = header.data_offset + size_t{header.data_length};
  header.encoding = record[kMs3EncodingOffset];
  // Steim frames keep the big-endian words of the format's version 2.
  header.data_order = header.encoding == kSteim1Encoding || header.encoding == kSteim2Encoding
                          ? ByteOrder::kBigEndian
                          : kLittle;
  header.sample_count = Read32(record + kMs3SampleCountOffset, kLittle);
  header.start.year = Read16(record + kMs3YearOffset, kLittle);
  header.start.day_of_year = Read16(record + kMs3DayOfYearOffset, kLittle);
  header.start.hour = record[kMs3HourOffset];
  header.start.minute = record[kMs3MinuteOffset];
  header.start.second = record[kMs3SecondOffset];
  header.start.nanosecond = Read32(record + kMs3NanosecondOffset, kLittle);
  header.start_us = StampMicroseconds(header.start);
  // Positive means samples per second and negative means seconds per sample: -10.0 gives rate 0.1
  // and interval exactly 10.0. A zero or NaN value matches neither branch and is refused further
  // down.
  const double rate_or_period = std::bit_cast<double>(ReadLittleEndian64(record + kMs3RateOffset));
  if (rate_or_period > 0.0) {
    header.sample_rate = rate_or_period;
    header.sample_interval = 1.0 / rate_or_period;
  } else if (rate_or_period < 0.0) {
    header.sample_rate = -1.0 / rate_or_period;
    header.sample_interval = -rate_or_period;
  }

  // The codes, from the identifier as far as the bytes go.
  if (length < kMiniSeed3FixedHeaderSize + identifier_length) return Refuse(header, RecordProblem::kCut);
  header.source_identifier =
      std::string_view(reinterpret_cast<const char*>(record + kMiniSeed3FixedHeaderSize), identifier_length);
  SourceIdentifierParts parts;
  const bool split = SplitSourceIdentifier(header.source_identifier, parts);
  // Copied before the SEED-form check, so a refused record still names its network, station and
  // location.
  header.network = parts.network;
  header.station = parts.station;
  header.location = parts.location;
  if (!split || !HasSeedForm(parts)) return Refuse(header, RecordProblem::kNoSeedCodes);
  // HasSeedForm has ensured that band, source and subsource are one character each, so [0] is in
  // range.
  header.channel.text[0] = parts.band[0];
  header.channel.text[1] = parts.source[0];
  header.channel.text[2] = parts.subsource[0];
  header.channel.size = 3;

  if (header.sample_count == 0) return Refuse(header, RecordProblem::kNoSamples);
  if (!std::isfinite(rate_or_period) || rate_or_period == 0.0) return Refuse(header, RecordProblem::kNoSampleRate);
  if (const RecordProblem timing = TimingProblem(header); timing != RecordProblem::kNone)
    return Refuse(header, timing);
  if (header.sample_count > static_cast<uint32_t>(kMaxBlockSamples))
    return Refuse(header, RecordProblem::kTooManySamples);
  // The length is bounded before the CRC reads it; together with the next check, the CRC never
  // reads past the bytes received.
  if (header.record_length > kLongestRecordLength) return Refuse(header, RecordProblem::kTooLong);
  if (length < header.record_length) return Refuse(header, RecordProblem::kCut);
  // The CRC is checked before the encoding and data extent, so corrupted bytes are reported as
  // kBadCrc rather than as a later problem.
  if (RecordCrc(record, header.record_length) != Read32(record + kMs3CrcOffset, kLittle))
    return Refuse(header, RecordProblem::kBadCrc);
  const size_t width = PlainSampleWidth(header.encoding);
  // A width of 0 means the encoding is not a plain one; only the two Steim encodings may go on
  // from here.
  if (width == 0 && header.encoding != kSteim1Encoding && header.encoding != kSteim2Encoding)
    return Refuse(header, RecordProblem::kUnknownEncoding);
  if (width == 0) {
    // Steim data are counted in whole frames, so data shorter than one frame give 0 frames and are
    // refused.
    header.frame_count = static_cast<int32_t>(header.data_length / kSteim2FrameSize);
    if (header.frame_count == 0) return Refuse(header, RecordProblem::kDataOutside);
  } else if (size_t{header.sample_count} * width > header.data_length) {
    return Refuse(header, RecordProblem::kDataOutside);
  }
  // Cleared explicitly, because a header reused after an earlier refusal would otherwise keep that
  // problem.
  header.problem = RecordProblem::kNone;
  return true;
}
