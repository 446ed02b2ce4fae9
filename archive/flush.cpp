#include "archive/flush.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/acquisition_config.h"
#include "catalogue/catalogue_db.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

// A segment continues its stream's catalogue row when it starts within this
// many sample intervals of the row's end.
constexpr double kContinuationIntervals = 1.5;

static_assert(sizeof(float) == 4, "samples are stored as 32-bit floats");
// The file holds little-endian floats and the samples are written as they
// lie in memory.
static_assert(std::endian::native == std::endian::little, "waveform files are little-endian");

// The waveform file, open for appending for the length of one flush.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "ab");
    // A segment goes out in one write; a buffer would only split it.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
  }
  bool is_open() const { return file_ != nullptr; }
  // Where appended bytes will land: the file's length. -1 when unknown.
  int64_t End() {
    if (std::fseek(file_, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(std::ftell(file_));
  }
  bool Write(const float* samples, size_t count) {
    return std::fwrite(samples, sizeof(float), count, file_) == count;
  }
  // True when everything written reached the file.
  bool Close() {
    int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0;
  }

 private:
  std::FILE* file_ = nullptr;
};

// Appends the stream's segment to its file. The byte offset at which the
// segment starts, or -1 when its samples are not all in the file (the
// reason is printed).
int64_t AppendSegment(const AcquisitionConfig& configuration, const StreamBuffer& stream) {
  const std::string station_dir = platform::JoinPath(configuration.data_dir, configuration.station);
  const std::string path = platform::JoinPath(station_dir, stream.file_name);
  AppendFile file;
  // The directories are made when the file cannot be opened without them:
  // once made they stay, and every flush would otherwise spend two system
  // calls on them. Either may exist already; a real failure shows when the
  // file is opened again.
  if (!file.Open(path)) {
    platform::MakeDirectory(configuration.data_dir);
    platform::MakeDirectory(station_dir);
    file.Open(path);
  }
  if (!file.is_open()) {
    std::printf("Couldn't open file: %s\n", stream.file_name.c_str());
    return -1;
  }
  const int64_t offset = file.End();
  const size_t count = static_cast<size_t>(stream.segment_count);
  const bool written = offset >= 0 && file.Write(stream.samples.data(), count);
  if (!file.Close() || !written) {
    std::printf("Couldn't write file: %s\n", stream.file_name.c_str());
    return -1;
  }
  return offset;
}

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

void RegisterPending(CatalogueDb& catalogue, AcquisitionConfig& configuration);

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

// Decides how the written segment enters the catalogue and moves the
// stream's row bookkeeping on as if that had been done already; the
// registration itself waits in the flush state until the catalogue takes
// it.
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

// Makes the waiting registrations, oldest first, while the catalogue
// answers. A lost connection is made again once per registration; when
// that fails, or the catalogue is busy, the rest waits for the next flush.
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

void FlushStream(CatalogueDb& catalogue, AcquisitionConfig& configuration, size_t channel_index,
                 size_t stream_index) {
  StreamBuffer& stream = configuration.channels[channel_index].streams[stream_index];
  const int64_t offset = AppendSegment(configuration, stream);
  if (offset < 0) {
    // No row for samples that are not on disk; the next segment starts a
    // new one.
    stream.has_row = false;
    return;
  }
  if (offset > INT32_MAX) {
    std::printf("File too long for the catalogue offset: %s\n", stream.file_name.c_str());
    stream.has_row = false;
    return;
  }
  PlanRegistration(catalogue, configuration, channel_index, stream_index, static_cast<int32_t>(offset));
}

}  // namespace

void FlushSegments(CatalogueDb& catalogue, AcquisitionConfig& configuration) {
  for (size_t c = 0; c < configuration.channels.size(); ++c) {
    auto& streams = configuration.channels[c].streams;
    for (size_t s = 0; s < streams.size(); ++s) {
      StreamBuffer& stream = streams[s];
      if (!stream.flush_pending) continue;
      stream.flush_pending = false;
      if (stream.segment_count <= 0) continue;
      FlushStream(catalogue, configuration, c, s);
    }
  }
  RegisterPending(catalogue, configuration);
  std::fflush(stdout);
}

void FlushAllSegments(CatalogueDb& catalogue, AcquisitionConfig& configuration) {
  for (ChannelConfig& channel : configuration.channels) {
    for (StreamBuffer& stream : channel.streams) {
      if (stream.segment_count > 0) stream.flush_pending = true;
    }
  }
  FlushSegments(catalogue, configuration);
  // The samples are written: leave an empty segment where the data ended,
  // so a second call writes nothing twice and data that still follows
  // continues the row.
  for (ChannelConfig& channel : configuration.channels) {
    for (StreamBuffer& stream : channel.streams) {
      if (stream.segment_count <= 0) continue;
      stream.segment_start += stream.segment_duration;
      stream.segment_duration = 0.0;
      stream.segment_count = 0;
    }
  }
  const size_t left = configuration.flush_state.pending.size();
  if (left > 0) {
    std::printf("Catalogue unreachable: %zu segment registrations could not be made\n", left);
    std::fflush(stdout);
  }
}
