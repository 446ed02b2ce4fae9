// The bounds a record's timing must keep for the program to archive it,
// shared by every decoder and by the archive tools, which read rows back
// with the same bounds: a value outside them is a damaged or hostile
// header, never data.
#pragma once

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

// False for NaN and the infinities too.
inline bool SampleRateInRange(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
inline bool TimeInRange(double t) { return t >= kEarliestTime && t < kEndOfLatestYear; }
