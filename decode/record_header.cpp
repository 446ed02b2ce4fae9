/*
 * Reads what a miniSEED record's header says about decoding it. The byte order is chosen first,
 * from whether the BTIME year and day look plausible, and every later field is read in that order.
 * The BTIME becomes epoch microseconds, adjusted by the time correction. The blockette chain is
 * then walked for blockettes 1000 and 1001. SampleRate stands apart and combines the rate factor
 * and multiplier.
 */
#include "decode/record_header.h"

#include "decode/time_conv.h"

namespace {

constexpr int kPlausibleFirstYear = 1900;
constexpr int kPlausibleLastYear = 2100;
constexpr int kLastDayOfYear = 366;
constexpr int kMicrosecondsPerFractionUnit = 100;  // BTIME and time correction count 0.0001 s
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr uint8_t kLittleEndianWords = 0;

uint16_t Read16(const uint8_t* p, ByteOrder order) {
  const uint16_t big = ReadBigEndian16(p);
  return order == ByteOrder::kBigEndian ? big : SwapBytes16(big);
}

uint32_t Read32(const uint8_t* p, ByteOrder order) {
  const uint32_t big = ReadBigEndian32(p);
  return order == ByteOrder::kBigEndian ? big : SwapBytes32(big);
}

// Example: year 2024 is bytes 07 E8; read little-endian they give 59399, outside 1900..2100, so
// that order is rejected.
bool PlausibleYearAndDay(const uint8_t* record, ByteOrder order) {
  const int year = Read16(record + kBtimeOffset, order);
  const int day = Read16(record + kBtimeOffset + 2, order);
  return year >= kPlausibleFirstYear && year <= kPlausibleLastYear && day >= 1 && day <= kLastDayOfYear;
}

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian).
int64_t DaysBeforeYear(int year) {
  const int64_t y = year - 1;
  // days_from_year_one counts the days of years 1 through y. The difference is 0 for year 1970 and
  // 365 for year 1971.
  const auto days_from_year_one = [](int64_t y) { return y * 365 + y / 4 - y / 100 + y / 400; };
  return days_from_year_one(y) - days_from_year_one(1969);
}

// The BTIME in microseconds since the epoch, exactly.
int64_t BtimeMicroseconds(const uint8_t* record, ByteOrder order) {
  const uint8_t* p = record + kBtimeOffset;
  const int year = Read16(p, order);
  const int day = Read16(p + 2, order);
  // Example: year 1970, day 2, 00:00:01 with fraction 5000 gives 86401 s, then 86401500000 µs.
  const int64_t seconds = (DaysBeforeYear(year) + day - 1) * kSecondsPerDay + p[4] * kSecondsPerHour +
                          p[5] * kSecondsPerMinute + p[6];
  return seconds * kMicrosecondsPerSecond + int64_t{Read16(p + 8, order)} * kMicrosecondsPerFractionUnit;
}

}  // namespace

ByteOrder HeaderByteOrder(const uint8_t* record) {
  if (!PlausibleYearAndDay(record, ByteOrder::kBigEndian) && PlausibleYearAndDay(record, ByteOrder::kLittleEndian))
    return ByteOrder::kLittleEndian;
  return ByteOrder::kBigEndian;
}

RecordHeader ReadRecordHeader(const uint8_t* record, size_t available) {
  RecordHeader h;
  // A buffer shorter than the fixed header returns every default, with nothing read.
  if (available < kRecordFixedHeaderSize) return h;
  const ByteOrder order = HeaderByteOrder(record);
  h.header_order = order;
  h.data_order = order;
  h.sample_count = Read16(record + kHeaderSampleCountOffset, order);
  h.rate_factor = static_cast<int16_t>(Read16(record + kHeaderRateFactorOffset, order));
  h.rate_multiplier = static_cast<int16_t>(Read16(record + kHeaderRateMultiplierOffset, order));
  h.data_offset = Read16(record + kHeaderDataOffsetOffset, order);
  h.start_us = BtimeMicroseconds(record, order);
  // The correction is added only while bit 0x02 is clear; a correction of -25 moves the start 2500
  // µs earlier.
  if ((record[kHeaderActivityFlagsOffset] & kTimeCorrectionApplied) == 0) {
    const auto correction = static_cast<int32_t>(Read32(record + kHeaderTimeCorrectionOffset, order));
    h.start_us += int64_t{correction} * kMicrosecondsPerFractionUnit;
  }

  // Each blockette must begin past the one before, so the walk ends.
  size_t next = Read16(record + kHeaderBlocketteOffset, order);
  // Starting just below the fixed header's end makes the first blockette lie at or past byte 48.
  // Because offsets must strictly increase, a next offset of 0, or one pointing back, ends the
  // walk.
  size_t previous = kRecordFixedHeaderSize - 1;
  // Four bytes must be readable for the type and next-offset fields before either is read.
  while (next > previous && next + kBlocketteNextOffset + 2 <= available) {
    const uint8_t* blockette = record + next;
    const uint16_t type = Read16(blockette, order);
    if (type == kBlockette1000 && next + kBlockette1000Size <= available) {
      h.has_blockette_1000 = true;
      h.encoding = blockette[kBlockette1000Encoding];
      // Word order 0 means little-endian and any other value big-endian. A later blockette 1000
      // overwrites an earlier one's fields.
      h.data_order = blockette[kBlockette1000WordOrder] == kLittleEndianWords ? ByteOrder::kLittleEndian
                                                                               : ByteOrder::kBigEndian;
      const int exponent = blockette[kBlockette1000LengthExponent];
      // An exponent of 31 or more would overflow the int shift, so the default length stays;
      // exponent 9 gives 512.
      if (exponent < 31) h.record_length = 1 << exponent;
    } else if (type == kBlockette1001 && next + kBlockette1001Size <= available) {
      // Each blockette 1001 adds its own signed microseconds, so two of them add twice.
      h.start_us += static_cast<int8_t>(blockette[kBlockette1001Microseconds]);
    }
    previous = next;
    next = Read16(blockette + kBlocketteNextOffset, order);
  }
  return h;
}

double SampleRate(int16_t factor, int16_t multiplier) {
  if (factor == 0 || multiplier == 0) return 0.0;
  // Example: factor -10 with multiplier 1 gives 0.1; factor 20 with multiplier -2 gives 10.
  const double f = factor > 0 ? factor : -1.0 / factor;
  const double m = multiplier > 0 ? multiplier : -1.0 / multiplier;
  return f * m;
}
