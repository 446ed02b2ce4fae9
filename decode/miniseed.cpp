/*
 * Reads miniSEED 2 fixed headers and blockettes into a MiniSeedHeader, passes version 3 records to
 * ReadMiniSeed3Header, and decodes the data into a DataBlock. DecodeMiniSeedRecord relies on
 * ReadMiniSeedHeader having accepted the same bytes: it uses the header's data offset, frame
 * count, encoding and sample count without checking them again. The header's byte order is
 * inferred from the start year and day, and the data's byte order comes from blockette 1000. The
 * start time becomes microseconds since the epoch through a Gregorian day count, adjusted by the
 * time correction and blockette 1001. Steim data must agree with the last sample the frames record
 * before the block is touched.
 */
#include "decode/miniseed.h"

#include <algorithm>
#include <cstring>

#include "decode/byte_order.h"
#include "decode/data_block.h"
#include "decode/miniseed3.h"
#include "decode/plain_samples.h"
#include "decode/record_limits.h"
#include "decode/steim1.h"
#include "decode/steim2.h"
#include "decode/time_conv.h"

namespace {

// These bounds on the start year and day decide the header's byte order.
constexpr int kPlausibleFirstYear = 1900;
constexpr int kPlausibleLastYear = 2100;
constexpr int kLastDayOfYear = 366;
// Offsets inside the BTIME: the year is at 0, followed by day, hour, minute and second. Byte 7 is
// not read, and the fraction is at 8.
constexpr size_t kDayOfYearOffset = 2;  // in the BTIME
constexpr size_t kHourOffset = 4;
constexpr size_t kMinuteOffset = 5;
constexpr size_t kSecondOffset = 6;
constexpr size_t kFractionOffset = 8;
// BTIME fraction and time correction: units of 0.0001 s.
constexpr int64_t kUnitsPerSecond = 10000;
constexpr int64_t kMicrosecondsPerUnit = kMicrosecondsPerSecond / kUnitsPerSecond;
constexpr int64_t kNanosecondsPerUnit = kNanosecondsPerSecond / kUnitsPerSecond;
// Exponents at or past this would overflow the shift; none is a length a
// server sends.
constexpr int kLengthExponentLimit = 16;
// This is blockette 1000's word-order value for little-endian data; any other value is read as
// big-endian.
constexpr uint8_t kLittleEndianWords = 0;

bool PlausibleYearAndDay(const uint8_t* record, ByteOrder order) {
  const int year = Read16(record + kBtimeOffset, order);
  const int day = Read16(record + kBtimeOffset + kDayOfYearOffset, order);
  return year >= kPlausibleFirstYear && year <= kPlausibleLastYear && day >= 1 && day <= kLastDayOfYear;
}

// Days from 1970-01-01 to 1 January of `year` (Gregorian calendar).
int64_t DaysBeforeYear(int64_t year) {
  // days_before(y) counts the days of years 1 to y with Gregorian leap years. For 1973 the result
  // is days_before(1972) - days_before(1969) = 1095 + 1 = 1096, because 1972 is a leap year.
  const auto days_before = [](int64_t y) { return y * 365 + y / 4 - y / 100 + y / 400; };
  return days_before(year - 1) - days_before(1969);
}

RecordStartFields BtimeStamp(const uint8_t* record, ByteOrder order) {
  const uint8_t* t = record + kBtimeOffset;
  return {Read16(t, order), Read16(t + kDayOfYearOffset, order), t[kHourOffset], t[kMinuteOffset], t[kSecondOffset],
          Read16(t + kFractionOffset, order) * kNanosecondsPerUnit};
}

// A code from a fixed-width field padded with blanks (or, by some writers,
// NUL bytes): it ends at the first of either.
std::string_view FieldCode(const uint8_t* record, size_t offset, size_t width) {
  const char* field = reinterpret_cast<const char*>(record + offset);
  // For example, "ANMO " gives "ANMO", and a blank inside the field ends the code there.
  size_t length = 0;
  while (length < width && field[length] != ' ' && field[length] != '\0') ++length;
  return std::string_view(field, length);
}

// Codes of a readable header are at most SEED's widths (miniSEED 3
// identifiers without that form are refused).
void CopyCode(char (&destination)[kCodeFieldSize], std::string_view code) {
  static_assert(kStationWidth < kCodeFieldSize && kChannelWidth < kCodeFieldSize);
  if (code.size() >= kCodeFieldSize) code = code.substr(0, kCodeFieldSize - 1);
  std::memcpy(destination, code.data(), code.size());
  destination[code.size()] = '\0';
}

// Calls visit(type, blockette) for each blockette of the chain that lies
// whole within `available` bytes. Each must begin past the one before, so
// the walk ends.
template <typename Visit>
void WalkBlockettes(const uint8_t* record, size_t available, ByteOrder order, Visit visit) {
  // An offset of 0 (no blockettes) is not past `previous`, so the walk ends at once.
  size_t next = Read16(record + kFirstBlocketteOffset, order);
  size_t previous = kMiniSeedFixedHeaderSize - 1;
  // Only the type and next-offset fields must lie inside the bytes given; the visitor checks any
  // field beyond them against `room`.
  while (next > previous && next + kBlocketteHeaderSize <= available) {
    const uint8_t* blockette = record + next;
    visit(Read16(blockette, order), blockette, available - next);
    previous = next;
    next = Read16(blockette + kBlocketteNextOffset, order);
  }
}

bool Refuse(MiniSeedHeader& header, RecordProblem problem) {
  header.problem = problem;
  return false;
}

}  // namespace

int64_t StampMicroseconds(const RecordStartFields& stamp) {
  // Nanoseconds are rounded to the nearest microsecond by adding half a microsecond before
  // dividing: 1499 ns gives 1 and 1500 ns gives 2.
  constexpr int64_t kNanosecondsPerMicrosecond = kNanosecondsPerSecond / kMicrosecondsPerSecond;
  // Days since the epoch, with the day of year counted from 1.
  const int64_t days = DaysBeforeYear(stamp.year) + stamp.day_of_year - 1;
  const int64_t seconds = days * kSecondsPerDay + stamp.hour * 3600 + stamp.minute * 60 + stamp.second;
  return seconds * kMicrosecondsPerSecond +
         (stamp.nanosecond + kNanosecondsPerMicrosecond / 2) / kNanosecondsPerMicrosecond;
}

RecordProblem TimingProblem(const MiniSeedHeader& header) {
  // The start fields are checked before the rate, so a record wrong in both reports
  // kTimeOutOfRange.
  if (!StartFieldsInRange(header.start)) return RecordProblem::kTimeOutOfRange;
  if (!SampleRateInRange(header.sample_rate)) return RecordProblem::kRateOutOfRange;
  return RecordProblem::kNone;
}

bool IsMiniSeed3(const uint8_t* record, size_t available) {
  return record != nullptr && available >= kMiniSeedVersionPrefixSize && record[0] == 'M' && record[1] == 'S' &&
         record[kMiniSeed3VersionOffset] == kMiniSeed3Version;
}

ByteOrder HeaderByteOrder(const uint8_t* record) {
  // If both readings are implausible, or both plausible, the header is taken as big-endian.
  if (!PlausibleYearAndDay(record, ByteOrder::kBigEndian) && PlausibleYearAndDay(record, ByteOrder::kLittleEndian))
    return ByteOrder::kLittleEndian;
  return ByteOrder::kBigEndian;
}

// For version 3 the length is the sum of the parts, for instance 40 + 15 + 0 + 448 = 503 for a
// 15-byte identifier, no extra headers and 448 bytes of data.
size_t DeclaredRecordLength(const uint8_t* record, size_t available) {
  // Computed past kLongestRecordLength, which ReadMiniSeedHeader refuses.
  if (IsMiniSeed3(record, available) && available >= kMiniSeed3FixedHeaderSize)
    return kMiniSeed3FixedHeaderSize + record[kMs3IdentifierLengthOffset] +
           Read16(record + kMs3ExtraLengthOffset, ByteOrder::kLittleEndian) +
           size_t{Read32(record + kMs3DataLengthOffset, ByteOrder::kLittleEndian)};
  MiniSeedHeader header;
  // The read's result is ignored, because record_length is filled before most refusals. A version
  // 2 record too short for its fixed header gives kMiniSeedRecordSize.
  ReadMiniSeedHeader(record, available, header);
  return header.record_length;
}

double SampleRate(int16_t factor, int16_t multiplier) {
  if (factor == 0 || multiplier == 0) return 0.0;
  // A negative value divides: factor -10 with multiplier 1 gives 0.1 samples per second, and
  // factor 20 with multiplier 1 gives 20. The result is never negative.
  const double f = factor > 0 ? factor : -1.0 / factor;
  const double m = multiplier > 0 ? multiplier : -1.0 / multiplier;
  return f * m;
}

bool ReadMiniSeedHeader(const uint8_t* record, size_t length, MiniSeedHeader& header) {
  // record_length is set first, so a record refused before its blockettes are read still reports a
  // length.
  header.record_length = kMiniSeedRecordSize;
  if (IsMiniSeed3(record, length)) return ReadMiniSeed3Header(record, length, header);
  header.format_version = 2;
  if (record == nullptr || length < kMiniSeedFixedHeaderSize) return Refuse(header, RecordProblem::kTooShort);
  const ByteOrder order = HeaderByteOrder(record);
  header.header_order = order;
  header.data_order = order;
  header.station = FieldCode(record, kStationOffset, kStationWidth);
  header.location = FieldCode(record, kLocationOffset, kLocationWidth);
  const std::string_view channel = FieldCode(record, kChannelOffset, kChannelWidth);
  std::memcpy(header.channel.text, channel.data(), channel.size());
  header.channel.size = static_cast<uint8_t>(channel.size());
  header.network = FieldCode(record, kNetworkOffset, kNetworkWidth);
  header.sample_count = Read16(record + kSampleCountOffset, order);
  header.rate_factor = static_cast<int16_t>(Read16(record + kRateFactorOffset, order));
  header.rate_multiplier = static_cast<int16_t>(Read16(record + kRateMultiplierOffset, order));
  header.sample_rate = SampleRate(header.rate_factor, header.rate_multiplier);
  // SampleRate is never negative, so the interval is 0 only for a rate of 0, which is refused
  // below.
  header.sample_interval = header.sample_rate > 0.0 ? 1.0 / header.sample_rate : 0.0;
  header.data_offset = Read16(record + kDataOffsetOffset, order);
  header.start = BtimeStamp(record, order);
  header.start_us = StampMicroseconds(header.start);
  // When the flag is clear, the correction is added; for example, 12345 units add 1234500
  // microseconds.
  if ((record[kActivityFlagsOffset] & kTimeCorrectionApplied) == 0) {
    const auto correction = static_cast<int32_t>(Read32(record + kTimeCorrectionOffset, order));
    header.start_us += correction * kMicrosecondsPerUnit;
  }
  header.has_data_only_blockette = false;
  header.encoding = kSteim2Encoding;
  WalkBlockettes(record, length, order, [&](uint16_t type, const uint8_t* b, size_t room) {
    if (type == kDataOnlyBlockette && room >= kDataOnlySize) {
      header.has_data_only_blockette = true;
      header.encoding = b[kDataOnlyEncoding];
      header.data_order = b[kDataOnlyWordOrder] == kLittleEndianWords ? ByteOrder::kLittleEndian : ByteOrder::kBigEndian;
      const int exponent = b[kDataOnlyLengthExponent];
      // Exponent 9 gives 512 and 12 gives 4096. Exponent 13 (8192) is past the longest length and
      // leaves the length as it was.
      if (exponent < kLengthExponentLimit && (size_t{1} << exponent) <= kLongestRecordLength)
        header.record_length = size_t{1} << exponent;
    } else if (type == kDataExtensionBlockette && room >= kDataExtensionSize) {
      // Each blockette 1001 found adds its signed microseconds, from -128 to 127.
      header.start_us += static_cast<int8_t>(b[kDataExtensionMicroseconds]);
    }
  });
  // data_length is 0 when the beginning of data is at or past the record's end.
  header.data_length =
      header.data_offset < header.record_length ? static_cast<uint32_t>(header.record_length - header.data_offset) : 0;

  // The checks run in this order, and the first that fails names the problem; kCut is reported
  // only after the count, rate, time and size checks pass.
  if (header.sample_count == 0) return Refuse(header, RecordProblem::kNoSamples);
  if (header.sample_rate == 0.0) return Refuse(header, RecordProblem::kNoRate);
  if (const RecordProblem timing = TimingProblem(header); timing != RecordProblem::kNone)
    return Refuse(header, timing);
  if (header.sample_count > kMaxBlockSamples) return Refuse(header, RecordProblem::kTooManySamples);
  if (length < header.record_length) return Refuse(header, RecordProblem::kCut);
  // A width of 0 marks an encoding without fixed-size samples, and the two Steim encodings are the
  // only such ones accepted.
  const size_t width = PlainSampleWidth(header.encoding);
  if (width == 0 && header.encoding != kSteim1Encoding && header.encoding != kSteim2Encoding)
    return Refuse(header, RecordProblem::kUnknownEncoding);
  if (width == 0) {
    // Only whole frames inside the record are decoded.
    if (header.data_offset + static_cast<size_t>(kSteim2FrameSize) > header.record_length)
      return Refuse(header, RecordProblem::kDataOutside);
    // A partial frame at the end of the data is not counted.
    header.frame_count = static_cast<int32_t>(header.data_length / kSteim2FrameSize);
  } else if (size_t{header.sample_count} * width > header.data_length) {
    // Every plain sample must lie inside the record; for example, 112 int32 samples need 448 data
    // bytes.
    return Refuse(header, RecordProblem::kDataOutside);
  }
  header.problem = RecordProblem::kNone;
  return true;
}

DecodeResult DecodeMiniSeedRecord(const uint8_t* record, const MiniSeedHeader& header, DataBlock& block) {
  const uint8_t* data = record + header.data_offset;
  // ReadMiniSeedHeader refuses counts above kMaxBlockSamples, so the buffer below holds every
  // sample.
  const auto count = static_cast<int32_t>(header.sample_count);
  // Decoded aside first, so that a refused record leaves the block as it was.
  float decoded_samples[kMaxBlockSamples];
  int32_t decoded = count;
  DecodeResult result = DecodeResult::kDecoded;
  if (header.encoding == kSteim1Encoding || header.encoding == kSteim2Encoding) {
    // The Steim decoders return how many samples their frames yielded, which can be fewer than the
    // count.
    decoded = header.encoding == kSteim2Encoding
                  ? DecodeSteim2(data, header.frame_count, header.data_order, count, decoded_samples)
                  : DecodeSteim1(data, header.frame_count, header.data_order, count, decoded_samples);
    // Sound frames end on the last sample the encoder recorded (Xn). A
    // damaged integration constant shifts every sample by the same amount,
    // and only Xn tells, so it is compared whatever the count.
    const bool ends_on_xn = decoded > 0 && decoded_samples[decoded - 1] ==
                                               static_cast<float>(Steim2LastSample(data, header.data_order));
    // With no sample decoded, ends_on_xn is false, so an empty decode is refused.
    if (decoded < count) {
      if (!ends_on_xn) return DecodeResult::kRefused;
      result = DecodeResult::kShortened;
    } else if (!ends_on_xn) {
      return DecodeResult::kContradictsXn;
    }
  } else if (DecodePlainSamples(header.encoding, data, header.data_order, count, decoded_samples) > 0) {
    // A positive return means float64 values beyond the float range were clamped, and the samples
    // are still stored.
    result = DecodeResult::kOutOfRange;
  }
  // Only the decoded samples are copied; slots past them keep whatever the block held.
  std::copy(decoded_samples, decoded_samples + decoded, block.float_samples);
  // The codes are copied out of the header's views into the record, so the block does not depend
  // on the received buffer.
  block.location.assign(header.location);
  CopyCode(block.station, header.station);
  CopyCode(block.channel, header.channel);
  block.sample_count = decoded;
  block.sample_interval = header.sample_interval;
  block.start_time = static_cast<double>(header.start_us) / kMicrosecondsPerSecond;
  return result;
}
