// Layout of the received miniSEED units: a SeedLink packet is an 8-byte
// SeedLink header followed by one 512-byte record; a LISS unit is the bare
// record. Offsets below count from the start of the record; multi-byte
// fields are big-endian on the wire.
//
// AcquisitionConfig::ParseMiniSeedRecord (app/acquisition_config.h) turns
// such a unit into a DataBlock. It rejects, without touching the block:
//   - a unit too short for a fixed header after its SeedLink header;
//   - a record of 0 samples or of a sample rate factor of 0 or below;
//   - a record claiming more than kMaxBlockSamples samples;
//   - a record whose kSteim2DataSize bytes of frames, from its beginning of
//     data, would run past the end of the record or of the unit received;
//   - a record of another station, or of a channel and location code that
//     no configured stream buffer takes.
// A beginning of data inside the fixed header is not rejected; the bytes
// there are decoded as frames like any others. The received buffer is
// only read.
#pragma once

#include <cstddef>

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
