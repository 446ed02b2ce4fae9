// The archive as the tools see it: FILELIST rows grouped into streams, and
// the samples a stream's rows hold over a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_settings.h"
#include "catalogue/catalogue_db.h"
#include "catalogue/filelist_rows.h"

namespace archivetools {

// The location code the catalogue registers for the blank code.
constexpr std::string_view kBlankLocation = "??";
constexpr size_t kSampleBytes = 4;

// True when `code` matches `pattern`: '?' stands for one character, '*'
// for any run of them, letters match without regard to case. The pattern
// "??" (or an empty one) selects the blank location code only, as in the
// INI files.
bool MatchesLocationPattern(std::string_view pattern, std::string_view location);
bool MatchesCodePattern(std::string_view pattern, std::string_view code);

// The location code as miniSEED and people write it: blank for "??".
std::string LocationCode(const std::string& location);
// "STA.LOC.CHAN" with the blank location empty.
std::string StreamName(const FileListRow& row);

// Samples a row holds: TQTY x SPS rounded to the nearest whole number
// (older rows carry TQTY as a sum with rounding error).
int64_t RowSampleCount(const FileListRow& row);
// Where the row's file lies: DATA/STATION/CPATH.
std::string RowFilePath(const std::string& data_dir, const FileListRow& row);

// The rows of one stream, oldest first.
struct StreamRows {
  std::vector<FileListRow> rows;
};

// Splits rows (ordered by station, channel, location, begin) into streams,
// keeping those whose channel and location match one of the patterns (an
// empty list matches everything).
std::vector<StreamRows> GroupStreams(const std::vector<FileListRow>& rows, const std::vector<std::string>& channels,
                                     const std::vector<std::string>& locations);

// A run of samples without a break.
struct Stretch {
  double begin = 0.0;
  double sample_rate = 0.0;
  std::vector<float> samples;
};

// What a window of one stream holds.
struct WindowSamples {
  std::vector<Stretch> stretches;
  // One line per row that begins before the rows read so far end (the
  // overlap is kept as a stretch of its own, not merged).
  std::vector<std::string> overlaps;
};

// Reads the samples of `stream` from `begin` (inclusive) to `end`
// (exclusive). Rows that continue one another within half a sample join
// into one stretch. False, with a message in `error`, when a file cannot be
// read or holds fewer bytes than a row needs.
bool ReadWindow(const std::string& data_dir, const StreamRows& stream, double begin, double end,
                WindowSamples* window, std::string* error);

// Connects `catalogue`, made with `settings.catalogue`, and reads the rows
// of `station` (all stations when empty). False, with a message in `error` that names the data
// source and user but never the password.
bool ReadCatalogueRows(const ArchiveSettings& settings, const std::string& station, CatalogueDb* catalogue,
                       std::vector<FileListRow>* rows, std::string* error);

}  // namespace archivetools
