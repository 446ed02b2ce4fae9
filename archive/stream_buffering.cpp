// Routing decoded blocks to stream buffers and joining them into segments.
#include <cmath>
#include <cstdio>

#include "app/acquisition_config.h"
#include "archive/flush.h"
#include "archive/registered_end.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "platform/file_names.h"

namespace {

// Room for the date and time part of a file name ("DDMMYYYY-hhmmss-").
constexpr size_t kFileStampSize = 48;

}  // namespace

void AcquisitionConfig::NameStreamFiles(const DataBlock& block) {
  auto name = [this](const ChannelConfig& channel, StreamBuffer& stream) {
    if (!stream.file_name.empty()) return;
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    float second = 0.0f;
    EpochToCalendar(stream.begin_time, &year, &month, &day, &hour, &minute, &second);
    char stamp[kFileStampSize];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%04d-%02d%02d%02d-", day, month, year, hour, minute,
                  static_cast<int>(second));
    // The codes are joined whole, never cut: a cut name could make two
    // streams share a file. Characters the file system refuses (the "??"
    // of the blank location on Windows, a path separator anywhere) are
    // escaped, else the stream could never be written.
    stream.file_name = platform::SafeFileName(stamp + channel.code + "_" + stream.location + "." + station);
  };
  ForEachStream(block.channel, block.location, name);
}

void AcquisitionConfig::BufferBlock(const DataBlock& block, CatalogueDb& catalogue) {
  if (!EqualCodes(station, block.station)) return;
  const int32_t n = block.sample_count;
  const double dt = block.sample_interval;
  // A block without samples or without a positive interval carries nothing
  // that a segment or its sampling rate could hold.
  if (n <= 0 || n > kMaxBlockSamples || !(dt > 0.0) || !std::isfinite(dt)) return;

  const float* samples = block.float_samples;
  float converted[kMaxBlockSamples];
  if (ServerKindOf(server_type) == ServerKind::kXfer) {
    if (block.int_samples == nullptr) return;
    for (int32_t i = 0; i < n; ++i) converted[i] = static_cast<float>(block.int_samples[i]);
    samples = converted;
  }

  ForEachStream(block.channel, block.location, [&](const ChannelConfig&, StreamBuffer& stream) {
    // A resumed stream takes only the samples the catalogue does not hold:
    // a block wholly before its registered end is skipped, one that
    // straddles it is cut so that its first kept sample lies at the end.
    const int32_t held = SamplesBeforeRegisteredEnd(block.start_time, dt, n, stream.registered_end);
    if (held >= n) return;
    const int32_t count = n - held;
    const double start = block.start_time + held * dt;
    const float* kept = samples + held;

    const bool continues = stream.segment_count > 0 &&
                           std::fabs(stream.segment_start + stream.segment_duration - start) <
                               kContinuationIntervals * dt;
    if (continues && stream.segment_count + count <= kMaxSegmentSamples) {
      std::copy(kept, kept + count, stream.samples.begin() + stream.segment_count);
      stream.segment_count += count;
      stream.segment_duration += count * dt;
      return;
    }
    stream.flush_pending = true;
    FlushSegments(catalogue, *this);
    stream.segment_start = start;
    stream.segment_duration = count * dt;
    stream.segment_count = count;
    std::copy(kept, kept + count, stream.samples.begin());
    if (!continues) stream.sample_rate = 1.0 / dt;
  });
}
