#include "tools/archive_tools/archive_streams.h"

#include <cmath>

#include "decode/data_block.h"
#include "platform/files.h"

namespace archivetools {
namespace {

bool MatchesFrom(std::string_view pattern, std::string_view code) {
  if (pattern.empty()) return code.empty();
  if (pattern.front() == '*') {
    // A run of stars matches what one does: collapsed, so that a pattern
    // from outside cannot make the search grow with its length.
    while (pattern.size() > 1 && pattern[1] == '*') pattern.remove_prefix(1);
    for (size_t skip = 0; skip <= code.size(); ++skip) {
      if (MatchesFrom(pattern.substr(1), code.substr(skip))) return true;
    }
    return false;
  }
  if (code.empty()) return false;
  if (pattern.front() != '?' && !EqualCodes(pattern.substr(0, 1), code.substr(0, 1))) return false;
  return MatchesFrom(pattern.substr(1), code.substr(1));
}

bool IsBlank(std::string_view location) {
  return location.empty() || location == kBlankLocation || location.find_first_not_of(' ') == std::string_view::npos;
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view code, bool location) {
  if (patterns.empty()) return true;
  for (const std::string& pattern : patterns) {
    if (location ? MatchesLocationPattern(pattern, code) : MatchesCodePattern(pattern, code)) return true;
  }
  return false;
}

}  // namespace

bool MatchesLocationPattern(std::string_view pattern, std::string_view location) {
  if (IsBlank(pattern)) return IsBlank(location);
  return MatchesFrom(pattern, IsBlank(location) ? std::string_view() : location);
}

bool MatchesCodePattern(std::string_view pattern, std::string_view code) { return MatchesFrom(pattern, code); }

std::string LocationCode(const std::string& location) { return IsBlank(location) ? std::string() : location; }

std::string StreamName(const FileListRow& row) {
  return row.station + "." + LocationCode(row.location) + "." + row.channel;
}

int64_t RowSampleCount(const FileListRow& row) {
  const double count = row.length * row.sample_rate;
  if (!std::isfinite(count) || count <= 0.0) return 0;
  return std::llround(count);
}

std::string RowFilePath(const std::string& data_dir, const FileListRow& row) {
  return platform::JoinPath(platform::JoinPath(data_dir, row.station), row.file_name);
}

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

bool ReadCatalogueRows(const ArchiveSettings& settings, const std::string& station, CatalogueDb* catalogue,
                       std::vector<FileListRow>* rows, std::string* error) {
  catalogue->data_source = settings.data_source;
  catalogue->user = settings.user;
  catalogue->password = settings.password;
  const std::string where = "database " + settings.data_source + " (" + settings.user + ")";
  if (!catalogue->Connect()) {
    *error = "cannot connect to " + where;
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
