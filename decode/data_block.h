// One decoded record or packet, whatever server kind delivered it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Most samples a block holds: as many as the Steim-2 frames of the longest
// record a server sends (4096 bytes: 63 frames of 15 data words of seven
// differences each) can carry.
constexpr int kMaxBlockSamples = 63 * 15 * 7;
// Room for 16-bit xfer samples widened to 32 bits.
constexpr int kIntStorageSamples = 4100;
// Width of the zero-terminated code fields.
constexpr int kCodeFieldSize = 8;

class DataBlock {
 public:
  virtual ~DataBlock() = default;

  char station[kCodeFieldSize] = {};
  char channel[kCodeFieldSize] = {};
  double sample_interval = 0.0;
  double start_time = 0.0;
  int32_t sample_count = 0;
  // The samples of a block decoded from integers (xfer packets); nullptr
  // when float_samples holds them (miniSEED records).
  const int32_t* int_samples = nullptr;
  int32_t int_storage[kIntStorageSamples] = {};
  float float_samples[kMaxBlockSamples] = {};
  std::string location;
};

// True when a stream configured with location `configured` takes a block
// whose location code is `block_location`: "??" stands for the blank code,
// otherwise the codes are equal ignoring the case of ASCII letters.
bool MatchesLocation(std::string_view configured, std::string_view block_location);

// Equality of codes ignoring the case of ASCII letters only.
bool EqualCodes(std::string_view a, std::string_view b);
