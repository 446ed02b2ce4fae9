// The streams of one run: what the archive is given (StreamSettings) and
// the stream buffers it keeps for them (StreamTable).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive/flush_state.h"
#include "archive/stream_buffer.h"
#include "decode/data_block.h"

class CatalogueDb;
class SegmentWriter;

// One configured channel and its location codes, in order ("??" stands for
// the blank code).
struct ChannelSettings {
  std::string code;
  std::vector<std::string> locations;
};

// Whose data a run archives and where its files go. Loaded once; the
// objects given it keep a reference and never change it.
struct StreamSettings {
  std::string station;
  // Network code of the station; empty: any network.
  std::string network;
  std::vector<ChannelSettings> channels;
  std::string data_dir;
  // Each stream's file ends at UTC midnight (live runs).
  bool day_files = false;
};

// A channel of the table: its code and one stream buffer per location code.
struct ChannelStreams {
  std::string code;
  std::vector<StreamBuffer> streams;
};

// How many of a block's `count` samples, the first at `start` and then one
// every `interval`, the stream already has: those before its registered end
// (SamplesBeforeRegisteredEnd), and those before what this run received
// when the block begins more than kContinuationIntervals before that (a
// record sent again within one connection; less is jitter of the records'
// times, and the block continues the segment whole).
int32_t SamplesAlreadyHeld(const StreamBuffer& stream, double start, double interval, int32_t count);

class StreamTable {
 public:
  // One stream buffer per channel and location code of `settings`, in
  // their order, each window beginning at `begin` (epoch seconds).
  // `settings` must outlive the table.
  explicit StreamTable(const StreamSettings& settings, double begin = 0.0);
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  const StreamSettings& settings() const { return settings_; }

  // Appends channel `code` with one stream buffer per code of `locations`.
  void AddChannel(const std::string& code, const std::vector<std::string>& locations);
  // Starts every stream buffer's window at `begin` (epoch seconds).
  void BeginStreamsAt(double begin);

  // Whether some stream buffer takes blocks of `channel` and `location`.
  bool TakesStream(std::string_view channel, std::string_view location) const;
  // Calls visit(channel, stream) for every stream buffer that takes blocks
  // of `channel` and `location`, in configuration order.
  template <typename Visit>
  void ForEachStream(std::string_view channel, std::string_view location, Visit visit) {
    VisitStreams(channels, channel, location, visit);
  }

  // Names the files of the block's streams that have none yet.
  void NameStreamFiles(const DataBlock& block);
  // Appends the block to every matching stream buffer, flushing segments
  // that end. What a stream already has is dropped or cut away
  // (SamplesAlreadyHeld), with a line when dropping begins and one with
  // the seconds dropped when it ends; new data that leaves a gap after
  // what a stream had is named with the gap's length.
  void BufferBlock(const DataBlock& block, CatalogueDb& catalogue);
  // The end of a run: per stream, the sum of records still being dropped,
  // then one line: the samples kept, the rows started, the gaps, the first
  // and the last sample.
  void ReportStreamEnds();

  std::vector<ChannelStreams> channels;
  FlushState flush_state;
  // Where finished segments go: to the writer beside the receive loop
  // when one is set (a run), else written and registered at once by
  // FlushSegments with this table's flush_state.
  SegmentWriter* segment_writer = nullptr;
  // Registrations waiting for the catalogue, wherever they wait.
  size_t RegistrationsWaiting() const;

  // Calls take(channel_index, stream_index) for every stream buffer marked
  // flush_pending that holds samples, in configuration order, and clears
  // the marks.
  template <typename Take>
  void TakeFinishedSegments(Take take) {
    for (size_t c = 0; c < channels.size(); ++c) {
      for (size_t s = 0; s < channels[c].streams.size(); ++s) {
        StreamBuffer& stream = channels[c].streams[s];
        if (!stream.flush_pending) continue;
        stream.flush_pending = false;
        if (stream.segment_count > 0) take(c, s);
      }
    }
  }
  // Whether some stream buffer holds samples not yet handed to the flush.
  bool HoldsSamples() const;
  // The end of a run: marks every stream buffer that holds samples for the
  // flush.
  void FinishEverySegment();
  // After the end's flush: leaves an empty segment where each buffer's data
  // ended, so that a second end writes nothing twice and data that still
  // follows continues the row.
  void EmptyWrittenSegments();

 private:
  // The one answer to "does this table take this channel and location?":
  // the channel code equal ignoring case, the location as MatchesLocation
  // says.
  template <typename Channels, typename Visit>
  static void VisitStreams(Channels& channels, std::string_view channel, std::string_view location,
                           Visit& visit) {
    for (auto& configured : channels) {
      if (!EqualCodes(configured.code, channel)) continue;
      for (auto& stream : configured.streams) {
        if (MatchesLocation(stream.location, location)) visit(configured, stream);
      }
    }
  }

  // Writes the segments marked flush_pending, or hands them over.
  void FlushFinished(CatalogueDb& catalogue);
  // Counts `seconds` of the stream's samples dropped (`whole`: a whole
  // block), saying so when dropping begins with a whole block.
  static void NoteDropped(const ChannelStreams& channel, StreamBuffer& stream, double seconds, bool whole);
  // Says how many seconds were dropped, when some were since the last say.
  static void ReportDropsEnded(const ChannelStreams& channel, StreamBuffer& stream);
  // Names a gap before the kept samples from `start` and counts them.
  static void NoteGapAndCount(const ChannelStreams& channel, StreamBuffer& stream, double start, double interval,
                              int32_t count);

  const StreamSettings& settings_;
};
