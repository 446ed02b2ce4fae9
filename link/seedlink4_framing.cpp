/*
 * Reads the SeedLink 4 packet header at the front of a byte buffer and sorts the bytes into a
 * whole header, a header still arriving, or no packet. CarriesRecord then tells whether that
 * header's payload is a miniSEED data record.
 */
#include "link/seedlink4_framing.h"

#include "decode/byte_order.h"

namespace {

constexpr char kSignature[] = "SE";
constexpr size_t kFormatOffset = 2;
constexpr size_t kSubformatOffset = 3;
constexpr size_t kLengthOffset = 4;
constexpr size_t kSequenceOffset = 8;
constexpr size_t kStationIdLengthOffset = 16;

}  // namespace

SeedLink4Framing ReadSeedLink4Head(const uint8_t* bytes, size_t available, SeedLink4Head& head) {
  // The signature is checked byte by byte, so a lone "S" waits for more, while "SL…" or "END" is
  // rejected at once.
  for (size_t i = 0; i < 2; ++i) {
    if (i >= available) return SeedLink4Framing::kNeedMore;
    if (bytes[i] != static_cast<uint8_t>(kSignature[i])) return SeedLink4Framing::kNotPacket;
  }
  if (available < kSeedLink4FixedHeaderSize) return SeedLink4Framing::kNeedMore;
  // The identifier length is the last fixed byte, so the header is whole only once that many
  // identifier bytes have arrived too.
  const size_t id_length = bytes[kStationIdLengthOffset];
  if (available < kSeedLink4FixedHeaderSize + id_length) return SeedLink4Framing::kNeedMore;
  head.format = static_cast<char>(bytes[kFormatOffset]);
  head.subformat = static_cast<char>(bytes[kSubformatOffset]);
  head.payload_length = Read32(bytes + kLengthOffset, ByteOrder::kLittleEndian);
  // Two little-endian halves, the high one at offset 12.
  head.sequence = (uint64_t{Read32(bytes + kSequenceOffset + 4, ByteOrder::kLittleEndian)} << 32) |
                  Read32(bytes + kSequenceOffset, ByteOrder::kLittleEndian);
  // The view points into `bytes`, so it is valid only while that buffer is unchanged.
  head.station_id =
      std::string_view(reinterpret_cast<const char*>(bytes + kSeedLink4FixedHeaderSize), id_length);
  head.header_length = kSeedLink4FixedHeaderSize + id_length;
  return SeedLink4Framing::kPacket;
}

bool CarriesRecord(const SeedLink4Head& head) {
  return (head.format == kSeedLink4MiniSeed2 || head.format == kSeedLink4MiniSeed3) &&
         head.subformat == kSeedLink4Data;
}
