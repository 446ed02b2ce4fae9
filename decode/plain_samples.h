// Samples stored as plain numbers (not compressed) in a miniSEED record:
// 16- and 32-bit integers, 32- and 64-bit IEEE floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/byte_order.h"

// Bytes per sample of a plain encoding (miniSEED encoding code), 0 for any
// other.
size_t PlainSampleWidth(uint8_t encoding);

// Converts `count` samples of the plain `encoding` at `data` (in `order`,
// unaligned) to floats at `output`. A float64 whose magnitude exceeds the
// largest float becomes the largest float of its sign, and the answer is
// how many did; other values (infinities and NaN too) convert as the
// language does. The caller guarantees count * PlainSampleWidth(encoding)
// readable bytes and room for `count` floats.
int32_t DecodePlainSamples(uint8_t encoding, const uint8_t* data, ByteOrder order, int32_t count, float* output);
