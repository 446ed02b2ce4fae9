// Layout of the received miniSEED units: a SeedLink packet is an 8-byte
// SeedLink header followed by one 512-byte record; a LISS unit is the bare
// record. Offsets below count from the start of the record; multi-byte
// fields are big-endian on the wire.
//
// ReadMiniSeedHeader and DecodeMiniSeedRecord below turn a record into a
// header and a DataBlock; AcquisitionConfig::ParseMiniSeedRecord
// (app/acquisition_config.h) puts them around the selection of the
// configured station, channels and location codes. The received buffer is
// only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class DataBlock;

// SeedLink header in front of each record of a "seed" server.
constexpr size_t kSeedLinkHeaderSize = 8;
// One miniSEED record as the servers send it.
constexpr size_t kMiniSeedRecordSize = 512;
// Fixed section of the data header.
constexpr size_t kMiniSeedFixedHeaderSize = 48;

// Field offsets and widths in the fixed header.
constexpr size_t kStationOffset = 8;
constexpr size_t kStationWidth = 5;
constexpr size_t kLocationOffset = 13;
constexpr size_t kLocationWidth = 2;
constexpr size_t kChannelOffset = 15;
constexpr size_t kChannelWidth = 3;
// The record start time (BTIME) sits at kBtimeOffset (time_conv.h).
constexpr size_t kSampleCountOffset = 30;  // unsigned 16
constexpr size_t kRateFactorOffset = 32;   // signed 16
constexpr size_t kDataOffsetOffset = 44;   // unsigned 16: beginning of data

// The fields of a fixed header that the logger uses, in host order. The
// codes point into the record and end at their first blank.
struct MiniSeedHeader {
  std::string_view station;
  std::string_view location;
  std::string_view channel;
  uint16_t sample_count = 0;
  int16_t rate_factor = 0;
  uint16_t data_offset = 0;
};

// Reads the fixed header of the record of `length` bytes at `record` (the
// bytes received, of which the record is at most kMiniSeedRecordSize).
// False, with `header` in an unspecified state, for:
//   - fewer than kMiniSeedFixedHeaderSize bytes;
//   - 0 samples or a sample rate factor of 0 or below;
//   - more than kMaxBlockSamples samples;
//   - kSteim2DataSize bytes of frames, from the beginning of data, that
//     would run past the end of the record or of the bytes received.
// A beginning of data inside the fixed header is not rejected; the bytes
// there are decoded as frames like any others.
bool ReadMiniSeedHeader(const uint8_t* record, size_t length, MiniSeedHeader& header);

// Fills `block` from `record`, whose header ReadMiniSeedHeader accepted
// as `header`: codes, sample count and interval, start time and samples.
void DecodeMiniSeedRecord(const uint8_t* record, const MiniSeedHeader& header, DataBlock& block);
