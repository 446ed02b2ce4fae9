#include "tools/archive_tools/archive_streams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decode/data_block.h"
#include "decode/record_limits.h"
#include "decode/time_conv.h"
#include "platform/files.h"

namespace archivetools {
namespace {

// Rows within this fraction of a sample interval of each other's end
// continue one another.
constexpr double kContinuationIntervals = 0.5;
// A sample this close to a window edge (in sample intervals) counts as on
// it: epoch seconds near 1.7e9 carry about 2e-7 s of rounding.
constexpr double kEdgeIntervals = 1e-3;

bool MatchesFrom(std::string_view pattern, std::string_view code) {
  if (pattern.empty()) return code.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= code.size(); ++skip) {
      if (MatchesFrom(pattern.substr(1), code.substr(skip))) return true;
    }
    return false;
  }
  if (code.empty()) return false;
  if (pattern.front() != '?' && !EqualCodes(pattern.substr(0, 1), code.substr(0, 1))) return false;
  return MatchesFrom(pattern.substr(1), code.substr(1));
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view code, bool location) {
  if (patterns.empty()) return true;
  for (const std::string& pattern : patterns) {
    if (location ? MatchesLocationPattern(pattern, code) : MatchesCodePattern(pattern, code)) return true;
  }
  return false;
}

// Little-endian 32-bit floats, whatever the host.
float FloatAt(const unsigned char* bytes) {
  uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An open file that closes itself.
class InputFile {
 public:
  explicit InputFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~InputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// Samples [first, first + count) of the row.
bool ReadRowSamples(const std::string& data_dir, const FileListRow& row, int64_t first, int64_t count,
                    std::vector<float>* samples, std::string* error) {
  const std::string path = RowFilePath(data_dir, row);
  InputFile file(path);
  if (file.get() == nullptr) {
    *error = "cannot read file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * kSampleBytes);
  const int64_t at = row.offset + first * static_cast<int64_t>(kSampleBytes);
  if (row.offset < 0 || std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    *error = "file " + path + " holds fewer bytes than the row needs";
    return false;
  }
  for (size_t i = 0; i < bytes.size(); i += kSampleBytes) samples->push_back(FloatAt(&bytes[i]));
  return true;
}

}  // namespace

bool MatchesLocationPattern(std::string_view pattern, std::string_view location) {
  if (IsBlankLocation(pattern)) return IsBlankLocation(location);
  return MatchesFrom(pattern, IsBlankLocation(location) ? std::string_view() : location);
}

bool MatchesCodePattern(std::string_view pattern, std::string_view code) { return MatchesFrom(pattern, code); }

std::vector<StreamRows> GroupStreams(const std::vector<FileListRow>& rows, const std::vector<std::string>& channels,
                                     const std::vector<std::string>& locations) {
  std::vector<StreamRows> streams;
  for (const FileListRow& row : rows) {
    if (!MatchesAny(channels, row.channel, false) || !MatchesAny(locations, row.location, true)) continue;
    const bool same = !streams.empty() && streams.back().rows.back().station == row.station &&
                      streams.back().rows.back().channel == row.channel &&
                      LocationCode(streams.back().rows.back().location) == LocationCode(row.location);
    if (!same) streams.emplace_back();
    streams.back().rows.push_back(row);
  }
  return streams;
}

Selection SelectStreams(const std::string& data_dir, const std::vector<FileListRow>& rows,
                        const std::vector<std::string>& channels, const std::vector<std::string>& locations,
                        double begin, double end) {
  Selection selection;
  std::vector<FileListRow> good;
  for (const FileListRow& row : rows) {
    if (!MatchesAny(channels, row.channel, false) || !MatchesAny(locations, row.location, true)) continue;
    const std::string problem = CheckRow(data_dir, row);
    if (problem.empty()) {
      good.push_back(row);
      continue;
    }
    // Only a row whose times can be believed can be known to lie elsewhere.
    const double row_end = row.begin + row.length;
    if (TimeInRange(row.begin) && std::isfinite(row_end) && (row_end <= begin || row.begin >= end)) continue;
    selection.bad_rows.push_back(BadRowLine(row, problem));
  }
  selection.streams = GroupStreams(good, {}, {});
  return selection;
}

void ReadWindow(const std::string& data_dir, const StreamRows& stream, double begin, double end,
                WindowSamples* window) {
  double stretch_end = 0.0;
  double rows_end = 0.0;
  bool any = false;
  for (const FileListRow& row : stream.rows) {
    const int64_t count = RowSampleCount(row);
    if (count == 0 || !(row.sample_rate > 0.0)) continue;
    const double rate = row.sample_rate;
    const double row_end = row.begin + count / rate;
    const bool overlaps = any && row.begin < rows_end - kContinuationIntervals / rate;
    const double earlier_end = rows_end;
    if (!any || row_end > rows_end) rows_end = row_end;
    any = true;
    if (row_end <= begin || row.begin >= end) continue;
    if (overlaps) {
      window->overlaps.push_back("overlap: " + StreamName(row) + " row at " + FormatIsoTime(row.begin) +
                                 " begins before the rows before it end at " + FormatIsoTime(earlier_end));
    }
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil((begin - row.begin) * rate - kEdgeIntervals)));
    const int64_t last = std::min<int64_t>(count, static_cast<int64_t>(std::ceil((end - row.begin) * rate - kEdgeIntervals)));
    if (last <= first) continue;
    const double first_time = row.begin + first / rate;
    const bool continues = !window->stretches.empty() && window->stretches.back().sample_rate == rate &&
                           std::fabs(first_time - stretch_end) < kContinuationIntervals / rate;
    if (!continues) window->stretches.push_back(Stretch{first_time, rate, {}});
    std::string error;
    if (!ReadRowSamples(data_dir, row, first, last - first, &window->stretches.back().samples, &error)) {
      window->bad_rows.push_back(BadRowLine(row, error));
      if (window->stretches.back().samples.empty()) window->stretches.pop_back();
      // What follows starts a stretch of its own.
      stretch_end = -HUGE_VAL;
      continue;
    }
    stretch_end = first_time + (last - first) / rate;
  }
}

bool ReadCatalogueRows(const ArchiveSettings& settings, const std::string& station, CatalogueDb* catalogue,
                       std::vector<FileListRow>* rows, std::string* error) {
  const std::string where = "database " + settings.catalogue.data_source + " (" + settings.catalogue.user + ")";
  if (!catalogue->Connect()) {
    *error = "cannot connect to " + where + ": " + catalogue->connect_failure();
    return false;
  }
  const CatalogueStatus status = catalogue->ReadFileList(station, rows);
  if (status == CatalogueStatus::kNoRow) {
    rows->clear();
  } else if (status != CatalogueStatus::kOk) {
    *error = "cannot read FILELIST of " + where;
    return false;
  }
  return true;
}

}  // namespace archivetools
