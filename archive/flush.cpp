#include "archive/flush.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/stream_table.h"
#include "archive/file_name.h"
#include "archive/registration_queue.h"
#include "archive/waveform_files.h"
#include "platform/report.h"

namespace {

static_assert(sizeof(float) == 4, "samples are stored as 32-bit floats");
// The file holds little-endian floats and the samples are written as they
// lie in memory.
static_assert(std::endian::native == std::endian::little, "waveform files are little-endian");

// The largest byte offset a catalogue row can give (FOFF is a 32-bit
// signed column).
constexpr int64_t kMaxFileOffset = INT32_MAX;

// Drops the waiting registrations of files whose bytes may be lost.
void Forget(StreamTable& table, const std::vector<UnsyncedFile>& files) {
  for (const UnsyncedFile& file : files)
    DropRegistrationsOf(table, file.channel_index, file.stream_index, file.file_name);
}

// Appends the stream's segment to its file, which stays open for the run;
// the bytes are made durable before the commit of the rows that point at
// them (SyncWaveformFiles). When the segment would start past the largest
// offset a row can give, the stream first moves on to a new file named
// like the first but after the segment's first sample, and starts a new
// row there. The byte offset at which the segment starts, or -1 when its
// samples are not all in the file (the reason is printed).
int64_t AppendSegment(StreamTable& table, size_t channel_index, size_t stream_index, const float* samples) {
  StreamBuffer& stream = table.channels[channel_index].streams[stream_index];
  OpenWaveformFile* file = StreamFile(table, channel_index, stream_index, stream.file_name);
  if (file == nullptr) return -1;
  int64_t offset = file->length;
  if (offset > kMaxFileOffset) {
    // The full file is closed at the next commit, once its bytes are durable.
    const std::string full = stream.file_name;
    stream.file_name = StreamFileName(stream.segment_start, table.channels[channel_index].code,
                                      stream.location, table.settings().station);
    stream.has_row = false;
    platform::ReportFormat("File %s is full for the catalogue: the stream goes on in %s\n", full.c_str(),
                stream.file_name.c_str());
    file = StreamFile(table, channel_index, stream_index, stream.file_name);
    if (file == nullptr) return -1;
    offset = file->length;
    if (offset > kMaxFileOffset) {
      platform::ReportFormat("File too long for the catalogue offset: %s\n", stream.file_name.c_str());
      return -1;
    }
  }
  const size_t bytes = static_cast<size_t>(stream.segment_count) * sizeof(float);
  if (offset < 0 || !file->file.Append(samples, bytes)) {
    ReportWriteFailure(*file);
    Forget(table, CloseAfterWriteError(table, file));
    return -1;
  }
  file->unsynced = true;
  file->length = offset + static_cast<int64_t>(bytes);
  return offset;
}

}  // namespace

void FlushSegment(CatalogueDb& catalogue, StreamTable& table, size_t channel_index, size_t stream_index,
                  const float* samples) {
  StreamBuffer& stream = table.channels[channel_index].streams[stream_index];
  const int64_t offset = AppendSegment(table, channel_index, stream_index, samples);
  if (offset < 0) {
    // No row for samples that are not on disk; the next segment starts a
    // new one.
    stream.has_row = false;
    return;
  }
  PlanRegistration(catalogue, table, channel_index, stream_index, static_cast<int32_t>(offset));
}

void FlushSegments(CatalogueDb& catalogue, StreamTable& table) {
  table.TakeFinishedSegments([&](size_t c, size_t s) {
    FlushSegment(catalogue, table, c, s, table.channels[c].streams[s].samples.data());
  });
  // Grouped, the driver commits (archive/group_commit.h).
  if (!table.flush_state.group_commit) CommitRegistrations(catalogue, table);
}

void FlushAllSegments(CatalogueDb& catalogue, StreamTable& table) {
  table.FinishEverySegment();
  FlushSegments(catalogue, table);
  CommitRegistrations(catalogue, table);
  CloseWaveformFiles(table);
  table.EmptyWrittenSegments();
  const size_t left = table.flush_state.pending.size();
  if (left > 0) {
    platform::ReportFormat("Catalogue unreachable: %zu segment registrations could not be made\n", left);
  }
}
