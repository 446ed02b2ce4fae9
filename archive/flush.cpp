#include "archive/flush.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/acquisition_config.h"
#include "archive/registration_queue.h"
#include "platform/files.h"

namespace {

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
