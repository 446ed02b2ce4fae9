// CRC-32C (Castagnoli), the checksum of a miniSEED 3 record.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the CRC `crc` (0 to start) over `size` bytes at `bytes`, so a
// record can be checked in pieces (its stored CRC counted as zeros).
uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t size);
