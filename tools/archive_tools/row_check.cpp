/*
 * Checks file-list rows before their samples are read, and formats the stream names and messages
 * used to report them. RowProblem runs its checks in a fixed order and returns the first failure
 * as text, or an empty string for a usable row. CheckRow gives it the size of the row's file,
 * looking the file up only when its name is a plain name. RowSampleCount and RowFilePath give a
 * reader what it needs from a row that passed.
 */
#include "tools/archive_tools/row_check.h"

#include <cmath>
#include <cstdio>

#include "archive/file_name.h"
#include "decode/record_limits.h"
#include "decode/time_conv.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace archivetools {
namespace {

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

bool IsBlankLocation(std::string_view location) {
  // A location counts as blank when it is empty, equal to kBlankLocation, or made only of spaces.
  return location.empty() || location == kBlankLocation || location.find_first_not_of(' ') == std::string_view::npos;
}

std::string LocationCode(const std::string& location) {
  return IsBlankLocation(location) ? std::string() : location;
}

std::string StreamName(const FileListRow& row) {
  // A blank location leaves two dots, as in "ABC..BHZ".
  return row.station + "." + LocationCode(row.location) + "." + row.channel;
}

// file_size is tested only after every field check. The kLinkOnTheWay value is tested before any
// other negative value, which means the file is missing or not a plain file.
std::string RowProblem(const FileListRow& row, int64_t file_size) {
  if (!row.unreadable.empty()) return row.unreadable;
  if (row.station.empty()) return "STA is empty";
  if (row.channel.empty()) return "CH is empty";
  if (!platform::IsPlainFileName(row.file_name)) {
    return "CPATH '" + row.file_name + "' is not a file name in the station's directory";
  }
  if (!SampleRateInRange(row.sample_rate)) {
    return "SPS " + Number(row.sample_rate) + " is not a sample rate from " + Number(kMinSampleRate) + " to " +
           Number(kMaxSampleRate);
  }
  if (!TimeInRange(row.begin)) {
    return "TBEGIN " + Number(row.begin) + " is not a time in the years " + std::to_string(kEarliestYear) + " to " +
           std::to_string(kLatestYear);
  }
  // With the rate in its bounds, a finite TQTY gives a finite count; the
  // file's size bounds it before it becomes an integer.
  const double samples = row.length * row.sample_rate;
  const double whole = std::nearbyint(samples);
  // For 60 s at 10 sps, samples is 600. A product within kWholeSampleTolerance of a whole number
  // counts as that number, and whole is the value the size check below uses.
  if (!std::isfinite(samples) || whole < 1.0 || std::fabs(samples - whole) > kWholeSampleTolerance) {
    return "TQTY " + Number(row.length) + " x SPS " + Number(row.sample_rate) + " = " + Number(samples) +
           " is not a whole number of samples, at least one";
  }
  if (row.offset < 0 || row.offset % static_cast<int64_t>(kSampleBytes) != 0) {
    return "FOFF " + std::to_string(row.offset) + " is not a byte offset of a sample (a multiple of 4, at least 0)";
  }
  if (file_size == platform::kLinkOnTheWay)
    return "file " + row.file_name + " or its station's directory is a symbolic link: not followed out of the archive";
  if (file_size < 0) return "file " + row.file_name + " is missing or not a plain file";
  // Computed in double so that a large count cannot overflow an integer: FOFF 400 with 1000
  // samples needs 400 + 1000 * 4 = 4400 bytes.
  const double needed = static_cast<double>(row.offset) + whole * static_cast<double>(kSampleBytes);
  if (needed > static_cast<double>(file_size)) {
    return "file " + row.file_name + " holds " + std::to_string(file_size) + " bytes, the row needs " +
           Number(needed);
  }
  return std::string();
}

std::string RowFilePath(const std::string& data_dir, const FileListRow& row) {
  return platform::JoinPath(StationDirectory(data_dir, row.station), row.file_name);
}

std::string CheckRow(const std::string& data_dir, const FileListRow& row) {
  // The file is looked at only for a row whose CPATH stays in its directory.
  const bool plain = row.unreadable.empty() && platform::IsPlainFileName(row.file_name);
  // The -1 size is never examined, because RowProblem returns for an unreadable row or a non-plain
  // name before it reaches the size checks.
  return RowProblem(row, plain ? platform::FileSizeBelow(data_dir, {platform::SafeFileName(row.station), row.file_name})
                               : -1);
}

int64_t RowSampleCount(const FileListRow& row) {
  const double count = row.length * row.sample_rate;
  // The negated test also returns 0 for NaN, and the upper bound keeps llround within int64_t.
  if (!(count > 0.0 && count < 9.0e18)) return 0;
  return std::llround(count);
}

std::string BadRowLine(const FileListRow& row, const std::string& reason) {
  // Gives lines such as "bad row NINDEX 7 (ABC..BHZ): STA is empty", with the location left out
  // when it is blank.
  return "bad row NINDEX " + std::to_string(row.index) + " (" + StreamName(row) + "): " + reason;
}

}  // namespace archivetools
