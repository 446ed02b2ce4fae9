// The one check every program that reads the archive puts a FILELIST row
// through before it believes anything the row says: a row in, "good" or the
// reason out. Nothing is allocated or read for a row that fails it, so a
// damaged or hostile row can neither lead a reader out of the data
// directory nor make it read or allocate more than the row's file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/filelist_rows.h"

namespace archivetools {

// The location code the catalogue registers for the blank code.
constexpr std::string_view kBlankLocation = "??";
constexpr size_t kSampleBytes = 4;
// TQTY x SPS may miss a whole number by this much (older rows carry TQTY as
// a sum with rounding error) and still be whole.
constexpr double kWholeSampleTolerance = 0.01;

// Why the row cannot be read, or empty text when it can. `file_size` is the
// size in bytes of the row's file (RowFilePath), -1 when there is none.
// A row is good when:
// - every column was read (FileListRow::unreadable is empty), STA and CH
//   are not empty;
// - CPATH is a plain file name: the file lies in the station's directory;
// - SPS is within the record limits (kMinSampleRate..kMaxSampleRate);
// - TBEGIN is finite and within the years kEarliestYear..kLatestYear;
// - TQTY x SPS is a whole number of samples (to 0.01), at least one;
// - FOFF is at least 0 and a multiple of the 4 bytes of a sample;
// - the file is there and holds FOFF + 4 x TQTY x SPS bytes;
// - neither the file nor its station directory is a symbolic link.
// Pure: it looks at its arguments only.
std::string RowProblem(const FileListRow& row, int64_t file_size);

// RowProblem with the size of the row's file under `data_dir`.
std::string CheckRow(const std::string& data_dir, const FileListRow& row);

// Where the row's file lies: DATA/<station directory>/CPATH, the station
// directory named as the logger names it. Only for a row whose CPATH is a
// plain file name (RowProblem says so).
std::string RowFilePath(const std::string& data_dir, const FileListRow& row);

// Samples a good row holds: TQTY x SPS rounded to the nearest whole number
// (older rows carry TQTY as a sum with rounding error).
int64_t RowSampleCount(const FileListRow& row);

// True for the blank location code: "??", empty or all blanks.
bool IsBlankLocation(std::string_view location);
// The location code as miniSEED and people write it: blank for "??" (and
// for an empty or all-blank LCODE).
std::string LocationCode(const std::string& location);
// "STA.LOC.CHAN" with the blank location empty.
std::string StreamName(const FileListRow& row);

// The line that reports a bad row: "bad row NINDEX 17 (ABC.00.BHZ): <reason>".
std::string BadRowLine(const FileListRow& row, const std::string& reason);

}  // namespace archivetools
