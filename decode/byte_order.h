// Byte order of wire fields: swaps and big-endian reads from unaligned
// bytes, for the miniSEED header, the Steim-2 frames and the xfer messages.
#pragma once

#include <cstdint>

constexpr uint32_t SwapBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Big-endian reads from wire bytes.
inline uint16_t ReadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The byte order a record declares for its header or its data words.
enum class ByteOrder { kBigEndian, kLittleEndian };

// Reads from wire bytes in `order`.
inline uint16_t Read16(const uint8_t* p, ByteOrder order) {
  const uint16_t big = ReadBigEndian16(p);
  return order == ByteOrder::kBigEndian ? big : SwapBytes16(big);
}
inline uint32_t Read32(const uint8_t* p, ByteOrder order) {
  const uint32_t big = ReadBigEndian32(p);
  return order == ByteOrder::kBigEndian ? big : SwapBytes32(big);
}
