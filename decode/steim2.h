// Steim-2 decompression of the data section of a miniSEED record into
// 32-bit floating-point samples.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/byte_order.h"

// Bytes in one frame.
constexpr int kSteim2FrameSize = 64;
// Most frames a record holds: a 4096-byte record whose data begin right
// after the 48-byte fixed header and a 16-byte blockette.
constexpr int kSteim2MaxFrameCount = 4096 / kSteim2FrameSize - 1;
// Frames of a 512-byte record whose data begin at byte 64.
constexpr int kSteim2FrameCount = 7;
// Bytes of those frames.
constexpr int kSteim2DataSize = kSteim2FrameCount * kSteim2FrameSize;
// 32-bit words in one frame: the control word and fifteen data words.
constexpr int kSteim2WordsPerFrame = 16;
// Most differences one data word carries (seven of 4 bits).
constexpr int kSteim2MostDifferencesPerWord = 7;
// Most differences the frames of one record can carry.
constexpr int kSteim2MaxDifferences =
    kSteim2MaxFrameCount * (kSteim2WordsPerFrame - 1) * kSteim2MostDifferencesPerWord;


// Decodes the `frame_count` frames at `frames` (words in `order`, read as
// they are; the bytes are not modified) into at most `sample_count` floats
// at `output`, and answers how many samples the frames carried up to that
// count. Nothing is written past them: samples are never invented.
//
// The first sample is X0, the integration constant in word 1 of frame 0;
// every later sample is the previous one plus its difference. The first
// difference of the record refers to the previous record and is cancelled,
// wherever it lies: normally in word 3 of frame 0, but when that word
// carries none (code 0 or a passed-over sub-code) it is the first one found
// later. Should words 1 and 2 of frame 0 (X0 and Xn, code 0 in any sound
// record) carry another code, their differences are taken like any others,
// counted from X0, and the first difference after them is the cancelled
// one.
//
// Differences beyond `sample_count` are dropped. Sums are exact (64-bit); a
// value beyond 2^24 in magnitude is rounded to the nearest float.
//
// The caller guarantees frame_count * kSteim2FrameSize readable bytes at
// `frames` and room for `sample_count` floats at `output`. A count below 0
// is taken as 0 and one above kMaxBlockSamples (data_block.h) as
// kMaxBlockSamples; a frame count outside 0..kSteim2MaxFrameCount as the
// nearest of them. Allocates nothing.
int32_t DecodeSteim2(const uint8_t* frames, int32_t frame_count, ByteOrder order,
                     int32_t sample_count, float* output);

// The value of the last sample as the encoder recorded it (Xn, word 2 of
// frame 0): a sound record's last decoded sample equals it.
int32_t Steim2LastSample(const uint8_t* frames, ByteOrder order);

// One build of the decoder, for one kind of vector unit. DecodeSteim2 runs
// the first of RunnableSteim2Builds; tests check every one of them.
using Steim2Decoder = int32_t (*)(const uint8_t* frames, int32_t frame_count, ByteOrder order,
                                  int32_t sample_count, float* output);
struct Steim2Build {
  const char* name;
  Steim2Decoder decode;
};
// The builds this processor can run, fastest first; the last one, portable,
// runs everywhere.
std::vector<Steim2Build> RunnableSteim2Builds();
