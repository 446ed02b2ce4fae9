// Routing decoded blocks to stream buffers and joining them into segments.
#include "archive/stream_table.h"

#include <algorithm>
#include <cmath>

#include "archive/file_name.h"
#include "archive/flush.h"
#include "archive/registered_end.h"
#include "archive/segment_writer.h"
#include "decode/data_block.h"
#include "decode/time_conv.h"

StreamTable::StreamTable(const StreamSettings& settings, double begin) : settings_(settings) {
  for (const ChannelSettings& channel : settings.channels) AddChannel(channel.code, channel.locations);
  BeginStreamsAt(begin);
}

void StreamTable::AddChannel(const std::string& code, const std::vector<std::string>& locations) {
  ChannelStreams& channel = channels.emplace_back();
  channel.code = code;
  for (const std::string& location : locations) channel.streams.emplace_back().location = location;
}

void StreamTable::BeginStreamsAt(double begin) {
  for (ChannelStreams& channel : channels) {
    for (StreamBuffer& stream : channel.streams) stream.begin_time = begin;
  }
}

bool StreamTable::TakesStream(std::string_view channel, std::string_view location) const {
  bool taken = false;
  auto note = [&taken](const ChannelStreams&, const StreamBuffer&) { taken = true; };
  VisitStreams(channels, channel, location, note);
  return taken;
}

void StreamTable::NameStreamFiles(const DataBlock& block) {
  auto name = [this](const ChannelStreams& channel, StreamBuffer& stream) {
    if (stream.file_name.empty())
      stream.file_name = StreamFileName(stream.begin_time, channel.code, stream.location, settings_.station);
  };
  ForEachStream(block.channel, block.location, name);
}

void StreamTable::BufferBlock(const DataBlock& block, CatalogueDb& catalogue) {
  if (!EqualCodes(settings_.station, block.station)) return;
  const int32_t n = block.sample_count;
  const double dt = block.sample_interval;
  // A block without samples or without a positive interval carries nothing
  // that a segment or its sampling rate could hold.
  if (n <= 0 || n > kMaxBlockSamples || !(dt > 0.0) || !std::isfinite(dt)) return;

  const float* samples = block.float_samples;
  float converted[kMaxBlockSamples];
  if (block.int_samples != nullptr) {
    for (int32_t i = 0; i < n; ++i) converted[i] = static_cast<float>(block.int_samples[i]);
    samples = converted;
  }

  ForEachStream(block.channel, block.location, [&](const ChannelStreams& channel, StreamBuffer& stream) {
    // A resumed stream takes only the samples the catalogue does not hold:
    // a block wholly before its registered end is skipped, one that
    // straddles it is cut so that its first kept sample lies at the end.
    const int32_t held = SamplesBeforeRegisteredEnd(block.start_time, dt, n, stream.registered_end);
    if (held >= n) return;
    const int32_t count = n - held;
    const double start = block.start_time + held * dt;
    const float* kept = samples + held;

    // Day files: the first block that starts at or after UTC midnight ends
    // the stream's file; what it holds is written there first, and the
    // block opens the next file, named after it, with a row of its own.
    if (settings_.day_files) {
      if (stream.file_day_end > 0.0 && start >= stream.file_day_end) {
        if (stream.segment_count > 0) {
          stream.flush_pending = true;
          FlushFinished(catalogue);
          stream.segment_start += stream.segment_duration;
          stream.segment_duration = 0.0;
          stream.segment_count = 0;
        }
        stream.file_name = StreamFileName(start, channel.code, stream.location, settings_.station);
        stream.has_row = false;
        stream.file_day_end = 0.0;
      }
      if (stream.file_day_end == 0.0) stream.file_day_end = NextUtcMidnight(start);
    }

    // A block of another rate starts a segment (and a row) of its own: one
    // rate per row is what makes its length and offsets true.
    const bool continues = stream.segment_count > 0 && SameSampleRate(stream.sample_rate, 1.0 / dt) &&
                           std::fabs(stream.segment_start + stream.segment_duration - start) <
                               kContinuationIntervals * dt;
    if (continues && stream.segment_count + count <= kMaxSegmentSamples) {
      stream.received_end = std::max(stream.received_end, start + count * dt);
      std::copy(kept, kept + count, stream.samples.begin() + stream.segment_count);
      stream.segment_count += count;
      stream.segment_duration = StretchSeconds(stream.segment_count, stream.sample_rate);
      return;
    }
    stream.received_end = std::max(stream.received_end, start + count * dt);
    stream.flush_pending = true;
    FlushFinished(catalogue);
    stream.segment_start = start;
    stream.segment_count = count;
    std::copy(kept, kept + count, stream.samples.begin());
    if (!continues) stream.sample_rate = 1.0 / dt;
    stream.segment_duration = StretchSeconds(stream.segment_count, stream.sample_rate);
  });
}

void StreamTable::FlushFinished(CatalogueDb& catalogue) {
  if (segment_writer != nullptr) {
    segment_writer->HandOver(*this);
  } else {
    FlushSegments(catalogue, *this);
  }
}

size_t StreamTable::RegistrationsWaiting() const {
  return segment_writer != nullptr ? segment_writer->RegistrationsWaiting() : flush_state.pending.size();
}

void StreamTable::FinishEverySegment() {
  for (ChannelStreams& channel : channels) {
    for (StreamBuffer& stream : channel.streams) {
      if (stream.segment_count > 0) stream.flush_pending = true;
    }
  }
}

void StreamTable::EmptyWrittenSegments() {
  for (ChannelStreams& channel : channels) {
    for (StreamBuffer& stream : channel.streams) {
      if (stream.segment_count <= 0) continue;
      stream.segment_start += stream.segment_duration;
      stream.segment_duration = 0.0;
      stream.segment_count = 0;
    }
  }
}
