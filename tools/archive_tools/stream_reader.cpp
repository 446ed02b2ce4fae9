#include "tools/archive_tools/stream_reader.h"

#include <algorithm>
#include <bit>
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

// Little-endian 32-bit floats on a big-endian host.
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
  walk_.row_open = false;
  walk_.any_read = false;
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
  const int64_t at = row.offset + walk_.position * static_cast<int64_t>(kSampleBytes);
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
  if (!ReadChunk(chunk)) return false;
  chunk->whole_stretch = false;
  if (chunk->starts_stretch && stretch_test_ != nullptr) {
    chunk->whole_stretch = std::all_of(chunk->samples.begin(), chunk->samples.end(), stretch_test_) &&
                           RestOfStretchPasses();
  }
  return true;
}

bool StreamReader::RestOfStretchPasses() {
  const Walk walk = walk_;
  const size_t notices = notices_.size();
  const size_t bad_rows = bad_rows_.size();
  bool passes = true;
  while (passes && ReadChunk(&look_ahead_) && !look_ahead_.starts_stretch) {
    passes = std::all_of(look_ahead_.samples.begin(), look_ahead_.samples.end(), stretch_test_);
  }
  // What the look-ahead met is met again, and reported, when it is read.
  notices_.resize(notices);
  bad_rows_.resize(bad_rows);
  walk_ = walk;
  if (walk_.row_open) {
    const FileListRow& row = stream_.rows[walk_.next_row - 1];
    std::string error;
    if (!OpenRow(row, &error)) GiveUpRow(row, error);
  }
  return passes;
}

bool StreamReader::ReadChunk(SampleChunk* chunk) {
  Walk& w = walk_;
  for (;;) {
    while (!w.row_open) {
      if (w.next_row >= stream_.rows.size()) return false;
      const FileListRow& row = stream_.rows[w.next_row++];
      const int64_t count = RowSampleCount(row);
      const double rate = row.sample_rate;
      const double row_end = row.begin + count / rate;
      const bool overlaps = w.any_row && row.begin < w.rows_end - kContinuationIntervals / rate;
      const double earlier_end = w.rows_end;
      if (!w.any_row || row_end > w.rows_end) w.rows_end = row_end;
      w.any_row = true;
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
      w.row_starts_stretch = !w.any_read || w.read_rate != rate ||
                             std::fabs(first_time - w.read_end) >= kContinuationIntervals / rate;
      w.position = first;
      w.last = last;
      std::string error;
      if (!OpenRow(row, &error)) {
        GiveUpRow(row, error);
        continue;
      }
      w.row_open = true;
    }

    const FileListRow& row = stream_.rows[w.next_row - 1];
    const size_t count = static_cast<size_t>(std::min<int64_t>(w.last - w.position, static_cast<int64_t>(chunk_samples_)));
    chunk->samples.resize(count);
    // The file's bytes go straight into the samples: little-endian floats
    // are the host's own on every machine this is built for but one kind.
    static_assert(sizeof(float) == kSampleBytes);
    const size_t bytes = count * kSampleBytes;
    if (std::fread(chunk->samples.data(), 1, bytes, file_) != bytes) {
      GiveUpRow(row, "file " + file_path_ + " holds fewer bytes than the row needs");
      continue;
    }
    if constexpr (std::endian::native != std::endian::little) {
      for (float& sample : chunk->samples) sample = FloatAt(reinterpret_cast<const unsigned char*>(&sample));
    }
    file_at_ += static_cast<int64_t>(bytes);
    chunk->sample_rate = row.sample_rate;
    chunk->begin = row.begin + w.position / row.sample_rate;
    chunk->starts_stretch = w.row_starts_stretch;
    w.row_starts_stretch = false;
    w.position += static_cast<int64_t>(count);
    w.any_read = true;
    w.read_rate = row.sample_rate;
    w.read_end = row.begin + w.position / row.sample_rate;
    if (w.position >= w.last) w.row_open = false;
    return true;
  }
}

}  // namespace archivetools
