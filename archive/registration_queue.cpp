#include "archive/registration_queue.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/acquisition_config.h"
#include "catalogue/catalogue_db.h"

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
bool Enqueue(CatalogueDb& catalogue, AcquisitionConfig& configuration,
             const PendingRegistration& registration, StreamBuffer& stream) {
  FlushState& state = configuration.flush_state;
  if (state.pending.size() >= state.max_pending) RegisterPending(catalogue, configuration);
  if (state.pending.size() >= state.max_pending) {
    std::printf("Catalogue unreachable, %zu registrations waiting: segment of %s not registered\n",
                state.pending.size(), stream.file_name.c_str());
    stream.has_row = false;
    return false;
  }
  state.pending.push_back(registration);
  return true;
}

StreamBuffer* StreamOf(AcquisitionConfig& configuration, const PendingRegistration& registration) {
  if (registration.channel_index >= configuration.channels.size()) return nullptr;
  ChannelConfig& channel = configuration.channels[registration.channel_index];
  if (registration.stream_index >= channel.streams.size()) return nullptr;
  return &channel.streams[registration.stream_index];
}

CatalogueStatus Register(CatalogueDb& catalogue, const AcquisitionConfig& configuration,
                         const PendingRegistration& registration, const StreamBuffer& stream) {
  const std::string& channel = configuration.channels[registration.channel_index].code;
  const double rate = registration.sample_rate;
  if (registration.kind == PendingRegistration::Kind::kInsert) {
    return catalogue.InsertSegment(configuration.station, registration.begin,
                                   StretchSeconds(registration.samples, rate), rate, registration.file_name,
                                   channel, registration.calib, registration.calper, registration.offset,
                                   stream.location);
  }
  return catalogue.ExtendSegment(StretchSeconds(registration.new_row_samples, rate), configuration.station,
                                 channel, registration.row_begin, StretchSeconds(registration.row_samples, rate),
                                 stream.location, registration.file_name, registration.row_offset);
}

// Whether the row the registration leaves is in the catalogue already.
CatalogueStatus TookEffect(CatalogueDb& catalogue, const AcquisitionConfig& configuration,
                           const PendingRegistration& registration, const StreamBuffer& stream) {
  const RowKey row = LeftRow(registration);
  return catalogue.FindSegment(configuration.station, configuration.channels[registration.channel_index].code,
                               stream.location, registration.file_name, row.offset, row.begin,
                               StretchSeconds(row.samples, registration.sample_rate));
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
CatalogueStatus RegisterOnce(CatalogueDb& catalogue, const AcquisitionConfig& configuration,
                             PendingRegistration& registration, const StreamBuffer& stream) {
  CatalogueStatus status = CatalogueStatus::kNoRow;
  if (registration.outcome_unknown) status = TookEffect(catalogue, configuration, registration, stream);
  if (status == CatalogueStatus::kNoRow) {
    status = Register(catalogue, configuration, registration, stream);
    if (status == CatalogueStatus::kNoRow && registration.kind == PendingRegistration::Kind::kExtend &&
        TookEffect(catalogue, configuration, registration, stream) == CatalogueStatus::kOk) {
      status = CatalogueStatus::kOk;
    }
  }
  if ((status == CatalogueStatus::kFailed || status == CatalogueStatus::kBusy) && !catalogue.IsConnected())
    status = CatalogueStatus::kConnectionLost;
  if (status == CatalogueStatus::kConnectionLost) {
    registration.outcome_unknown = true;
  } else if (status != CatalogueStatus::kBusy) {
    registration.outcome_unknown = false;
  }
  return status;
}

}  // namespace

void PlanRegistration(CatalogueDb& catalogue, AcquisitionConfig& configuration,
                      size_t channel_index, size_t stream_index, int32_t offset) {
  FlushState& state = configuration.flush_state;
  StreamBuffer& stream = configuration.channels[channel_index].streams[stream_index];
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
    if (!Enqueue(catalogue, configuration, registration, stream)) return;
    StartRow(stream, stream.segment_start, stream.segment_count, stream.sample_rate, offset);
    return;
  }

  const int64_t new_row_samples = stream.row_samples + stream.segment_count;
  PendingRegistration* waiting = NewestOf(state, channel_index, stream_index);
  if (waiting != nullptr && IsStreamRow(stream, *waiting)) {
    // The row's own registration still waits: lengthen it in place, so that
    // continuous data keeps one waiting registration however long it waits.
    if (waiting->kind == PendingRegistration::Kind::kInsert) {
      waiting->samples = new_row_samples;
    } else {
      waiting->new_row_samples = new_row_samples;
      waiting->samples += stream.segment_count;
    }
  } else {
    registration.kind = PendingRegistration::Kind::kExtend;
    registration.sample_rate = stream.row_rate;
    registration.row_begin = stream.begin_time;
    registration.row_samples = stream.row_samples;
    registration.row_offset = stream.row_offset;
    registration.new_row_samples = new_row_samples;
    if (!Enqueue(catalogue, configuration, registration, stream)) return;
  }
  stream.row_samples = new_row_samples;
  stream.row_duration = StretchSeconds(new_row_samples, stream.row_rate);
}

// The connection is probed first unless it answered a moment ago
// (CheckConnection): one lost since shows in the statement's failure.
void RegisterPending(CatalogueDb& catalogue, AcquisitionConfig& configuration) {
  auto& pending = configuration.flush_state.pending;
  if (pending.empty()) return;
  if (!catalogue.CheckConnection() && !Reconnect(catalogue)) return;
  while (!pending.empty()) {
    PendingRegistration& registration = pending.front();
    StreamBuffer* stream = StreamOf(configuration, registration);
    if (stream == nullptr) {
      pending.pop_front();
      continue;
    }
    CatalogueStatus status = RegisterOnce(catalogue, configuration, registration, *stream);
    if (status == CatalogueStatus::kConnectionLost) {
      if (!Reconnect(catalogue)) return;
      status = RegisterOnce(catalogue, configuration, registration, *stream);
      if (status == CatalogueStatus::kConnectionLost) return;
    }
    // A condition that passes (another session's lock, a full disk, a
    // server turned read-only...): this and the later ones wait for the
    // next flush, in order.
    if (status == CatalogueStatus::kBusy) return;
    if (status == CatalogueStatus::kNoRow && registration.kind == PendingRegistration::Kind::kExtend) {
      // The row is gone from the catalogue: the added segments become a row
      // of their own, which the stream goes on lengthening.
      if (IsStreamRow(*stream, registration)) {
        StartRow(*stream, registration.begin, registration.samples, registration.sample_rate, registration.offset);
      }
      registration.kind = PendingRegistration::Kind::kInsert;
      continue;
    }
    if (status == CatalogueStatus::kManyRows) {
      std::printf("Catalogue holds the row of %s at offset %d more than once: a new row begins\n",
                  registration.file_name.c_str(), static_cast<int>(registration.row_offset));
    } else if (status == CatalogueStatus::kFailed) {
      std::printf("Segment of %s at offset %d not registered: the catalogue refuses it\n",
                  registration.file_name.c_str(), static_cast<int>(registration.offset));
    }
    // A registration the catalogue refused, or that met rows it cannot
    // tell apart, leaves the stream without a row: its next segment starts
    // a new one rather than lengthening a row that is not (only) its own.
    if (status != CatalogueStatus::kOk && IsStreamRow(*stream, registration)) stream->has_row = false;
    pending.pop_front();
  }
}

