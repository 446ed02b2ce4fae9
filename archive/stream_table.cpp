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
#include "platform/report.h"

namespace {

// What the stream already has: the catalogue's end of a resumed stream,
// or what this run received.
double HadEnd(const StreamBuffer& stream) { return std::max(stream.registered_end, stream.received_end); }

// "BHZ_00": how the lines of the run name a stream.
std::string StreamName(const ChannelStreams& channel, const StreamBuffer& stream) {
  return channel.code + "_" + stream.location;
}

const char* DropReason(const StreamBuffer& stream) {
  return stream.dropped_from_catalogue ? "already in the catalogue" : "already received in this run";
}

}  // namespace

int32_t SamplesAlreadyHeld(const StreamBuffer& stream, double start, double interval, int32_t count) {
  // Before the registered end (a resumed stream, a link opened again) the
  // cut is to the sample.
  const int32_t registered = SamplesBeforeRegisteredEnd(start, interval, count, stream.registered_end);
  // Within one connection a block that begins no further before the end
  // than a continuation may is jitter of the records' times, and kept
  // whole; one that begins earlier was sent again.
  int32_t received = 0;
  if (stream.received_end > 0.0 && start < stream.received_end - kContinuationIntervals * interval)
    received = SamplesBeforeRegisteredEnd(start, interval, count, stream.received_end);
  return std::max(registered, received);
}

void StreamTable::NoteDropped(const ChannelStreams& channel, StreamBuffer& stream, double seconds, bool whole) {
  if (stream.dropped_seconds == 0.0) {
    stream.dropped_from_catalogue = stream.received_end <= 0.0;
    // A block cut at the end says it once, with its sum, when the rest is
    // kept; a run of dropped blocks is named when it begins.
    if (whole)
      platform::ReportFormat("%s: dropping records before %s, %s\n", StreamName(channel, stream).c_str(),
                             FormatIsoTime(HadEnd(stream)).c_str(), DropReason(stream));
  }
  stream.dropped_seconds += seconds;
}

void StreamTable::ReportDropsEnded(const ChannelStreams& channel, StreamBuffer& stream) {
  if (stream.dropped_seconds == 0.0) return;
  platform::ReportFormat("%s: %.2f s of records dropped, %s\n", StreamName(channel, stream).c_str(),
                         stream.dropped_seconds, DropReason(stream));
  stream.dropped_seconds = 0.0;
}

void StreamTable::NoteGapAndCount(const ChannelStreams& channel, StreamBuffer& stream, double start, double interval,
                                  int32_t count) {
  const double had = HadEnd(stream);
  if (had > 0.0 && start - had >= kContinuationIntervals * interval) {
    ++stream.gaps;
    platform::ReportFormat("%s: gap of %.2f s after %s\n", StreamName(channel, stream).c_str(), start - had,
                           FormatIsoTime(had).c_str());
  }
  if (stream.kept_samples == 0) stream.first_sample = start;
  stream.kept_samples += count;
}

void StreamTable::ReportStreamEnds() {
  for (ChannelStreams& channel : channels) {
    for (StreamBuffer& stream : channel.streams) {
      ReportDropsEnded(channel, stream);
      const std::string name = StreamName(channel, stream);
      if (stream.kept_samples == 0) {
        platform::ReportFormat("Stream %s: no samples\n", name.c_str());
        continue;
      }
      // The last sample lies one interval before the received end.
      const double last = stream.received_end - (stream.sample_rate > 0.0 ? 1.0 / stream.sample_rate : 0.0);
      platform::ReportFormat("Stream %s: %lld samples, %d rows started, %d gaps, %s to %s\n", name.c_str(),
                             static_cast<long long>(stream.kept_samples), stream.rows_started, stream.gaps,
                             FormatIsoTime(stream.first_sample).c_str(), FormatIsoTime(last).c_str());
    }
  }
}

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
    // A stream takes only the samples it does not have: a block wholly
    // before what it has is dropped, one that straddles it is cut so that
    // its first kept sample lies at the end; the operator is told.
    const int32_t held = SamplesAlreadyHeld(stream, block.start_time, dt, n);
    if (held > 0) NoteDropped(channel, stream, held * dt, held >= n);
    if (held >= n) return;
    const int32_t count = n - held;
    const double start = block.start_time + held * dt;
    const float* kept = samples + held;
    ReportDropsEnded(channel, stream);
    NoteGapAndCount(channel, stream, start, dt, count);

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

bool StreamTable::HoldsSamples() const {
  for (const ChannelStreams& channel : channels) {
    for (const StreamBuffer& stream : channel.streams) {
      if (stream.segment_count > 0) return true;
    }
  }
  return false;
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
