// Layout of the received miniSEED units. miniSEED 2: a SeedLink packet is
// an 8-byte SeedLink header followed by one record of the length its
// blockette 1000 declares (512 bytes without one); a LISS unit is the bare
// 512-byte record. Its header is big-endian unless its start year says
// otherwise, as libmseed decides. miniSEED 3 (a record that begins "MS" and
// the version byte 3): a 40-byte little-endian fixed header, the FDSN
// source identifier, extra headers and the data, as long as those parts
// together, with a CRC-32C over the whole. Offsets below count from the
// start of the record.
//
// ReadMiniSeedHeader and DecodeMiniSeedRecord below turn a record of either
// version into a header and a DataBlock; UnitDecoder::ParseMiniSeedRecord
// (app/unit_decoder.h) puts them around the selection of the
// configured station, network, channels and location codes. The received
// buffer is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/record_limits.h"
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
// The fixed header of a miniSEED 3 record, all fields little-endian.
constexpr uint8_t kMiniSeed3Version = 3;
constexpr size_t kMiniSeed3VersionOffset = 2;    // 8 bits, after "MS"
constexpr size_t kMs3NanosecondOffset = 4;       // unsigned 32
constexpr size_t kMs3YearOffset = 8;             // unsigned 16
constexpr size_t kMs3DayOfYearOffset = 10;       // unsigned 16
constexpr size_t kMs3HourOffset = 12;            // 8 bits
constexpr size_t kMs3MinuteOffset = 13;          // 8 bits
constexpr size_t kMs3SecondOffset = 14;          // 8 bits
constexpr size_t kMs3EncodingOffset = 15;        // 8 bits
constexpr size_t kMs3RateOffset = 16;            // float64: > 0 samples per second, < 0 seconds per sample
constexpr size_t kMs3SampleCountOffset = 24;     // unsigned 32
constexpr size_t kMs3CrcOffset = 28;             // unsigned 32, CRC-32C of the record with this field zero
constexpr size_t kMs3IdentifierLengthOffset = 33;  // 8 bits
constexpr size_t kMs3ExtraLengthOffset = 34;     // unsigned 16
constexpr size_t kMs3DataLengthOffset = 36;      // unsigned 32
constexpr size_t kMiniSeed3FixedHeaderSize = 40;  // the source identifier follows
// Only the prefix that identifies the record's version needs to be there.
constexpr size_t kMiniSeedVersionPrefixSize = 3;

// Data encodings (blockette 1000's in version 2, the fixed header's in 3)
// that are decoded.
constexpr uint8_t kInt16Encoding = 1;
constexpr uint8_t kInt32Encoding = 3;
constexpr uint8_t kFloat32Encoding = 4;
constexpr uint8_t kFloat64Encoding = 5;
constexpr uint8_t kSteim1Encoding = 10;
constexpr uint8_t kSteim2Encoding = 11;

// Why ReadMiniSeedHeader refused a record.
enum class RecordProblem {
  kNone,
  kTooShort,        // fewer bytes than the fixed header
  kNoSamples,       // 0 samples
  kNoRate,          // sample rate factor or multiplier 0
  kNoSampleRate,    // miniSEED 3: a rate or period of 0 or not a number
  kTimeOutOfRange,  // a start time field outside its range (StartFieldsInRange)
  kRateOutOfRange,  // a sample rate outside kMinSampleRate..kMaxSampleRate
  kTooManySamples,  // more samples than a block holds
  kTooLong,         // miniSEED 3: longer than the longest record a server sends
  kCut,             // fewer bytes received than the record's length
  kDataOutside,     // not one whole frame, or not every sample, between the beginning of data and the record's end
  kUnknownEncoding,  // an encoding that is not decoded
  kBadCrc,          // miniSEED 3: the CRC does not match the record
  kNoSeedCodes,     // miniSEED 3: the source identifier has no SEED form
};

// A SEED channel code held by value: a miniSEED 3 record spells it as
// three separate parts of its source identifier.
struct ChannelCode {
  char text[4] = {};
  uint8_t size = 0;
  operator std::string_view() const { return std::string_view(text, size); }
  friend bool operator==(const ChannelCode& code, std::string_view other) {
    return std::string_view(code) == other;
  }
};

// The fields of a record's header that the logger uses, in host order.
// The codes point into the record and end at their first blank or NUL.
struct MiniSeedHeader {
  // 2 or 3.
  uint8_t format_version = 2;
  std::string_view station;
  std::string_view location;
  ChannelCode channel;
  std::string_view network;
  // miniSEED 3: the source identifier as the record gives it.
  std::string_view source_identifier;
  ByteOrder header_order = ByteOrder::kBigEndian;
  // Byte order of the data: in version 2 blockette 1000's, else the
  // header's; in version 3 Steim frames are big-endian and other data
  // little-endian.
  ByteOrder data_order = ByteOrder::kBigEndian;
  // Version 2: blockette 1000's, else kMiniSeedRecordSize. Version 3: the
  // sum of its parts.
  size_t record_length = kMiniSeedRecordSize;
  bool has_data_only_blockette = false;
  // Version 2 without blockette 1000: Steim-2.
  uint8_t encoding = kSteim2Encoding;
  uint32_t sample_count = 0;
  // Version 2 only.
  int16_t rate_factor = 0;
  int16_t rate_multiplier = 0;
  // Samples per second, and seconds per sample as the header gives it
  // (version 3 may give the period itself).
  double sample_rate = 0.0;
  double sample_interval = 0.0;
  uint32_t data_offset = 0;
  // Bytes from the beginning of data to the end of the data section.
  uint32_t data_length = 0;
  // Steim encodings: whole frames in the data section.
  int32_t frame_count = 0;
  // The calendar fields of the first sample's time, as the header gives
  // them (before any correction); for range checks.
  RecordStartFields start;
  // First sample, microseconds since the epoch. Version 2 as libmseed gives
  // it: the BTIME, a time correction not yet applied, blockette 1001's
  // microseconds. Version 3: its nanoseconds rounded to the nearest
  // microsecond (a correction is already in its time).
  int64_t start_us = 0;
  RecordProblem problem = RecordProblem::kNone;
};

// Whether the `available` bytes at `record` begin a miniSEED 3 record.
bool IsMiniSeed3(const uint8_t* record, size_t available);

// The header's byte order: big-endian unless the start year and day read
// that way are implausible (year 1900 to 2100, day 1 to 366) and read the
// other way are plausible, as libmseed decides.
ByteOrder HeaderByteOrder(const uint8_t* record);

// The record's length: for version 2 as its blockette 1000 declares it, or
// kMiniSeedRecordSize without one; `available` (at least
// kMiniSeedFixedHeaderSize) bytes at `record` may be read, and blockettes
// past them are not found. For version 3 the sum of its parts (at least
// kMiniSeed3FixedHeaderSize bytes available), which may exceed
// kLongestRecordLength.
size_t DeclaredRecordLength(const uint8_t* record, size_t available);

// Samples per second from the rate factor and multiplier, the standard
// rule: a positive value multiplies, a negative one divides by its
// magnitude. 0 when either is 0.
double SampleRate(int16_t factor, int16_t multiplier);

// Reads the header of the record (either version) of `length` bytes
// received at `record`. False, with `header.problem` saying why, for a
// record that cannot be decoded (see RecordProblem); the codes are read
// whenever the fixed header is there (for kNoSeedCodes, the station,
// network and location as far as the identifier has them). A beginning of
// data inside the fixed header is not refused; the bytes there are decoded
// as data like any others.
bool ReadMiniSeedHeader(const uint8_t* record, size_t length, MiniSeedHeader& header);

enum class DecodeResult {
  kDecoded,     // every sample the header claims
  kShortened,   // Steim: the frames hold fewer, and their last is the
                // record's last sample (Xn): the header's count is wrong,
                // the samples sound
  kOutOfRange,  // every sample, but float64 values beyond the float range
                // were stored as the largest float of their sign
  kRefused,     // Steim: the frames hold fewer, and they do not end on Xn
  kContradictsXn,  // Steim: the frames hold every sample, but the last is
                   // not Xn: X0 or a difference is damaged
};

// Fills `block` from `record`, whose header ReadMiniSeedHeader accepted
// as `header`: codes, sample count and interval, start time and samples.
// Never invents samples: the count is what the data hold. Steim samples are
// compared with Xn as floats, as they are archived. On kRefused and
// kContradictsXn the block is left as it was.
DecodeResult DecodeMiniSeedRecord(const uint8_t* record, const MiniSeedHeader& header, DataBlock& block);
