// The archive as the tools see it: FILELIST rows grouped into streams
// (stream_reader.h reads their samples).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/archive_settings.h"
#include "catalogue/catalogue_db.h"
#include "catalogue/filelist_rows.h"
#include "tools/archive_tools/row_check.h"

namespace archivetools {

// True when `code` matches `pattern`: '?' stands for one character, '*'
// for any run of them, letters match without regard to case. The pattern
// "??" (or an empty one) selects the blank location code only, as in the
// INI files.
bool MatchesLocationPattern(std::string_view pattern, std::string_view location);
bool MatchesCodePattern(std::string_view pattern, std::string_view code);

// The rows of one stream, oldest first.
struct StreamRows {
  std::vector<FileListRow> rows;
};

// Splits rows (ordered by station, channel, location, begin) into streams,
// keeping those whose channel and location match one of the patterns (an
// empty list matches everything).
std::vector<StreamRows> GroupStreams(const std::vector<FileListRow>& rows, const std::vector<std::string>& channels,
                                     const std::vector<std::string>& locations);

// The streams a tool reads: GroupStreams of the rows that pass the row
// check (CheckRow), and one line (BadRowLine) for each selected row that
// does not. A bad row whose begin (in its years) lies at or after `end`,
// or whose begin and length put it before `begin`, is left out without a
// line: it is not what was asked for.
struct Selection {
  std::vector<StreamRows> streams;
  std::vector<std::string> bad_rows;
};
Selection SelectStreams(const std::string& data_dir, const std::vector<FileListRow>& rows,
                        const std::vector<std::string>& channels, const std::vector<std::string>& locations,
                        double begin = -HUGE_VAL, double end = HUGE_VAL);

// Connects `catalogue`, made with `settings.catalogue`, and reads the rows
// of `station` (all stations when empty) that may hold samples from `begin`
// to `end` (ReadWindowRows). False, with a message in `error` that names the
// data source and user but never the password.
bool ReadCatalogueRows(const ArchiveSettings& settings, const std::string& station, CatalogueDb* catalogue,
                       std::vector<FileListRow>* rows, std::string* error, double begin = -HUGE_VAL,
                       double end = HUGE_VAL);

// The rows of `station` (all when empty) that may hold samples from `begin`
// to `end`, and those a row check must refuse (CatalogueDb::ReadFileList
// with a window): the window is widened by what a row's end from its TQTY
// may miss the end of its samples, so no row of the window is left out;
// the rows just outside it are left to the readers.
CatalogueStatus ReadWindowRows(CatalogueDb* catalogue, const std::string& station, double begin, double end,
                               std::vector<FileListRow>* rows);

}  // namespace archivetools
