#include "archive/registration_queue.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/acquisition_config.h"
#include "catalogue/catalogue_db.h"

namespace {

// The row a waiting registration leaves in the catalogue: its begin and
// length as they will be bound.
bool LeavesRow(const PendingRegistration& registration, double begin, double length) {
  if (registration.kind == PendingRegistration::Kind::kInsert) {
    return registration.begin == begin && registration.length == length;
  }
  return registration.row_begin == begin && registration.new_length == length;
}

bool IsStreamRow(const StreamBuffer& stream, const PendingRegistration& registration) {
  return stream.has_row && LeavesRow(registration, stream.begin_time, stream.row_duration);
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
  if (registration.kind == PendingRegistration::Kind::kInsert) {
    return catalogue.InsertSegment(configuration.station, registration.begin, registration.length,
                                   registration.sample_rate, stream.file_name, channel,
                                   registration.calib, registration.calper, registration.offset,
                                   stream.location);
  }
  return catalogue.ExtendSegment(registration.new_length, configuration.station, channel,
                                 registration.row_begin, registration.row_length, stream.location);
}

bool Reconnect(CatalogueDb& catalogue) {
  catalogue.Disconnect();
  return catalogue.Connect();
}

// A registration's statement, with what it means for the connection: a
// refusal on a connection that no longer answers is a lost connection,
// whatever the driver called it.
CatalogueStatus RegisterOnce(CatalogueDb& catalogue, const AcquisitionConfig& configuration,
                             const PendingRegistration& registration, const StreamBuffer& stream) {
  const CatalogueStatus status = Register(catalogue, configuration, registration, stream);
  if (status == CatalogueStatus::kFailed && !catalogue.IsConnected()) return CatalogueStatus::kConnectionLost;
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
  registration.begin = stream.segment_start;
  registration.length = stream.segment_duration;
  registration.sample_rate = stream.sample_rate;
  registration.calib = stream.calib;
  registration.calper = stream.calper;
  registration.offset = offset;

  const bool continues =
      stream.has_row && stream.sample_rate > 0.0 &&
      std::fabs(stream.begin_time + stream.row_duration - stream.segment_start) <
          kContinuationIntervals / stream.sample_rate;
  if (!continues) {
    registration.kind = PendingRegistration::Kind::kInsert;
    if (!Enqueue(catalogue, configuration, registration, stream)) return;
    stream.begin_time = stream.segment_start;
    stream.row_duration = stream.segment_duration;
    stream.has_row = true;
    return;
  }

  const double new_length = stream.row_duration + stream.segment_duration;
  PendingRegistration* waiting = NewestOf(state, channel_index, stream_index);
  if (waiting != nullptr && IsStreamRow(stream, *waiting)) {
    // The row's own registration still waits: lengthen it in place, so that
    // continuous data keeps one waiting registration however long it waits.
    if (waiting->kind == PendingRegistration::Kind::kInsert) {
      waiting->length = new_length;
    } else {
      waiting->new_length = new_length;
      waiting->length += stream.segment_duration;
    }
  } else {
    registration.kind = PendingRegistration::Kind::kExtend;
    registration.row_begin = stream.begin_time;
    registration.row_length = stream.row_duration;
    registration.new_length = new_length;
    if (!Enqueue(catalogue, configuration, registration, stream)) return;
  }
  stream.row_duration = new_length;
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
    // Another session holds the catalogue: this and the later ones wait
    // for the next flush, in order.
    if (status == CatalogueStatus::kBusy) return;
    if (status == CatalogueStatus::kNoRow && registration.kind == PendingRegistration::Kind::kExtend) {
      // The row is gone from the catalogue: the added segments become a row
      // of their own, which the stream goes on lengthening.
      if (IsStreamRow(*stream, registration)) {
        stream->begin_time = registration.begin;
        stream->row_duration = registration.length;
      }
      registration.kind = PendingRegistration::Kind::kInsert;
      continue;
    }
    // A registration the catalogue refused leaves the stream without a
    // row, so its next segment is not sent to lengthen a row that is not
    // there.
    if (status != CatalogueStatus::kOk && IsStreamRow(*stream, registration)) stream->has_row = false;
    pending.pop_front();
  }
}

