#include "archive/registration_queue.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "archive/stream_table.h"
#include "archive/waveform_files.h"
#include "catalogue/catalogue_db.h"
#include "platform/report.h"

namespace {

// The row a waiting registration leaves in the catalogue: its begin, its
// sample count and its offset.
struct RowKey {
  double begin;
  int64_t samples;
  int32_t offset;
};

RowKey LeftRow(const PendingRegistration& registration) {
  if (registration.kind == PendingRegistration::Kind::kInsert) {
    return {registration.begin, registration.samples, registration.offset};
  }
  return {registration.row_begin, registration.new_row_samples, registration.row_offset};
}

bool IsStreamRow(const StreamBuffer& stream, const PendingRegistration& registration) {
  const RowKey row = LeftRow(registration);
  return stream.has_row && row.begin == stream.begin_time && row.samples == stream.row_samples &&
         row.offset == stream.row_offset && registration.file_name == stream.file_name;
}

// Makes the stream's row the one that starts with the segment at `offset`.
void StartRow(StreamBuffer& stream, double begin, int64_t samples, double rate, int32_t offset) {
  stream.begin_time = begin;
  stream.row_samples = samples;
  stream.row_rate = rate;
  stream.row_offset = offset;
  stream.row_duration = StretchSeconds(samples, rate);
  stream.has_row = true;
}

// The newest waiting registration of a stream, or nullptr.
PendingRegistration* NewestOf(FlushState& state, size_t channel_index, size_t stream_index) {
  for (auto it = state.pending.rbegin(); it != state.pending.rend(); ++it) {
    if (it->channel_index == channel_index && it->stream_index == stream_index) return &*it;
  }
  return nullptr;
}

// Queues a registration. A full queue is first offered to the catalogue;
// only when that cannot take any is the new registration dropped.
bool Enqueue(CatalogueDb& catalogue, StreamTable& table,
             const PendingRegistration& registration, StreamBuffer& stream) {
  FlushState& state = table.flush_state;
  if (state.pending.size() >= state.max_pending) CommitRegistrations(catalogue, table);
  if (state.pending.size() >= state.max_pending) {
    platform::ReportFormat("Catalogue unreachable, %zu registrations waiting: segment of %s not registered\n",
                state.pending.size(), stream.file_name.c_str());
    stream.has_row = false;
    return false;
  }
  state.pending.push_back(registration);
  state.commit_held = false;
  return true;
}

StreamBuffer* StreamOf(StreamTable& table, const PendingRegistration& registration) {
  if (registration.channel_index >= table.channels.size()) return nullptr;
  ChannelStreams& channel = table.channels[registration.channel_index];
  if (registration.stream_index >= channel.streams.size()) return nullptr;
  return &channel.streams[registration.stream_index];
}

// The catalogue row of the registration's stream and file that begins at
// `begin`, holds `samples` and starts at byte `offset`.
SegmentRow RowOf(const StreamTable& table, const PendingRegistration& registration, const StreamBuffer& stream,
                 double begin, int64_t samples, int32_t offset) {
  return {.station = table.settings().station,
          .channel = table.channels[registration.channel_index].code,
          .location = stream.location,
          .file_name = registration.file_name,
          .offset = offset,
          .begin = begin,
          .length = StretchSeconds(samples, registration.sample_rate),
          .sample_rate = registration.sample_rate,
          .calib = registration.calib,
          .calper = registration.calper};
}

CatalogueStatus Register(CatalogueDb& catalogue, const StreamTable& table,
                         const PendingRegistration& registration, const StreamBuffer& stream) {
  if (registration.kind == PendingRegistration::Kind::kInsert) {
    return catalogue.InsertSegment(
        RowOf(table, registration, stream, registration.begin, registration.samples, registration.offset));
  }
  return catalogue.ExtendSegment(
      RowOf(table, registration, stream, registration.row_begin, registration.row_samples, registration.row_offset),
      StretchSeconds(registration.new_row_samples, registration.sample_rate));
}

// Whether the row the registration leaves is in the catalogue already.
CatalogueStatus TookEffect(CatalogueDb& catalogue, const StreamTable& table,
                           const PendingRegistration& registration, const StreamBuffer& stream) {
  const RowKey row = LeftRow(registration);
  return catalogue.FindSegment(RowOf(table, registration, stream, row.begin, row.samples, row.offset));
}

bool Reconnect(CatalogueDb& catalogue) {
  catalogue.Disconnect();
  return catalogue.Connect();
}

// A registration's statement, with what it means for the connection: a
// failure on a connection that no longer answers is a lost connection,
// whatever the driver called it. Every registration may run more than once
// and is made once: one whose earlier run met a lost connection (and may
// have taken effect, its answer lost) is looked up before it runs again,
// and an extend that finds no row counts as made when its row is there
// with the new length already.
//
// `probe_failures`: a failure is followed by a probe of the connection.
// Inside a transaction the probe waits for the rollback: a database that
// refused a statement ignores everything else until the transaction ends.
CatalogueStatus RegisterOnce(CatalogueDb& catalogue, const StreamTable& table,
                             PendingRegistration& registration, const StreamBuffer& stream,
                             bool probe_failures = true) {
  CatalogueStatus status = CatalogueStatus::kNoRow;
  if (registration.outcome_unknown) status = TookEffect(catalogue, table, registration, stream);
  if (status == CatalogueStatus::kNoRow) {
    status = Register(catalogue, table, registration, stream);
    if (status == CatalogueStatus::kNoRow && registration.kind == PendingRegistration::Kind::kExtend &&
        TookEffect(catalogue, table, registration, stream) == CatalogueStatus::kOk) {
      status = CatalogueStatus::kOk;
    }
  }
  if (probe_failures && (status == CatalogueStatus::kFailed || status == CatalogueStatus::kBusy) &&
      !catalogue.IsConnected())
    status = CatalogueStatus::kConnectionLost;
  if (status == CatalogueStatus::kConnectionLost) {
    registration.outcome_unknown = true;
  } else if (status != CatalogueStatus::kBusy) {
    registration.outcome_unknown = false;
  }
  return status;
}

}  // namespace

void PlanRegistration(CatalogueDb& catalogue, StreamTable& table,
                      size_t channel_index, size_t stream_index, int32_t offset) {
  FlushState& state = table.flush_state;
  StreamBuffer& stream = table.channels[channel_index].streams[stream_index];
  PendingRegistration registration;
  registration.channel_index = channel_index;
  registration.stream_index = stream_index;
  registration.file_name = stream.file_name;
  registration.begin = stream.segment_start;
  registration.samples = stream.segment_count;
  registration.offset = offset;
  registration.sample_rate = stream.sample_rate;
  registration.calib = stream.calib;
  registration.calper = stream.calper;

  // A segment lengthens the stream's row only when it follows the row in
  // time, at the row's rate, and in the file: another run or logger may
  // have appended to the same file in between.
  const bool continues =
      stream.has_row && SameSampleRate(stream.row_rate, stream.sample_rate) &&
      std::fabs(stream.begin_time + stream.row_duration - stream.segment_start) <
          kContinuationIntervals / stream.row_rate &&
      static_cast<int64_t>(offset) == stream.row_offset + stream.row_samples * static_cast<int64_t>(sizeof(float));
  if (!continues) {
    registration.kind = PendingRegistration::Kind::kInsert;
    if (!Enqueue(catalogue, table, registration, stream)) return;
    StartRow(stream, stream.segment_start, stream.segment_count, stream.sample_rate, offset);
    ++stream.rows_started;
    return;
  }

  const int64_t new_row_samples = stream.row_samples + stream.segment_count;
  PendingRegistration* waiting = NewestOf(state, channel_index, stream_index);
  // Not one whose outcome is unknown: it is looked up by the row it leaves.
  if (waiting != nullptr && !waiting->outcome_unknown && IsStreamRow(stream, *waiting)) {
    // The row's own registration still waits: lengthen it in place, so that
    // continuous data keeps one waiting registration however long it waits.
    if (waiting->kind == PendingRegistration::Kind::kInsert) {
      waiting->samples = new_row_samples;
    } else {
      waiting->new_row_samples = new_row_samples;
      waiting->samples += stream.segment_count;
    }
    state.commit_held = false;
  } else {
    registration.kind = PendingRegistration::Kind::kExtend;
    registration.sample_rate = stream.row_rate;
    registration.row_begin = stream.begin_time;
    registration.row_samples = stream.row_samples;
    registration.row_offset = stream.row_offset;
    registration.new_row_samples = new_row_samples;
    if (!Enqueue(catalogue, table, registration, stream)) return;
  }
  stream.row_samples = new_row_samples;
  stream.row_duration = StretchSeconds(new_row_samples, stream.row_rate);
}

namespace {

// What a registration's outcome asks of the run that made it.
enum class Next { kNext, kAgain, kStop };

// Applies the outcome `status` of the registration at the front of the
// queue's remaining part, as a run without a transaction does: made or
// refused registrations leave the queue. kAgain: run the same registration
// again (an extend whose row is gone became an insert).
Next Settle(StreamTable& table, size_t index, CatalogueStatus status) {
  auto& pending = table.flush_state.pending;
  PendingRegistration& registration = pending[index];
  StreamBuffer& stream = *StreamOf(table, registration);
  if (status == CatalogueStatus::kNoRow && registration.kind == PendingRegistration::Kind::kExtend) {
    // The row is gone from the catalogue: the added segments become a row
    // of their own, which the stream goes on lengthening.
    if (IsStreamRow(stream, registration)) {
      StartRow(stream, registration.begin, registration.samples, registration.sample_rate, registration.offset);
    }
    registration.kind = PendingRegistration::Kind::kInsert;
    return Next::kAgain;
  }
  if (status == CatalogueStatus::kManyRows) {
    platform::ReportFormat("Catalogue holds the row of %s at offset %d more than once: a new row begins\n",
                registration.file_name.c_str(), static_cast<int>(registration.row_offset));
  } else if (status == CatalogueStatus::kFailed) {
    platform::ReportFormat("Segment of %s at offset %d not registered: the catalogue refuses it\n",
                registration.file_name.c_str(), static_cast<int>(registration.offset));
  }
  // A registration the catalogue refused, or that met rows it cannot
  // tell apart, leaves the stream without a row: its next segment starts
  // a new one rather than lengthening a row that is not (only) its own.
  if (status != CatalogueStatus::kOk && IsStreamRow(stream, registration)) stream.has_row = false;
  return Next::kNext;
}

// Drops registrations whose stream is no longer configured.
void DropStrays(StreamTable& table) {
  auto& pending = table.flush_state.pending;
  for (auto it = pending.begin(); it != pending.end();) {
    it = StreamOf(table, *it) == nullptr ? pending.erase(it) : it + 1;
  }
}

// Makes the registrations one by one, each committing itself. False when
// some wait on (the catalogue busy, or lost and not found again).
bool RegisterEach(CatalogueDb& catalogue, StreamTable& table) {
  auto& pending = table.flush_state.pending;
  while (!pending.empty()) {
    PendingRegistration& registration = pending.front();
    const StreamBuffer& stream = *StreamOf(table, registration);
    CatalogueStatus status = RegisterOnce(catalogue, table, registration, stream);
    if (status == CatalogueStatus::kConnectionLost) {
      if (!Reconnect(catalogue)) return false;
      status = RegisterOnce(catalogue, table, registration, stream);
      if (status == CatalogueStatus::kConnectionLost) return false;
    }
    // A condition that passes (another session's lock, a full disk, a
    // server turned read-only...): this and the later ones wait, in order.
    if (status == CatalogueStatus::kBusy) return false;
    if (Settle(table, 0, status) == Next::kNext) pending.pop_front();
  }
  return true;
}

// Makes all waiting registrations in one transaction. A registration the
// catalogue refuses for good is dropped and the rest run again in a new
// transaction (the refusal has ended the first); a passing condition rolls
// everything back to wait. False when they wait.
bool RegisterGroup(CatalogueDb& catalogue, StreamTable& table) {
  auto& pending = table.flush_state.pending;
  bool reconnected = false;
  // Gives up after the connection was lost twice in one commit.
  auto lost = [&]() {
    if (reconnected) return false;
    reconnected = true;
    return Reconnect(catalogue);
  };
  for (;;) {
    if (!catalogue.BeginTransaction()) {
      if (!lost()) return false;
      continue;
    }
    size_t made = 0;
    CatalogueStatus status = CatalogueStatus::kOk;
    while (made < pending.size()) {
      PendingRegistration& registration = pending[made];
      status = RegisterOnce(catalogue, table, registration, *StreamOf(table, registration),
                            false);
      if (status == CatalogueStatus::kOk) {
        ++made;
        continue;
      }
      if (status == CatalogueStatus::kNoRow && Settle(table, made, status) == Next::kAgain) continue;
      break;
    }
    if (made == pending.size()) {
      status = catalogue.Commit();
      if (status == CatalogueStatus::kOk) {
        pending.clear();
        return true;
      }
      // Whether the commit took effect is unknown when its answer was
      // lost: every registration is looked up before it runs again.
      if (status == CatalogueStatus::kConnectionLost) {
        for (PendingRegistration& registration : pending) registration.outcome_unknown = true;
        if (!lost()) return false;
        continue;
      }
      if (!catalogue.IsConnected()) {
        if (!lost()) return false;
        continue;
      }
      return false;
    }
    catalogue.Rollback();
    if (status != CatalogueStatus::kConnectionLost && !catalogue.IsConnected())
      status = CatalogueStatus::kConnectionLost;
    if (status == CatalogueStatus::kConnectionLost) {
      if (!lost()) return false;
      continue;
    }
    if (status == CatalogueStatus::kBusy) return false;
    // Refused for good, or rows it cannot tell apart: dropped; the others
    // run again.
    Settle(table, made, status);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(made));
  }
}

}  // namespace

bool HasCommitWork(const FlushState& state) { return !state.pending.empty() && !state.commit_held; }

void DropRegistrationsOf(StreamTable& table, size_t channel_index, size_t stream_index,
                         const std::string& file_name) {
  auto& pending = table.flush_state.pending;
  StreamBuffer* stream = nullptr;
  if (channel_index < table.channels.size() &&
      stream_index < table.channels[channel_index].streams.size()) {
    stream = &table.channels[channel_index].streams[stream_index];
  }
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->channel_index != channel_index || it->stream_index != stream_index || it->file_name != file_name) {
      ++it;
      continue;
    }
    if (stream != nullptr && IsStreamRow(*stream, *it)) stream->has_row = false;
    it = pending.erase(it);
  }
  // A row of this file that is already in the catalogue is not lengthened
  // over bytes that may be lost.
  if (stream != nullptr && stream->file_name == file_name) stream->has_row = false;
}

// The connection is probed first unless it answered a moment ago
// (CheckConnection): one lost since shows in the statement's failure.
void CommitRegistrations(CatalogueDb& catalogue, StreamTable& table) {
  FlushState& state = table.flush_state;
  state.schedule.waiting = false;
  for (const UnsyncedFile& file : SyncWaveformFiles(table))
    DropRegistrationsOf(table, file.channel_index, file.stream_index, file.file_name);
  DropStrays(table);
  if (state.pending.empty()) {
    state.commit_held = false;
    return;
  }
  bool made = catalogue.CheckConnection() || Reconnect(catalogue);
  // One registration commits itself; several go into one transaction.
  if (made) made = state.pending.size() == 1 ? RegisterEach(catalogue, table) : RegisterGroup(catalogue, table);
  state.commit_held = !made;
}
