/*
 * Decompresses Steim-1 frames into float samples. X0 is read from word 1 of frame 0, each data
 * word is split into differences by its two-bit control code, and a 64-bit running sum turns them
 * into samples. Decoding stops when the wanted count is reached or the frames run out. The first
 * difference at or after word 3 of frame 0 is replaced by X0 rather than added.
 */
#include "decode/steim1.h"

#include <algorithm>

#include "decode/data_block.h"
#include "decode/steim2.h"

namespace {

constexpr int kWordBytes = 4;
constexpr int kFirstSampleWord = 1;
constexpr int kFirstDifferenceWord = 3;
constexpr uint32_t kBytes = 1;
constexpr uint32_t kHalfWords = 2;
constexpr uint32_t kWholeWord = 3;

// 63 frames of 15 data words with at most four differences each make 3780 samples.
static_assert(kSteim2MaxFrameCount * (kSteim2WordsPerFrame - 1) * 4 <= kMaxBlockSamples,
              "a block holds every sample a Steim-1 record can carry");

// Appends a word's differences to `out` (room for four); answers how many.
int SplitWord(const uint8_t* word, uint32_t code, ByteOrder order, int32_t* out) {
  // Byte differences are read in wire order whatever `order` says. Every part is sign-extended, so
  // byte 0xFF is -1.
  switch (code) {
    case kBytes:
      for (int i = 0; i < kWordBytes; ++i) out[i] = static_cast<int8_t>(word[i]);
      return kWordBytes;
    case kHalfWords:
      out[0] = static_cast<int16_t>(Read16(word, order));
      out[1] = static_cast<int16_t>(Read16(word + 2, order));
      return 2;
    case kWholeWord:
      out[0] = static_cast<int32_t>(Read32(word, order));
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int32_t DecodeSteim1(const uint8_t* frames, int32_t frame_count, ByteOrder order, int32_t sample_count,
                     float* output) {
  const int32_t wanted = std::clamp<int32_t>(sample_count, 0, kMaxBlockSamples);
  const int32_t frames_held = std::clamp<int32_t>(frame_count, 0, kSteim2MaxFrameCount);
  if (frames_held == 0 || wanted == 0) return 0;
  // X0 is read as a signed 32-bit value and widened, so the running sum cannot overflow.
  const int64_t first_sample = static_cast<int32_t>(Read32(frames + kFirstSampleWord * kWordBytes, order));
  int64_t value = first_sample;
  bool cancelled = false;
  int32_t stored = 0;
  for (int f = 0; f < frames_held && stored < wanted; ++f) {
    const uint8_t* frame = frames + f * kSteim2FrameSize;
    const uint32_t control = Read32(frame, order);
    for (int k = f == 0 ? kFirstSampleWord : 1; k < kSteim2WordsPerFrame && stored < wanted; ++k) {
      int32_t differences[kWordBytes];
      // Word k's code sits in control bits 31-2k and 30-2k; for word 3 the shift is 24.
      const int count = SplitWord(frame + k * kWordBytes, (control >> (30 - 2 * k)) & 3u, order, differences);
      for (int d = 0; d < count && stored < wanted; ++d) {
        // The record's first difference refers to the previous record.
        if (!cancelled && (f > 0 || k >= kFirstDifferenceWord)) {
          // Example: X0 of 100 with word 3 holding bytes 5, 1, -2, 3 gives 100, 101, 99, 102.
          cancelled = true;
          value = first_sample;
        } else {
          value += differences[d];
        }
        output[stored++] = static_cast<float>(value);
      }
    }
  }
  return stored;
}
