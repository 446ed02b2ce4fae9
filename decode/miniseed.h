// Layout of the received miniSEED units: a SeedLink packet is an 8-byte
// SeedLink header followed by one record of the length its blockette 1000
// declares (512 bytes without one); a LISS unit is the bare 512-byte
// record. Offsets below count from the start of the record. The header is
// big-endian unless its start year says otherwise, as libmseed decides.
//
// ReadMiniSeedHeader and DecodeMiniSeedRecord below turn a record into a
// header and a DataBlock; AcquisitionConfig::ParseMiniSeedRecord
// (app/acquisition_config.h) puts them around the selection of the
// configured station, network, channels and location codes. The received
// buffer is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/steim2.h"

class DataBlock;

// SeedLink header in front of each record of a "seed" server.
constexpr size_t kSeedLinkHeaderSize = 8;
// The shortest record a server sends, and the length of a record without
// blockette 1000.
constexpr size_t kMiniSeedRecordSize = 512;
// The longest record a server sends.
constexpr size_t kLongestRecordLength = 4096;
// Fixed section of the data header.
constexpr size_t kMiniSeedFixedHeaderSize = 48;

// Field offsets and widths in the fixed header.
constexpr size_t kStationOffset = 8;
constexpr size_t kStationWidth = 5;
constexpr size_t kLocationOffset = 13;
constexpr size_t kLocationWidth = 2;
constexpr size_t kChannelOffset = 15;
constexpr size_t kChannelWidth = 3;
constexpr size_t kNetworkOffset = 18;
constexpr size_t kNetworkWidth = 2;
// The record start time (BTIME) sits at kBtimeOffset (time_conv.h).
constexpr size_t kSampleCountOffset = 30;      // unsigned 16
constexpr size_t kRateFactorOffset = 32;       // signed 16
constexpr size_t kRateMultiplierOffset = 34;   // signed 16
constexpr size_t kActivityFlagsOffset = 36;    // 8 bits
constexpr size_t kTimeCorrectionOffset = 40;   // signed 32, units of 0.0001 s
constexpr size_t kDataOffsetOffset = 44;       // unsigned 16: beginning of data
constexpr size_t kFirstBlocketteOffset = 46;   // unsigned 16, 0: none
// Activity flag: the time correction is already in the start time.
constexpr uint8_t kTimeCorrectionApplied = 0x02;

// Blockettes: type (unsigned 16) and offset of the next (unsigned 16, 0 at
// the end), then their fields, offsets from the blockette's start.
constexpr size_t kBlocketteNextOffset = 2;
constexpr size_t kBlocketteHeaderSize = 4;
constexpr uint16_t kDataOnlyBlockette = 1000;
constexpr size_t kDataOnlyEncoding = 4;        // 8 bits
constexpr size_t kDataOnlyWordOrder = 5;       // 0 little-endian, 1 big-endian
constexpr size_t kDataOnlyLengthExponent = 6;  // record length = 2^exponent
constexpr size_t kDataOnlySize = 8;
constexpr uint16_t kDataExtensionBlockette = 1001;
constexpr size_t kDataExtensionMicroseconds = 5;  // signed 8
constexpr size_t kDataExtensionSize = 8;
// Blockette 1000's encoding of Steim-2 data.
constexpr uint8_t kSteim2Encoding = 11;

// Why ReadMiniSeedHeader refused a record.
enum class RecordProblem {
  kNone,
  kTooShort,        // fewer bytes than the fixed header
  kNoSamples,       // 0 samples
  kNoRate,          // sample rate factor or multiplier 0
  kTimeOutOfRange,  // a start time field outside its range (StartFieldsInRange)
  kRateOutOfRange,  // a sample rate outside kMinSampleRate..kMaxSampleRate
  kTooManySamples,  // more samples than a block holds
  kCut,             // fewer bytes received than the record's length
  kDataOutside,     // not one whole frame between the beginning of data and the record's end
  kNotSteim2,       // blockette 1000 declares another encoding
};

// The fields of a record's header that the logger uses, in host order.
// The codes point into the record and end at their first blank or NUL.
struct MiniSeedHeader {
  std::string_view station;
  std::string_view location;
  std::string_view channel;
  std::string_view network;
  ByteOrder header_order = ByteOrder::kBigEndian;
  // Byte order of the Steim-2 words: blockette 1000's, else the header's.
  ByteOrder data_order = ByteOrder::kBigEndian;
  // Blockette 1000's, else kMiniSeedRecordSize.
  size_t record_length = kMiniSeedRecordSize;
  bool has_data_only_blockette = false;
  uint8_t encoding = 0;
  uint16_t sample_count = 0;
  int16_t rate_factor = 0;
  int16_t rate_multiplier = 0;
  uint16_t data_offset = 0;
  // Whole frames from the beginning of data to the record's end.
  int32_t frame_count = 0;
  // First sample, microseconds since the epoch, as libmseed gives it: the
  // BTIME, a time correction not yet applied, blockette 1001's
  // microseconds.
  int64_t start_us = 0;
  RecordProblem problem = RecordProblem::kNone;
};

// The header's byte order: big-endian unless the start year and day read
// that way are implausible (year 1900 to 2100, day 1 to 366) and read the
// other way are plausible, as libmseed decides.
ByteOrder HeaderByteOrder(const uint8_t* record);

// The record's length as its blockette 1000 declares it, or
// kMiniSeedRecordSize without one; `available` (at least
// kMiniSeedFixedHeaderSize) bytes at `record` may be read, and blockettes
// past them are not found.
size_t DeclaredRecordLength(const uint8_t* record, size_t available);

// Samples per second from the rate factor and multiplier, the standard
// rule: a positive value multiplies, a negative one divides by its
// magnitude. 0 when either is 0.
double SampleRate(int16_t factor, int16_t multiplier);

// Reads the header of the record of `length` bytes received at `record`.
// False, with `header.problem` saying why, for a record that cannot be
// decoded (see RecordProblem); the codes are read whenever the fixed header
// is there. A beginning of data inside the fixed header is not refused; the
// bytes there are decoded as frames like any others.
bool ReadMiniSeedHeader(const uint8_t* record, size_t length, MiniSeedHeader& header);

enum class DecodeResult {
  kDecoded,    // every sample the header claims
  kShortened,  // the frames hold fewer, and their last is the record's last
               // sample (Xn): the header's count is wrong, the samples sound
  kRefused,    // the frames hold fewer, and they do not end on Xn
};

// Fills `block` from `record`, whose header ReadMiniSeedHeader accepted
// as `header`: codes, sample count and interval, start time and samples.
// Never invents samples: the count is what the frames hold. On kRefused the
// block is left as it was.
DecodeResult DecodeMiniSeedRecord(const uint8_t* record, const MiniSeedHeader& header, DataBlock& block);
