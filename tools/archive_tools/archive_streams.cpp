/*
 * Filters FILELIST rows by channel and location patterns, cuts the rows that match into streams of
 * consecutive rows sharing station, channel and location code, and sets apart the rows the row
 * check refuses as report lines. SelectStreams does the filtering and checking. It then passes the
 * good rows to GroupStreams with empty pattern lists, so they are not filtered a second time.
 * ReadCatalogueRows connects first and reads through ReadWindowRows, which widens the time window
 * by a fixed margin on both sides. A kNoRow status from the catalogue counts as an empty result,
 * not as an error.
 */
#include "tools/archive_tools/archive_streams.h"

#include <cmath>

#include "decode/data_block.h"
#include "decode/record_limits.h"
#include "platform/files.h"

namespace archivetools {
namespace {

// Matches one pattern character per call. A star tries every suffix of the code, the empty one
// included (skip == code.size()), so "*" also matches an empty code. Example: "*Z" against "HHZ"
// tries "HHZ" and "HZ", then succeeds on "Z".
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
  // Every pattern character other than a star needs one code character.
  if (code.empty()) return false;
  // '?' takes any single character; any other character must match through EqualCodes.
  if (pattern.front() != '?' && !EqualCodes(pattern.substr(0, 1), code.substr(0, 1))) return false;
  return MatchesFrom(pattern.substr(1), code.substr(1));
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view code, bool location) {
  // An empty pattern list selects every code.
  if (patterns.empty()) return true;
  for (const std::string& pattern : patterns) {
    if (location ? MatchesLocationPattern(pattern, code) : MatchesCodePattern(pattern, code)) return true;
  }
  return false;
}

}  // namespace

bool MatchesLocationPattern(std::string_view pattern, std::string_view location) {
  // A blank pattern selects only blank locations. Otherwise a blank location is matched as the
  // empty string, so "*" takes it but "0?" does not.
  if (IsBlankLocation(pattern)) return IsBlankLocation(location);
  return MatchesFrom(pattern, IsBlankLocation(location) ? std::string_view() : location);
}

bool MatchesCodePattern(std::string_view pattern, std::string_view code) { return MatchesFrom(pattern, code); }

std::vector<StreamRows> GroupStreams(const std::vector<FileListRow>& rows, const std::vector<std::string>& channels,
                                     const std::vector<std::string>& locations) {
  std::vector<StreamRows> streams;
  for (const FileListRow& row : rows) {
    if (!MatchesAny(channels, row.channel, false) || !MatchesAny(locations, row.location, true)) continue;
    // Only the last stream is compared, so the input must already be sorted by station, channel,
    // location and time. A key that comes back after a different one starts a new stream.
    // Locations are compared through LocationCode, not as stored.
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
    // Only a row whose begin can be believed can be known to lie elsewhere:
    // after the window whatever its length, before it when its end can be
    // believed too.
    const double row_end = row.begin + row.length;
    // Example with the window [100, 200]: a bad row beginning at 250 is dropped, and so is one
    // beginning at 50 with length 20 (end 70 ≤ 100). A row at 50 whose length is infinite or NaN
    // is still reported, because its end cannot be placed.
    if (TimeInRange(row.begin) && (row.begin >= end || (std::isfinite(row_end) && row_end <= begin))) continue;
    selection.bad_rows.push_back(BadRowLine(row, problem));
  }
  // The good rows have already passed the patterns, so none are applied again.
  selection.streams = GroupStreams(good, {}, {});
  return selection;
}

CatalogueStatus ReadWindowRows(CatalogueDb* catalogue, const std::string& station, double begin, double end,
                               std::vector<FileListRow>* rows) {
  // A row's samples end within this of TBEGIN + TQTY (TQTY x SPS whole to
  // kWholeSampleTolerance samples, at the lowest rate).
  constexpr double kRowEndMarginSeconds = kWholeSampleTolerance / kMinSampleRate + 1.0;
  return catalogue->ReadFileList(station, begin - kRowEndMarginSeconds, end + kRowEndMarginSeconds, rows);
}

bool ReadCatalogueRows(const ArchiveSettings& settings, const std::string& station, CatalogueDb* catalogue,
                       std::vector<FileListRow>* rows, std::string* error, double begin, double end) {
  const std::string where = "database " + settings.catalogue.data_source + " (" + settings.catalogue.user + ")";
  if (!catalogue->Connect()) {
    *error = "cannot connect to " + where + ": " + catalogue->connect_failure();
    return false;
  }
  const CatalogueStatus status = ReadWindowRows(catalogue, station, begin, end, rows);
  if (status == CatalogueStatus::kNoRow) {
    // No rows is a valid answer: `rows` is emptied and the call succeeds.
    rows->clear();
  } else if (status != CatalogueStatus::kOk) {
    *error = "cannot read FILELIST of " + where;
    return false;
  }
  return true;
}

}  // namespace archivetools
