#include "tools/archive_tools/stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "decode/time_conv.h"
#include "platform/files.h"

namespace archivetools {
namespace {

// A sample this close to a window edge (in sample intervals) counts as on
// it: epoch seconds near 1.7e9 carry about 2e-7 s of rounding.
constexpr double kEdgeIntervals = 1e-3;

// Little-endian 32-bit floats, whatever the host.
float FloatAt(const unsigned char* bytes) {
  uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

StreamReader::StreamReader(std::string data_dir, const StreamRows& stream, ReadWindowTimes window,
                           size_t chunk_samples)
    : data_dir_(std::move(data_dir)), stream_(stream), window_(window), chunk_samples_(std::max<size_t>(1, chunk_samples)) {}

StreamReader::~StreamReader() { CloseFile(); }

void StreamReader::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  file_path_.clear();
}

std::vector<std::string> StreamReader::TakeNotices() {
  std::vector<std::string> taken;
  taken.swap(notices_);
  return taken;
}

std::vector<std::string> StreamReader::TakeBadRows() {
  std::vector<std::string> taken;
  taken.swap(bad_rows_);
  return taken;
}

void StreamReader::GiveUpRow(const FileListRow& row, const std::string& error) {
  bad_rows_.push_back(BadRowLine(row, error));
  CloseFile();
  row_open_ = false;
  any_read_ = false;
}

// Opens the row's file unless it is the one open already (the rows of a
// stream mostly follow one another in one file), and goes to the row's
// first sample to read.
bool StreamReader::OpenRow(const FileListRow& row, std::string* error) {
  const std::string path = RowFilePath(data_dir_, row);
  if (file_ == nullptr || path != file_path_) {
    CloseFile();
    file_ = platform::OpenForReadingNoLink(path);
    if (file_ == nullptr) {
      *error = "cannot read file " + path + ": " + platform::LastSystemError();
      return false;
    }
    file_path_ = path;
    file_at_ = 0;
  }
  const int64_t at = row.offset + position_ * static_cast<int64_t>(kSampleBytes);
  if (at != file_at_) {
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) {
      *error = "cannot read file " + path + ": " + std::strerror(errno);
      return false;
    }
    file_at_ = at;
  }
  return true;
}

bool StreamReader::Next(SampleChunk* chunk) {
  for (;;) {
    while (!row_open_) {
      if (next_row_ >= stream_.rows.size()) return false;
      const FileListRow& row = stream_.rows[next_row_++];
      const int64_t count = RowSampleCount(row);
      const double rate = row.sample_rate;
      const double row_end = row.begin + count / rate;
      const bool overlaps = any_row_ && row.begin < rows_end_ - kContinuationIntervals / rate;
      const double earlier_end = rows_end_;
      if (!any_row_ || row_end > rows_end_) rows_end_ = row_end;
      any_row_ = true;
      if (row_end <= window_.begin || row.begin > window_.end) continue;
      // Positions are worked out in floating point and clamped to the row
      // before they become integers: an open window edge lies far outside
      // any integer range.
      const double count_position = static_cast<double>(count);
      const double first_position =
          std::clamp(std::ceil((window_.begin - row.begin) * rate - kEdgeIntervals), 0.0, count_position);
      const double end_position = (window_.end - row.begin) * rate;
      const double last_position = std::clamp(window_.end_inclusive ? std::floor(end_position + kEdgeIntervals) + 1.0
                                                                    : std::ceil(end_position - kEdgeIntervals),
                                              0.0, count_position);
      const int64_t first = static_cast<int64_t>(first_position);
      const int64_t last = static_cast<int64_t>(last_position);
      if (last <= first) continue;
      if (overlaps) {
        notices_.push_back("overlap: " + StreamName(row) + " row at " + FormatIsoTime(row.begin) +
                           " begins before the rows before it end at " + FormatIsoTime(earlier_end));
      }
      const double first_time = row.begin + first / rate;
      row_starts_stretch_ = !any_read_ || read_rate_ != rate ||
                            std::fabs(first_time - read_end_) >= kContinuationIntervals / rate;
      position_ = first;
      last_ = last;
      std::string error;
      if (!OpenRow(row, &error)) {
        GiveUpRow(row, error);
        continue;
      }
      row_open_ = true;
    }

    const FileListRow& row = stream_.rows[next_row_ - 1];
    const size_t count = static_cast<size_t>(std::min<int64_t>(last_ - position_, static_cast<int64_t>(chunk_samples_)));
    bytes_.resize(count * kSampleBytes);
    if (std::fread(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
      GiveUpRow(row, "file " + file_path_ + " holds fewer bytes than the row needs");
      continue;
    }
    file_at_ += static_cast<int64_t>(bytes_.size());
    chunk->samples.resize(count);
    for (size_t i = 0; i < count; ++i) chunk->samples[i] = FloatAt(&bytes_[i * kSampleBytes]);
    chunk->sample_rate = row.sample_rate;
    chunk->begin = row.begin + position_ / row.sample_rate;
    chunk->starts_stretch = row_starts_stretch_;
    row_starts_stretch_ = false;
    position_ += static_cast<int64_t>(count);
    any_read_ = true;
    read_rate_ = row.sample_rate;
    read_end_ = row.begin + position_ / row.sample_rate;
    if (position_ >= last_) row_open_ = false;
    return true;
  }
}

}  // namespace archivetools
