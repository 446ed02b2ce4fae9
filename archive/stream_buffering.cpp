// Routing decoded blocks to stream buffers and joining them into segments.
#include <cmath>
#include <cstdio>

#include "app/acquisition_config.h"
#include "archive/flush.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"
#include "link/server_link.h"
#include "platform/file_names.h"
#include "xfer/xfer_samples.h"

namespace {

// A block continues a segment when it starts within this many sample
// intervals of the segment's end.
constexpr double kContinuationIntervals = 1.5;
// Room for the date and time part of a file name ("DDMMYYYY-hhmmss-").
constexpr size_t kFileStampSize = 48;

}  // namespace

bool AcquisitionConfig::DecodeRecord(ServerLink& link, DataBlock& block) {
  switch (ServerKindOf(server_type)) {
    case ServerKind::kXfer:
      if (!ConvertXferPacket(link.xfer_stations, link.xfer_packet, block)) return false;
      break;
    case ServerKind::kSeedLink:
    case ServerKind::kLiss:
      if (!ParseMiniSeedRecord(link.record_buffer.data(), static_cast<size_t>(link.record_size), block)) return false;
      break;
    case ServerKind::kUnknown:
      return false;
  }
  NameStreamFiles(block);
  return true;
}

void AcquisitionConfig::NameStreamFiles(const DataBlock& block) {
  for (ChannelConfig& channel : channels) {
    if (!EqualCodes(channel.code, block.channel)) continue;
    for (StreamBuffer& stream : channel.streams) {
      if (!stream.file_name.empty() || !MatchesLocation(stream.location, block.location)) continue;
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
    }
  }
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

  for (ChannelConfig& channel : channels) {
    if (!EqualCodes(channel.code, block.channel)) continue;
    for (StreamBuffer& stream : channel.streams) {
      if (!MatchesLocation(stream.location, block.location)) continue;
      const bool continues = stream.segment_count > 0 &&
                             std::fabs(stream.segment_start + stream.segment_duration - block.start_time) <
                                 kContinuationIntervals * dt;
      if (continues && stream.segment_count + n <= kMaxSegmentSamples) {
        std::copy(samples, samples + n, stream.samples.begin() + stream.segment_count);
        stream.segment_count += n;
        stream.segment_duration += n * dt;
        continue;
      }
      stream.flush_pending = true;
      FlushSegments(catalogue, *this);
      stream.segment_start = block.start_time;
      stream.segment_duration = n * dt;
      stream.segment_count = n;
      std::copy(samples, samples + n, stream.samples.begin());
      if (!continues) stream.sample_rate = 1.0 / dt;
    }
  }
}
