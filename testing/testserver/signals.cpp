#include "testing/testserver/signals.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSineAmplitude = 2000.0;
constexpr double kSineBaseHz = 1.0;
constexpr double kSineHzPerStream = 0.25;

constexpr uint64_t kNoiseSeed = 0x5E1F0D0Bu;
constexpr int32_t kNoiseAmplitude = 3000;
// Streams draw from far-apart stretches of the noise sequence.
constexpr int kNoiseStreamShift = 40;

constexpr double kStepSeconds = 1.0;
constexpr int64_t kStepLevels = 5;
constexpr int32_t kStepHeight = 800;

// Differences of one width repeat this often, alternating in sign so the
// signal returns to zero at the end of each run (an even count).
constexpr int64_t kWidthRunLength = 14;

// A small fixed mixing function, so noise is the same on every platform.
uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

int32_t WidthsSample(int64_t index) {
  constexpr int64_t widths = static_cast<int64_t>(std::size(kSteim2WidthMagnitudes));
  int64_t run = (index / kWidthRunLength) % widths;
  // Odd positions in a run sit one difference above zero.
  return (index % kWidthRunLength) % 2 == 1 ? kSteim2WidthMagnitudes[run] : 0;
}

}  // namespace

int32_t SignalSample(SignalKind kind, int stream, int64_t index, double sample_rate) {
  switch (kind) {
    case SignalKind::kSine: {
      double hz = kSineBaseHz + kSineHzPerStream * stream;
      return static_cast<int32_t>(std::lround(kSineAmplitude * std::sin(kTwoPi * hz * index / sample_rate + stream)));
    }
    case SignalKind::kNoise: {
      uint64_t bits = Mix(kNoiseSeed + (static_cast<uint64_t>(stream) << kNoiseStreamShift) + static_cast<uint64_t>(index));
      return static_cast<int32_t>(bits % (2 * kNoiseAmplitude + 1)) - kNoiseAmplitude;
    }
    case SignalKind::kSteps: {
      int64_t step = static_cast<int64_t>(index / (kStepSeconds * sample_rate));
      return static_cast<int32_t>((step + stream) % kStepLevels) * kStepHeight;
    }
    case SignalKind::kWidths:
      return WidthsSample(index);
  }
  return 0;
}

std::vector<ChannelSeries> BuildSeries(const ServerOptions& options) {
  const double rate = options.sample_rate;
  const int64_t total = std::llround(options.seconds * rate);
  int64_t gap_begin = total;
  int64_t gap_end = total;
  if (options.gap_at >= 0.0 && options.gap_seconds > 0.0) {
    gap_begin = std::min<int64_t>(total, std::llround(options.gap_at * rate));
    gap_end = std::min<int64_t>(total, std::llround((options.gap_at + options.gap_seconds) * rate));
  }
  // Sample ranges that are sent: before and after the gap.
  const int64_t pieces[][2] = {{0, gap_begin}, {gap_end, total}};

  std::vector<ChannelSeries> series;
  int stream = 0;
  for (const std::string& channel : options.channels) {
    for (const std::string& location : options.locations) {
      for (const auto& piece : pieces) {
        if (piece[1] <= piece[0]) continue;
        ChannelSeries s;
        s.network = options.network;
        s.station = options.station;
        s.location = location;
        s.channel = channel;
        s.sample_rate = rate;
        s.start_time = options.start + piece[0] / rate;
        for (int64_t i = piece[0]; i < piece[1]; ++i)
          s.samples.push_back(SignalSample(options.signal, stream, i, rate));
        series.push_back(std::move(s));
      }
      ++stream;
    }
  }
  return series;
}
