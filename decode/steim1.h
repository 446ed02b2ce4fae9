// Steim-1 decompression of the data section of a miniSEED record into
// 32-bit floating-point samples.
#pragma once

#include <cstdint>

#include "decode/byte_order.h"

// Decodes the `frame_count` frames (64 bytes each, as Steim-2's) at
// `frames` into at most `sample_count` floats at `output` and answers how
// many samples the frames carried up to that count, under the rules of
// DecodeSteim2 (decode/steim2.h): X0 first, the record's first difference
// cancelled wherever it lies, nothing invented, sums exact, the same limits
// on the counts. A word's code says what it holds: 1 four 8-bit
// differences (bytes in wire order), 2 two 16-bit differences (each in
// `order`, first the one at the word's lower address), 3 one 32-bit
// difference, 0 none. Steim2LastSample reads a Steim-1 record's Xn too.
int32_t DecodeSteim1(const uint8_t* frames, int32_t frame_count, ByteOrder order, int32_t sample_count,
                     float* output);
