// Steim-2 decompression of the data section of a miniSEED record into
// 32-bit floating-point samples.
#pragma once

#include <cstdint>
#include <vector>

// Frames decoded from every record, whatever its header says.
constexpr int kSteim2FrameCount = 7;
// Bytes in one frame.
constexpr int kSteim2FrameSize = 64;
// 32-bit words in one frame: the control word and fifteen data words.
constexpr int kSteim2WordsPerFrame = 16;
// Bytes the decoder reads from its input.
constexpr int kSteim2DataSize = kSteim2FrameCount * kSteim2FrameSize;
// Most differences one data word carries (seven of 4 bits).
constexpr int kSteim2MostDifferencesPerWord = 7;
// Most differences the frames can carry.
constexpr int kSteim2MaxDifferences =
    kSteim2FrameCount * (kSteim2WordsPerFrame - 1) * kSteim2MostDifferencesPerWord;

// Decodes the kSteim2FrameCount frames at `frames` (big-endian words, read
// as they are; the bytes are not modified) into exactly `sample_count`
// floats at `output`.
//
// The first sample is X0, the integration constant in word 1 of frame 0;
// every later sample is the previous one plus its difference. The first
// difference of word 3 of frame 0 refers to the previous record and is
// cancelled. When that word carries no difference at all (code 0 or a
// passed-over sub-code), the running value simply starts at X0 and every
// difference that follows is added to it, so the first difference found
// later is applied, not cancelled. Should words 1 and 2 of frame 0 (X0 and
// Xn, code 0 in any sound record) carry another code, their differences are
// taken like any others, also counted from X0 until word 3 resets the
// value. The final integration constant Xn is not consulted.
//
// All frames are always decoded. Differences beyond `sample_count` are
// dropped; samples that no difference reaches are 0.0. Sums are exact
// (64-bit); a value beyond 2^24 in magnitude is rounded to the nearest
// float.
//
// The caller guarantees kSteim2DataSize readable bytes at `frames` and
// room for `sample_count` floats at `output`. A count below 0 is taken as 0
// and one above kMaxBlockSamples (data_block.h) as kMaxBlockSamples.
// Allocates nothing.
void DecodeSteim2(const uint8_t* frames, int32_t sample_count, float* output);

// One build of the decoder, for one kind of vector unit. DecodeSteim2 runs
// the first of RunnableSteim2Builds; tests check every one of them.
using Steim2Decoder = void (*)(const uint8_t* frames, int32_t sample_count, float* output);
struct Steim2Build {
  const char* name;
  Steim2Decoder decode;
};
// The builds this processor can run, fastest first; the last one, portable,
// runs everywhere.
std::vector<Steim2Build> RunnableSteim2Builds();
