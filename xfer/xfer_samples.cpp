/*
 * Turns the samples of a decoded type 1 packet into native integers, then into a DataBlock.
 * PrepareSamples finds the packet's channel in the station table and checks sample size,
 * compression and count. Plain big-endian samples are byte-reversed in place, and difference-coded
 * ones are expanded into the shared g_scratch and copied back over the packet's data.
 * ConvertXferPacket then takes codes and interval from the table, and either points the block at
 * those samples or widens them into the block's own storage. g_scratch is one process-wide area,
 * so PrepareSamples calls must not overlap.
 */
#include "xfer/xfer_samples.h"

#include <bit>
#include <cstring>

#include "decode/byte_order.h"
#include "xfer/xfer_codes.h"

// Plain samples are only byte-reversed when they are big-endian, and 32-bit
// samples are handed on in place: both need a little-endian machine.
static_assert(std::endian::native == std::endian::little, "xfer samples assume a little-endian host");

namespace {

constexpr int kWideSampleSize = 4;
constexpr int kNarrowSampleSize = 2;

// Longest compressed numbers: 6 + 4 x 7 bits cover a 32-bit sample, 6 + 2 x 7
// a 16-bit one.
constexpr int kMaxWideNumberBytes = 5;
constexpr int kMaxNarrowNumberBytes = 3;

// Layout of a compressed number.
constexpr uint32_t kSignBit = 0x01;
constexpr uint32_t kFirstMagnitudeMask = 0x3F;  // bits 1 to 6, shifted down
constexpr int kFirstMagnitudeBits = 6;
constexpr uint32_t kNextMagnitudeMask = 0x7F;
constexpr int kNextMagnitudeBits = 7;
constexpr uint32_t kMoreFollowsBit = 0x80;

// The scratch area compressed samples expand into: the compressed input sits
// at the start of the packet's data area, so it cannot expand in place.
union ExpansionScratch {
  // Sized from kXferScratchSize, which equals the 4096-byte data area, so any count that
  // FitsDataArea accepts expands within it.
  int32_t wide[kXferScratchSize / kWideSampleSize];
  int16_t narrow[kXferScratchSize / kNarrowSampleSize];
};
ExpansionScratch g_scratch;

// Sums run in 32 bits; the low 16 bits of the sum are the 16-bit running sum,
// so one loop serves both widths.
template <typename Sample, int kMaxNumberBytes>
int Expand(Sample* output, const uint8_t* input, int input_length, int count, int32_t* code) {
  const uint8_t* in = input;
  // A negative input_length counts as no input, so unless count is 0 the first number fails with
  // kXferErrorSamplesPastData.
  const uint8_t* const end = input + (input_length > 0 ? input_length : 0);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    // A number may run to number_end: the end of the input, or the longest
    // number when the input holds that many bytes more.
    const bool room = end - in >= kMaxNumberBytes;
    // The two errors separate running off the input from a number longer than its sample. With 5
    // or more bytes left, a 32-bit number still flagging more after its fifth byte is too long;
    // with fewer left, reaching the end means the samples run past the data.
    const uint8_t* const number_end = room ? in + kMaxNumberBytes : end;
    const int32_t error = room ? kXferErrorNumberTooLong : kXferErrorSamplesPastData;
    if (in == number_end) return XferFail(code, error);
    uint32_t byte = *in++;
    const bool negative = (byte & kSignBit) != 0;
    // Example: 0x0A has sign bit 0 and magnitude 5, so it adds +5; 0x03 has sign 1 and magnitude
    // 1, so it adds -1.
    uint32_t magnitude = (byte >> 1) & kFirstMagnitudeMask;
    int shift = kFirstMagnitudeBits;
    while ((byte & kMoreFollowsBit) != 0) {
      if (in == number_end) return XferFail(code, error);
      byte = *in++;
      magnitude |= (byte & kNextMagnitudeMask) << shift;
      shift += kNextMagnitudeBits;
    }
    // Unsigned negation keeps the wrap-around defined, and the cast keeps only the low bits, so
    // for int16_t a sum of 32767 + 1 is stored as -32768.
    sum += negative ? 0u - magnitude : magnitude;
    output[i] = static_cast<Sample>(sum);
  }
  return static_cast<int>(in - input);
}

// Any sample_size other than 4 is reversed as 2-byte samples; memcpy avoids unaligned loads.
void ReverseSampleBytes(uint8_t* data, int count, int sample_size) {
  if (sample_size == kWideSampleSize) {
    for (int i = 0; i < count; ++i) {
      uint32_t value;
      std::memcpy(&value, data + i * kWideSampleSize, kWideSampleSize);
      value = SwapBytes32(value);
      std::memcpy(data + i * kWideSampleSize, &value, kWideSampleSize);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      uint16_t value;
      std::memcpy(&value, data + i * kNarrowSampleSize, kNarrowSampleSize);
      value = SwapBytes16(value);
      std::memcpy(data + i * kNarrowSampleSize, &value, kNarrowSampleSize);
    }
  }
}

bool ValidSampleSize(int sample_size) {
  return sample_size == kWideSampleSize || sample_size == kNarrowSampleSize;
}

// The product is taken in 64 bits so a huge sample_count cannot wrap: 0x40000001 samples of 4
// bytes make 0x100000004, which is refused rather than read as 4.
bool FitsDataArea(uint32_t sample_count, int sample_size) {
  return static_cast<uint64_t>(sample_count) * static_cast<uint64_t>(sample_size) <= kXferPacketDataSize;
}

void CopyCode(const char (&name)[kXferNameSize], char (&code)[kCodeFieldSize]) {
  // A name that fills all 8 bytes keeps its first 7 characters.
  static_assert(kCodeFieldSize <= kXferNameSize);
  std::memcpy(code, name, kCodeFieldSize - 1);
  code[kCodeFieldSize - 1] = '\0';
}

}  // namespace

int ExpandDifferences(int32_t* output, const uint8_t* input, int input_length, int count, int32_t* code) {
  return Expand<int32_t, kMaxWideNumberBytes>(output, input, input_length, count, code);
}

int ExpandDifferences(int16_t* output, const uint8_t* input, int input_length, int count, int32_t* code) {
  return Expand<int16_t, kMaxNarrowNumberBytes>(output, input, input_length, count, code);
}

bool LocateXferChannel(const XferStationTable& table, const XferPacket& packet,
                       const XferStation** station, const XferChannel** channel) {
  // Each index is checked against both the count the table claims and the array bound, so neither
  // a large count nor a large index reaches past the arrays.
  if (packet.station_index >= table.station_count || packet.station_index >= kXferMaxStations)
    return false;
  const XferStation& found_station = table.stations[packet.station_index];
  if (packet.channel_index >= found_station.channel_count || packet.channel_index >= kXferMaxChannels)
    return false;
  *station = &found_station;
  *channel = &found_station.channels[packet.channel_index];
  return true;
}

int PrepareSamples(const XferStationTable& table, XferPacket& packet, int32_t* code) {
  if (packet.type != kXferPacketSamples) return 0;
  const XferStation* station = nullptr;
  const XferChannel* channel = nullptr;
  if (!LocateXferChannel(table, packet, &station, &channel)) return XferFail(code, kXferErrorIndexOutsideTable);
  const int sample_size = channel->sample_size;
  if (!ValidSampleSize(sample_size)) return XferFail(code, kXferErrorBadSamples);
  if (packet.compression != kXferCompressionNone && packet.compression != kXferCompressionDifferences)
    return XferFail(code, kXferErrorBadSamples);
  if (!FitsDataArea(packet.sample_count, sample_size)) return XferFail(code, kXferErrorSamplesTooMany);

  const int count = static_cast<int>(packet.sample_count);
  const int bytes = count * sample_size;
  if (packet.compression == kXferCompressionNone) {
    if (bytes > packet.data_length) return XferFail(code, kXferErrorSamplesPastData);
    // Any byte_order other than the little-endian signature is treated as big-endian.
    if (channel->byte_order != kXferLittleEndianSignature) ReverseSampleBytes(packet.data, count, sample_size);
  } else {
    // Expansion reads packet.data, bounded by data_length, and writes into g_scratch; count x
    // sample_size bytes are then copied back, overwriting the compressed input.
    const int used = sample_size == kWideSampleSize
                         ? ExpandDifferences(g_scratch.wide, packet.data, packet.data_length, count, code)
                         : ExpandDifferences(g_scratch.narrow, packet.data, packet.data_length, count, code);
    if (used < 0) return -1;
    std::memcpy(packet.data, &g_scratch, static_cast<size_t>(bytes));
  }
  // With the packet marked uncompressed and given its exact byte count, later readers can take
  // data as plain native samples.
  packet.compression = kXferCompressionNone;
  packet.data_length = bytes;
  return 0;
}

bool ConvertXferPacket(const XferStationTable& table, const XferPacket& packet, DataBlock& block) {
  // These checks repeat those of PrepareSamples and all come before the first write, so a refused
  // packet leaves block untouched.
  if (packet.type != kXferPacketSamples) return false;
  const XferStation* station = nullptr;
  const XferChannel* channel = nullptr;
  if (!LocateXferChannel(table, packet, &station, &channel)) return false;
  const int sample_size = channel->sample_size;
  if (!ValidSampleSize(sample_size) || !FitsDataArea(packet.sample_count, sample_size)) return false;

  CopyCode(station->name, block.station);
  CopyCode(channel->name, block.channel);
  block.location.clear();
  block.sample_interval = channel->sample_interval;
  block.start_time = packet.start_time;
  block.sample_count = static_cast<int32_t>(packet.sample_count);
  // alignas(4) on the packet's data area keeps this pointer aligned for int32_t.
  if (sample_size == kWideSampleSize) {
    block.int_samples = reinterpret_cast<const int32_t*>(packet.data);
  } else {
    for (int i = 0; i < block.sample_count; ++i) {
      int16_t value;
      std::memcpy(&value, packet.data + i * kNarrowSampleSize, kNarrowSampleSize);
      block.int_storage[i] = value;
    }
    block.int_samples = block.int_storage;
  }
  return true;
}
