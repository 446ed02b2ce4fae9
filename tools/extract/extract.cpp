/*
 * Writes the archived samples of one station's streams inside a time window, as miniSEED records
 * or as ASCII lines. RunExtract checks the arguments, reads the catalogue rows for the window and
 * lets SelectStreams choose the streams. For each stream, a StreamReader yields chunks, which go
 * either to a RecordWriter, whose write_record callback writes into the shared Output, or to
 * WriteAscii. Output opens the file only at the first chunk and removes it unless Close ran.
 * Progress draws a bar on standard error. Bad rows from the selection and from the readers are
 * printed at the end and make the exit status 1.
 */
#include "tools/extract/extract.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/tool_arguments.h"
#include "tools/archive_tools/miniseed_writer.h"
#include "tools/archive_tools/stream_reader.h"

namespace extract {
namespace {

using archivetools::kExitCannotRun;
using archivetools::kExitOk;
using archivetools::kExitProblem;

constexpr const char* kUsage =
    "usage: selvadur-extract station=STA tw=BEGIN:END out=FILE [chan=BHZ,...] [lcode=00,??]\n"
    "                        [network=XX] [encoding=auto|float32] [reclen=512] [format=mseed|ascii]\n"
    "                        [odbc=DSN] [user=USER] [password=PW] [data=DIR] [ini=PATH]\n"
    "Writes the archived samples of the station's streams from BEGIN (inclusive) to END\n"
    "(exclusive), each as Y,M,D,h,m,s in UTC, to FILE as miniSEED 2 records, one encoding per\n"
    "stretch without a gap: Steim-2 when every sample of the stretch in the window is a whole\n"
    "number Steim-2 holds, else FLOAT32, the archive's own values (encoding=float32: FLOAT32\n"
    "throughout; encoding=steim2 is auto), or with format=ascii one sample per line as TIME,VALUE\n"
    "(out=- writes to standard output). The network code is network=, else NETWORK= of the\n"
    "station's group in the INI file, else XX. chan= and lcode= take lists and the wildcards\n"
    "? and *; lcode=?? is the blank code. Gaps stay gaps; rows that overlap are reported and\n"
    "written as they are. Samples are written as they are read, whatever the window. A row that\n"
    "fails the row check is named with its NINDEX and the reason, and left out.\n"
    "Exit status: 0 written, 1 nothing archived in the window or a bad row left out, 2 cannot run.\n";

constexpr int kDefaultRecordLength = 512;
// Record lengths a miniSEED 2 record may have: powers of two.
constexpr int kMinRecordLength = 128;
// 1 << 20 is 1048576, the upper limit named in the reclen= message.
constexpr int kMaxRecordLength = 1 << 20;
// A progress bar is drawn for windows of at least this many seconds.
constexpr double kProgressSeconds = 86400.0;
constexpr int kProgressWidth = 40;

// Prints the message under the program's name and hands the status back, so each caller can fail
// in one return.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "selvadur-extract: %s\n", message.c_str());
  return status;
}

// Opened at the first sample, so that a window without samples leaves no
// file; a file left half-written by a failed read is removed.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {}
  // A file still open here was never passed to Close, so an early return from RunExtract removes
  // whatever was written; standard output is left alone.
  ~Output() {
    if (file_ != nullptr && file_ != stdout) {
      std::fclose(file_);
      std::remove(path_.c_str());
    }
  }
  // A repeated call returns true at once, so it can run before every chunk.
  bool Open() {
    if (file_ != nullptr) return true;
    file_ = path_ == "-" ? stdout : std::fopen(path_.c_str(), "wb");
    return file_ != nullptr;
  }
  bool opened() const { return file_ != nullptr; }
  // Keeps the file.
  bool Close() {
    // file_ is cleared first, so the destructor keeps the file even when closing fails; standard
    // output is only flushed.
    std::FILE* file = file_;
    file_ = nullptr;
    return file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  }
  std::FILE* get() const { return file_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// The share of the window written, drawn as a bar: streams are read one
// after the other, each over the whole window.
class Progress {
 public:
  Progress(bool shown, size_t streams, double begin, double end)
      : shown_(shown), streams_(streams), begin_(begin), end_(end) {}
  // share is the whole streams already read plus the fraction of the window reached in the current
  // one. With 2 streams, midway through the second: (1 + 0.5) / 2 = 0.75, so 30 of 40 cells and
  // 75%. The bar is redrawn only when the cell count changes, and drawn_ starts at -1 so the first
  // call always draws.
  void At(size_t stream, double t) {
    if (!shown_) return;
    const double share = (stream + std::clamp((t - begin_) / (end_ - begin_), 0.0, 1.0)) / streams_;
    const int filled = static_cast<int>(share * kProgressWidth);
    if (filled == drawn_) return;
    drawn_ = filled;
    // %.*s takes `filled` characters from the forty '#', and %*s pads with spaces to
    // kProgressWidth.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 kProgressWidth - filled, "", filled * 100 / kProgressWidth);
    if (filled == kProgressWidth) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool shown_;
  size_t streams_;
  double begin_, end_;
  int drawn_ = -1;
};

// A header line opens each stretch. Sample i is stamped begin + i / rate, so at 20 sps sample 3
// lies 0.15 s after begin.
bool WriteAscii(const archivetools::RecordCodes& codes, const archivetools::SampleChunk& chunk, std::FILE* out) {
  if (chunk.starts_stretch) {
    std::fprintf(out, "# %s.%s.%s.%s %.10g sps from %s\n", codes.network.c_str(), codes.station.c_str(),
                 codes.location.c_str(), codes.channel.c_str(), chunk.sample_rate, FormatIsoTime(chunk.begin).c_str());
  }
  for (size_t i = 0; i < chunk.samples.size(); ++i) {
    // %.9g gives back the very float that was stored.
    std::fprintf(out, "%s,%.9g\n", FormatIsoTime(chunk.begin + i / chunk.sample_rate).c_str(),
                 static_cast<double>(chunk.samples[i]));
  }
  // ferror reports any failed write on the stream so far, not only in this chunk.
  return !std::ferror(out);
}

}  // namespace

int RunExtract(int argc, const char* const* argv) {
  archivetools::ToolArguments arguments;
  std::string error;
  if (!archivetools::ParseToolArguments(argc, argv, {"out=", "network=", "encoding=", "reclen=", "format="},
                                        &arguments, &error)) {
    std::fputs(kUsage, stderr);
    return Fail(kExitCannotRun, error);
  }
  if (arguments.help) {
    archivetools::PrintHelp("selvadur-extract", kUsage);
    return kExitOk;
  }
  const std::string out_path = arguments.Option("out=");
  const std::string format = arguments.Option("format=", "mseed");
  const std::string encoding_text = arguments.Option("encoding=", "auto");
  const std::string network = archivetools::ToolNetwork(arguments);
  int record_length = kDefaultRecordLength;
  if (arguments.station.empty() || !arguments.window_given || out_path.empty())
    return Fail(kExitCannotRun, "station=, tw= and out= are required (--help for more)");
  if (format != "mseed" && format != "ascii") return Fail(kExitCannotRun, "format= is mseed or ascii");
  // steim2 is taken as another name for auto, as the usage says, though the message names only two
  // values.
  if (encoding_text != "auto" && encoding_text != "float32" && encoding_text != "steim2")
    return Fail(kExitCannotRun, "encoding= is auto or float32");
  // reclen= is checked only when given. x & (x - 1) is zero only for powers of two: 512 & 511 is
  // 0, while 768 & 767 is 512.
  if (arguments.options.count("reclen=") != 0 &&
      (!archivetools::ParsePositive(arguments.Option("reclen="), &record_length) || record_length < kMinRecordLength ||
       record_length > kMaxRecordLength || (record_length & (record_length - 1)) != 0))
    return Fail(kExitCannotRun, "reclen= is a power of two from 128 to 1048576");
  // Checked after ToolNetwork has chosen among network=, the INI file and the default, so a
  // network code from the INI file is held to the same length.
  if (network.empty() || network.size() > 2) return Fail(kExitCannotRun, "network= is a code of one or two characters");
  const archivetools::Encoding encoding = encoding_text == "float32" ? archivetools::Encoding::kFloat32
                                                                      : archivetools::Encoding::kSteim2ForWholeStretches;

  CatalogueDb catalogue(arguments.settings.catalogue);
  std::vector<FileListRow> rows;
  // The window goes to both the catalogue read and SelectStreams.
  if (!archivetools::ReadCatalogueRows(arguments.settings, arguments.station, &catalogue, &rows, &error,
                                      arguments.begin, arguments.end))
    return Fail(kExitCannotRun, error);
  archivetools::Selection selection = archivetools::SelectStreams(
      arguments.settings.data_dir, rows, arguments.channels, arguments.locations, arguments.begin, arguments.end);
  const std::vector<archivetools::StreamRows>& streams = selection.streams;

  Output out(out_path);
  // The bar is shown only for windows of a day or more, when the samples go to a file and standard
  // error is a terminal.
  Progress progress(arguments.end - arguments.begin >= kProgressSeconds && out_path != "-" && isatty(STDERR_FILENO),
                    streams.size(), arguments.begin, arguments.end);
  const std::string cannot_write = "cannot write " + out_path;
  // The lambda reads out.get() at each call, and Open has run before any Add, so records land in
  // the opened file.
  auto write_record = [&](const char* record, size_t length) {
    return std::fwrite(record, 1, length, out.get()) == length;
  };
  int64_t total = 0;
  size_t stretch_count = 0;
  archivetools::SampleChunk chunk;
  for (size_t i = 0; i < streams.size(); ++i) {
    const FileListRow& first = streams[i].rows.front();
    // The record codes come from the stream's first row, with the location passed through
    // LocationCode.
    const archivetools::RecordCodes codes{network, first.station, archivetools::LocationCode(first.location),
                                          first.channel};
    // Each stream gets its own writer, so one stream's records never hold samples of another.
    archivetools::RecordWriter writer(codes, encoding, record_length, write_record);
    archivetools::StreamReader reader(arguments.settings.data_dir, streams[i], {arguments.begin, arguments.end});
    // Stretches are tested only for miniSEED with auto encoding, the one case where the encoding
    // is chosen per stretch.
    if (format != "ascii" && encoding != archivetools::Encoding::kFloat32) reader.TestStretches(archivetools::IsSteim2Whole);
    while (reader.Next(&chunk)) {
      // Notices are printed at every chunk, so they appear near the data they concern; the loop
      // after this one prints those raised after the last chunk.
      for (const std::string& notice : reader.TakeNotices()) std::fprintf(stderr, "selvadur-extract: %s\n", notice.c_str());
      // Opening here rather than before the loop leaves no file when the window has no samples.
      if (!out.Open()) return Fail(kExitCannotRun, cannot_write + ": " + std::strerror(errno));
      const bool written = format == "ascii" ? WriteAscii(codes, chunk, out.get()) : writer.Add(chunk, &error);
      if (!written) return Fail(kExitCannotRun, format == "ascii" ? cannot_write : error);
      total += static_cast<int64_t>(chunk.samples.size());
      if (chunk.starts_stretch) ++stretch_count;
      // Progress is reported at the time just past the chunk's last sample.
      progress.At(i, chunk.begin + chunk.samples.size() / chunk.sample_rate);
    }
    for (const std::string& notice : reader.TakeNotices()) std::fprintf(stderr, "selvadur-extract: %s\n", notice.c_str());
    // Rows whose files fell short after the row check join the bad rows.
    const std::vector<std::string> unread = reader.TakeBadRows();
    selection.bad_rows.insert(selection.bad_rows.end(), unread.begin(), unread.end());
    // Finish runs once per stream after its last chunk, before the next stream's writer starts.
    if (format != "ascii" && !writer.Finish(&error)) return Fail(kExitCannotRun, error);
  }
  // Drives the bar to full, which prints its closing newline if it is shown and was not already
  // full.
  progress.At(streams.size(), arguments.end);
  // Each bad row is named; the good ones are written all the same.
  for (const std::string& bad : selection.bad_rows) std::fprintf(stderr, "selvadur-extract: %s\n", bad.c_str());
  // With no samples the output was never opened, so no file is left behind; the bad rows have
  // already been printed.
  if (total == 0) {
    return Fail(kExitProblem, "no archived samples of station " + arguments.station + " from " +
                                  FormatIsoTime(arguments.begin) + " to " + FormatIsoTime(arguments.end));
  }
  // Close reports a failing fclose or fflush, which can carry write errors held back until then.
  if (!out.Close()) return Fail(kExitCannotRun, cannot_write + ": " + std::strerror(errno));
  // No summary when the samples themselves go to standard output.
  if (out_path != "-") {
    std::printf("%lld samples in %zu stretches of %zu streams written to %s\n", static_cast<long long>(total),
                stretch_count, streams.size(), out_path.c_str());
  }
  // Bad rows make the status 1 even though the written file is kept.
  return selection.bad_rows.empty() ? kExitOk : kExitProblem;
}

}  // namespace extract
