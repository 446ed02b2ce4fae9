// The miniSEED 3 half of ReadMiniSeedHeader (decode/miniseed.h), and what
// both versions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/miniseed.h"

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Microseconds since the epoch of the start fields (Gregorian calendar,
// any year from 1 on; no field is checked), the part of the second rounded
// to the nearest microsecond.
int64_t StampMicroseconds(const RecordStartFields& stamp);

// kTimeOutOfRange or kRateOutOfRange when the header's start fields or
// rate are outside decode/record_limits.h's bounds, else kNone.
RecordProblem TimingProblem(const MiniSeedHeader& header);

// ReadMiniSeedHeader for a record IsMiniSeed3 recognised.
bool ReadMiniSeed3Header(const uint8_t* record, size_t length, MiniSeedHeader& header);

// The parts of an FDSN source identifier "FDSN:NET_STA_LOC_B_S_SS".
struct SourceIdentifierParts {
  std::string_view network;
  std::string_view station;
  std::string_view location;
  std::string_view band;
  std::string_view source;
  std::string_view subsource;
};

// Splits `identifier` into its parts; false when it is not of that form
// (another prefix, or not six parts).
bool SplitSourceIdentifier(std::string_view identifier, SourceIdentifierParts& parts);

// Whether the parts fit SEED codes: network up to 2 characters, station 1
// to 5, location up to 2, band, source and subsource one each.
bool HasSeedForm(const SourceIdentifierParts& parts);
