/*
 * Converts uncompressed miniSEED samples to floats. PlainSampleWidth gives the byte stride of each
 * encoding. DecodePlainSamples steps through the data at that stride, reads each sample in the
 * record's byte order through Read16, Read32 or the local Read64, and converts it according to its
 * encoding.
 */
#include "decode/plain_samples.h"

#include <bit>
#include <cmath>
#include <limits>

#include "decode/miniseed.h"

namespace {

// Builds a 64-bit word from two 32-bit reads. For little-endian bytes 01 00 00 00 00 00 00 00, the
// first read gives 1, the second gives 0, and the result is 1.
uint64_t Read64(const uint8_t* p, ByteOrder order) {
  const uint64_t first = Read32(p, order);
  const uint64_t second = Read32(p + 4, order);
  // The word at the lower address is the high one only in big-endian order.
  return order == ByteOrder::kBigEndian ? (first << 32) | second : (second << 32) | first;
}

}  // namespace

size_t PlainSampleWidth(uint8_t encoding) {
  switch (encoding) {
    case kInt16Encoding: return 2;
    case kInt32Encoding: return 4;
    case kFloat32Encoding: return 4;
    case kFloat64Encoding: return 8;
    // A width of 0 tells the caller the encoding is not a plain one.
    default: return 0;
  }
}

int32_t DecodePlainSamples(uint8_t encoding, const uint8_t* data, ByteOrder order, int32_t count, float* output) {
  constexpr double kLargestFloat = std::numeric_limits<float>::max();
  int32_t out_of_range = 0;
  for (int32_t i = 0; i < count; ++i) {
    switch (encoding) {
      case kInt16Encoding:
        output[i] = static_cast<int16_t>(Read16(data + 2 * i, order));
        break;
      case kInt32Encoding:
        // Integers beyond 2^24 in magnitude round to the nearest float, so 16777217 becomes
        // 16777216.
        output[i] = static_cast<float>(static_cast<int32_t>(Read32(data + 4 * i, order)));
        break;
      case kFloat32Encoding:
        output[i] = std::bit_cast<float>(Read32(data + 4 * i, order));
        break;
      case kFloat64Encoding: {
        const double value = std::bit_cast<double>(Read64(data + 8 * i, order));
        // Converting a finite double beyond the float range is undefined.
        if (std::isfinite(value) && std::fabs(value) > kLargestFloat) {
          // Example: 1e39 is stored as the largest float and -1e39 as its negative; each adds one
          // to the answer.
          ++out_of_range;
          output[i] = static_cast<float>(std::copysign(kLargestFloat, value));
        } else {
          output[i] = static_cast<float>(value);
        }
        break;
      }
      default:
        // Unknown encodings still write every output slot, as zeros.
        output[i] = 0.0f;
        break;
    }
  }
  return out_of_range;
}
