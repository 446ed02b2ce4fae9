/*
 * Checks catalogue rows against the archive files without writing to either. CheckArchive lets
 * SelectStreams pick the streams and collect bad rows. CheckStream walks each stream's rows in
 * order, looking for overlaps and gaps in time. Each row's byte range is also filed under its file
 * path, and CheckFile tests the ranges of each file against the file's size. Problems, gaps and
 * tails gather in one CheckReport. RunCheck parses the arguments, reads the catalogue, prints
 * gaps, then tails, then problems and a summary, and maps the result to the shared exit statuses.
 */
#include "tools/check/archive_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "decode/time_conv.h"
#include "platform/files.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/tool_arguments.h"

namespace check {
namespace {

using archivetools::kExitCannotRun;
using archivetools::kExitOk;
using archivetools::kExitProblem;

constexpr const char* kUsage =
    "usage: selvadur-check [station=STA] [chan=BHZ,...] [lcode=00,??]\n"
    "                      [odbc=DSN] [user=USER] [password=PW] [data=DIR] [ini=PATH]\n"
    "Checks the archive against its catalogue, for one station or all (chan= and lcode=\n"
    "narrow it to some streams): every FILELIST row's bytes lie inside its file, TQTY x SPS\n"
    "is a whole number of samples, the rows of a stream do not overlap in time, no two rows\n"
    "share bytes, every byte of a file up to its last row belongs to a row, and every row passes\n"
    "the row check (codes, times, rate, offset, file name). Prints one line per problem and lists\n"
    "the gaps of each stream and the bytes after a file's last row (what a stopped run leaves),\n"
    "which are information. Reads only.\n"
    "Exit status: 0 consistent, 1 problems found, 2 cannot run.\n";

// Rows closer than this many sample intervals continue one another.
constexpr double kContinuationIntervals = 0.5;

// Names a row by its stream and begin time, for the overlap and shared-byte lines.
std::string RowName(const FileListRow& row) {
  return archivetools::StreamName(row) + " row at " + FormatIsoTime(row.begin);
}

// %.6g keeps six significant digits: 0.25 prints "0.25 s", and 1234567 prints "1.23457e+06 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g s", seconds);
  return text;
}

// A row's bytes in its file, begin inclusive and end exclusive, with the row kept for naming.
struct ByteRange {
  int64_t begin;
  int64_t end;
  const FileListRow* row;
};

// Takes the ranges by value because it sorts them by begin, and the sweep below relies on that
// order. A negative size from FileSize stops the check of that file after one problem line.
void CheckFile(const std::string& path, std::vector<ByteRange> ranges, CheckReport* report) {
  const int64_t size = platform::FileSize(path);
  if (size < 0) {
    report->problems.push_back("file " + path + " is missing or unreadable; " + std::to_string(ranges.size()) +
                               " rows point at it");
    return;
  }
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  // needed is the furthest end of any row; past_end counts the rows ending beyond the size, for
  // the one line below.
  int64_t needed = 0;
  size_t past_end = 0;
  for (const ByteRange& range : ranges) {
    needed = std::max(needed, range.end);
    if (range.end > size) ++past_end;
  }
  if (needed > size) {
    report->problems.push_back("file " + path + " holds " + std::to_string(size) + " bytes, its rows need " +
                               std::to_string(needed) + " (" + std::to_string(past_end) + " rows reach past its end)");
  }
  // covered is the furthest end reached so far, and last is the row that reached it. Example:
  // ranges [0,80) and [120,200) in a 200-byte file give covered 80 at the second range, so bytes
  // 80 to 120 are reported. Ranges [0,120) and [80,200) instead share bytes from 80.
  int64_t covered = 0;
  const FileListRow* last = nullptr;
  for (const ByteRange& range : ranges) {
    // A hole is reported only below the file's size; bytes missing past the end were already
    // counted in the size line.
    if (range.begin > covered && covered < size) {
      const int64_t end = std::min(range.begin, size);
      report->problems.push_back("file " + path + ": bytes " + std::to_string(covered) + " to " + std::to_string(end) +
                                 " (" + std::to_string(end - covered) + " bytes) belong to no row");
    } else if (range.begin < covered && last != nullptr) {
      report->problems.push_back("file " + path + ": " + RowName(*range.row) + " shares bytes from " +
                                 std::to_string(range.begin) + " with " + RowName(*last));
    }
    // Only a range reaching further moves covered, so a range lying wholly inside another does not
    // pull back what later ranges are compared with.
    if (range.end > covered) {
      covered = range.end;
      last = range.row;
    }
  }
  // A stopped or killed run may have written bytes it could not register:
  // by design, so information only. Bytes between rows are a problem.
  if (size > covered) {
    report->tails.push_back("tail: file " + path + ": bytes " + std::to_string(covered) + " to " +
                            std::to_string(size) + " (" + std::to_string(size - covered) +
                            " bytes) after its last row belong to no row");
  }
}

// Walks the stream's rows in begin order. half is half a sample interval: at 10 sps it is 0.05 s,
// so a row beginning within 0.05 s of the latest end continues it. A row beginning earlier is an
// overlap, and one beginning later leaves a gap.
void CheckStream(const archivetools::StreamRows& stream, CheckReport* report) {
  bool any = false;
  double end = 0.0;
  const FileListRow* reaching = nullptr;  // the row that ends last so far
  for (const FileListRow& row : stream.rows) {
    const double half = kContinuationIntervals / row.sample_rate;
    const double row_end = row.begin + archivetools::RowSampleCount(row) / row.sample_rate;
    // The overlap is capped at the row's own end, so a row lying inside another reports its whole
    // length.
    if (any && row.begin < end - half) {
      report->problems.push_back(RowName(row) + " overlaps " + RowName(*reaching) + " by " +
                                 Seconds(std::min(end, row_end) - row.begin));
    } else if (any && row.begin > end + half) {
      report->gaps.push_back("gap: " + archivetools::StreamName(row) + " from " + FormatIsoTime(end) + " to " +
                             FormatIsoTime(row.begin) + " (" + Seconds(row.begin - end) + ")");
    }
    // end keeps the latest end of any row so far, so a short row inside a long one does not make
    // the next row look like a gap.
    if (!any || row_end > end) {
      end = row_end;
      reaching = &row;
    }
    any = true;
  }
}

}  // namespace

// SelectStreams' bad rows open the problem list. The ByteRange pointers refer to rows held in
// selection, which outlives every CheckFile call. The map's ordered keys make CheckFile run in
// path order.
CheckReport CheckArchive(const std::string& data_dir, const std::vector<FileListRow>& rows,
                         const std::vector<std::string>& channels, const std::vector<std::string>& locations) {
  CheckReport report;
  const archivetools::Selection selection = archivetools::SelectStreams(data_dir, rows, channels, locations);
  report.problems = selection.bad_rows;
  const std::vector<archivetools::StreamRows>& streams = selection.streams;
  std::map<std::string, std::vector<ByteRange>> files;
  for (const archivetools::StreamRows& stream : streams) {
    CheckStream(stream, &report);
    for (const FileListRow& row : stream.rows) {
      // Byte length is samples times kSampleBytes: in the tests, 2 s at 10 sps is 20 samples and
      // 80 bytes.
      const int64_t bytes = archivetools::RowSampleCount(row) * static_cast<int64_t>(archivetools::kSampleBytes);
      files[archivetools::RowFilePath(data_dir, row)].push_back(ByteRange{row.offset, row.offset + bytes, &row});
    }
  }
  for (const auto& [path, ranges] : files) CheckFile(path, ranges, &report);
  report.streams = streams.size();
  report.files = files.size();
  return report;
}

int RunCheck(int argc, const char* const* argv) {
  archivetools::ToolArguments arguments;
  std::string error;
  if (!archivetools::ParseToolArguments(argc, argv, {}, &arguments, &error)) {
    std::fputs(kUsage, stderr);
    std::fprintf(stderr, "selvadur-check: %s\n", error.c_str());
    return kExitCannotRun;
  }
  if (arguments.help) {
    archivetools::PrintHelp("selvadur-check", kUsage);
    return kExitOk;
  }
  // The check works on whole streams, so a window is refused rather than ignored.
  if (arguments.window_given) {
    std::fprintf(stderr, "selvadur-check: checks whole streams; tw= is not taken\n");
    return kExitCannotRun;
  }
  CatalogueDb catalogue(arguments.settings.catalogue);
  std::vector<FileListRow> rows;
  if (!archivetools::ReadCatalogueRows(arguments.settings, arguments.station, &catalogue, &rows, &error)) {
    std::fprintf(stderr, "selvadur-check: %s\n", error.c_str());
    return kExitCannotRun;
  }
  // Reading no rows at all is status 2, not 1: there is nothing to check.
  if (rows.empty()) {
    std::fprintf(stderr, "selvadur-check: no FILELIST rows%s\n",
                 arguments.station.empty() ? "" : (" of station " + arguments.station).c_str());
    return kExitCannotRun;
  }
  const CheckReport report = CheckArchive(arguments.settings.data_dir, rows, arguments.channels, arguments.locations);
  for (const std::string& gap : report.gaps) std::printf("%s\n", gap.c_str());
  for (const std::string& tail : report.tails) std::printf("%s\n", tail.c_str());
  for (const std::string& problem : report.problems) std::printf("problem: %s\n", problem.c_str());
  // rows.size() counts every row read, including those of streams that chan= or lcode= left out.
  std::printf("%zu rows of %zu streams in %zu files: %s\n", rows.size(), report.streams, report.files,
              report.problems.empty() ? "consistent" : (std::to_string(report.problems.size()) + " problems").c_str());
  return report.problems.empty() ? kExitOk : kExitProblem;
}

}  // namespace check
