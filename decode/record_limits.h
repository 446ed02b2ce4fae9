// The bounds a record's timing must keep for the program to archive it,
// shared by every decoder and by the archive tools, which read rows back
// with the same bounds: a value outside them is a damaged or hostile
// header, never data.
#pragma once

#include <cstdint>

// Sample rates, in samples per second: from one sample a day (and a bit)
// to 100 kHz.
constexpr double kMinSampleRate = 1e-5;
constexpr double kMaxSampleRate = 1e5;

// Years a record or row may begin in.
constexpr int kEarliestYear = 1900;
constexpr int kLatestYear = 2500;
// The same bounds in epoch seconds: 1900-01-01T00:00:00Z, and the end of
// kLatestYear (2501-01-01T00:00:00Z, excluded).
constexpr double kEarliestTime = -2208988800.0;
constexpr double kEndOfLatestYear = 16756761600.0;

// A record's first sample may lie at most this far after the run's clock:
// a station's clock may run ahead a little. A record stamped hours ahead
// would move its stream's received end there, and a new opening would ask
// from that time on, skipping every current record.
constexpr double kLatestAheadOfClock = 600.0;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The calendar fields of a record's start time as its header holds them.
struct RecordStartFields {
  int year = 0;
  int day_of_year = 0;  // 1 = 1 January
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 in a leap second
  // The part of the second, in nanoseconds: miniSEED 2's fraction (units
  // of 0.0001 s) times 100000, miniSEED 3's field as it is.
  int64_t nanosecond = 0;
};

// True when each field is in its range: year kEarliestYear..kLatestYear,
// day 1..366, hour 0..23, minute 0..59, second 0..60, the part of the
// second under a second (a larger one would move the record by whole
// seconds).
inline bool StartFieldsInRange(const RecordStartFields& t) {
  return t.year >= kEarliestYear && t.year <= kLatestYear && t.day_of_year >= 1 && t.day_of_year <= 366 &&
         t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60 &&
         t.nanosecond >= 0 && t.nanosecond < kNanosecondsPerSecond;
}

// True when a record beginning at `start` (epoch seconds) begins more than
// kLatestAheadOfClock after `now`, or at no time at all.
inline bool StartsTooLate(double start, double now) { return !(start <= now + kLatestAheadOfClock); }

// False for NaN and the infinities too.
inline bool SampleRateInRange(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
inline bool TimeInRange(double t) { return t >= kEarliestTime && t < kEndOfLatestYear; }

// Why a decoded block's timing cannot be archived, whatever the server kind.
enum class BlockTiming {
  kSound,
  kTimeOutOfRange,  // the first sample outside the years kEarliestYear..kLatestYear
  kAheadOfClock,    // the first sample more than kLatestAheadOfClock after `now`
  kRateOutOfRange,  // 1 / sample interval outside kMinSampleRate..kMaxSampleRate
};
inline BlockTiming CheckBlockTiming(double start_time, double sample_interval, double now) {
  if (!TimeInRange(start_time)) return BlockTiming::kTimeOutOfRange;
  if (StartsTooLate(start_time, now)) return BlockTiming::kAheadOfClock;
  if (!SampleRateInRange(1.0 / sample_interval)) return BlockTiming::kRateOutOfRange;
  return BlockTiming::kSound;
}
