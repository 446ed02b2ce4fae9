#include "tools/extract/extract.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/time_conv.h"
#include "tools/archive_tools/archive_streams.h"
#include "tools/archive_tools/tool_arguments.h"
#include "tools/extract/miniseed_writer.h"

namespace extract {
namespace {

using archivetools::kExitCannotRun;
using archivetools::kExitOk;
using archivetools::kExitProblem;

constexpr const char* kUsage =
    "usage: selvadur-extract station=STA tw=BEGIN:END out=FILE [chan=BHZ,...] [lcode=00,??]\n"
    "                        [network=XX] [encoding=float32|steim2] [reclen=512] [format=mseed|ascii]\n"
    "                        [odbc=DSN] [user=USER] [password=PW] [data=DIR] [ini=PATH]\n"
    "Writes the archived samples of the station's streams from BEGIN (inclusive) to END\n"
    "(exclusive), each as Y,M,D,h,m,s in UTC, to FILE as miniSEED 2 records (FLOAT32 by\n"
    "default, the archive's own values; encoding=steim2 when every value is a whole number), or\n"
    "with format=ascii one sample per line as TIME,VALUE (out=- writes to standard output).\n"
    "chan= and lcode= take lists and the wildcards ? and *; lcode=?? is the blank code.\n"
    "Gaps stay gaps; rows that overlap are reported and written as they are. A row that fails\n"
    "the row check is named with its NINDEX and the reason, and left out.\n"
    "Exit status: 0 written, 1 nothing archived in the window or a bad row left out, 2 cannot run.\n";

constexpr const char* kDefaultNetwork = "XX";
constexpr int kDefaultRecordLength = 512;
// Record lengths a miniSEED 2 record may have: powers of two.
constexpr int kMinRecordLength = 128;
constexpr int kMaxRecordLength = 1 << 20;
// A progress bar is drawn for extracts of at least this many samples.
constexpr int64_t kProgressSamples = 2000000;
constexpr int kProgressWidth = 40;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "selvadur-extract: %s\n", message.c_str());
  return status;
}

// Closes what it opened; standard output stays open.
class Output {
 public:
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  bool Open(const std::string& path) {
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
  }
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
};

struct Progress {
  int64_t total = 0;
  int64_t before = 0;  // samples of the stretches written earlier
  int shown = -1;
};

void ShowProgress(int64_t packed, void* context) {
  auto* progress = static_cast<Progress*>(context);
  const int filled = static_cast<int>((progress->before + packed) * kProgressWidth / progress->total);
  if (filled == progress->shown) return;
  progress->shown = filled;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", kProgressWidth - filled,
               "", filled * 100 / kProgressWidth);
  if (filled == kProgressWidth) std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool WriteAscii(const RecordCodes& codes, const archivetools::Stretch& stretch, std::FILE* out) {
  std::fprintf(out, "# %s.%s.%s.%s %.10g sps, %zu samples from %s\n", codes.network.c_str(), codes.station.c_str(),
               codes.location.c_str(), codes.channel.c_str(), stretch.sample_rate, stretch.samples.size(),
               FormatIsoTime(stretch.begin).c_str());
  for (size_t i = 0; i < stretch.samples.size(); ++i) {
    // %.9g gives back the very float that was stored.
    std::fprintf(out, "%s,%.9g\n", FormatIsoTime(stretch.begin + i / stretch.sample_rate).c_str(),
                 static_cast<double>(stretch.samples[i]));
  }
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
  const std::string encoding_text = arguments.Option("encoding=", "float32");
  const std::string network = arguments.Option("network=", kDefaultNetwork);
  int record_length = kDefaultRecordLength;
  if (arguments.station.empty() || !arguments.window_given || out_path.empty())
    return Fail(kExitCannotRun, "station=, tw= and out= are required (--help for more)");
  if (format != "mseed" && format != "ascii") return Fail(kExitCannotRun, "format= is mseed or ascii");
  if (encoding_text != "float32" && encoding_text != "steim2")
    return Fail(kExitCannotRun, "encoding= is float32 or steim2");
  if (arguments.options.count("reclen=") != 0 &&
      (!archivetools::ParsePositive(arguments.Option("reclen="), &record_length) || record_length < kMinRecordLength ||
       record_length > kMaxRecordLength || (record_length & (record_length - 1)) != 0))
    return Fail(kExitCannotRun, "reclen= is a power of two from 128 to 1048576");
  if (network.empty() || network.size() > 2) return Fail(kExitCannotRun, "network= is a code of one or two characters");
  const Encoding encoding = encoding_text == "steim2" ? Encoding::kSteim2 : Encoding::kFloat32;

  CatalogueDb catalogue(arguments.settings.catalogue);
  std::vector<FileListRow> rows;
  if (!archivetools::ReadCatalogueRows(arguments.settings, arguments.station, &catalogue, &rows, &error))
    return Fail(kExitCannotRun, error);
  archivetools::Selection selection = archivetools::SelectStreams(
      arguments.settings.data_dir, rows, arguments.channels, arguments.locations, arguments.begin, arguments.end);
  const std::vector<archivetools::StreamRows>& streams = selection.streams;

  // Everything is read before the output is opened, so that Steim-2 is
  // refused before anything is written.
  std::vector<archivetools::WindowSamples> windows(streams.size());
  int64_t total = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    archivetools::ReadWindow(arguments.settings.data_dir, streams[i], arguments.begin, arguments.end, &windows[i]);
    for (const std::string& overlap : windows[i].overlaps) std::fprintf(stderr, "selvadur-extract: %s\n", overlap.c_str());
    selection.bad_rows.insert(selection.bad_rows.end(), windows[i].bad_rows.begin(), windows[i].bad_rows.end());
    for (const archivetools::Stretch& stretch : windows[i].stretches) {
      total += static_cast<int64_t>(stretch.samples.size());
      if (encoding == Encoding::kSteim2 && format == "mseed" && !AllWholeNumbers(stretch))
        return Fail(kExitCannotRun, "encoding=steim2 needs whole-number samples; " +
                                        archivetools::StreamName(streams[i].rows.front()) + " has others");
    }
  }
  // Each bad row is named; the good ones are written all the same.
  for (const std::string& bad : selection.bad_rows) std::fprintf(stderr, "selvadur-extract: %s\n", bad.c_str());
  if (total == 0) {
    return Fail(kExitProblem, "no archived samples of station " + arguments.station + " from " +
                                  FormatIsoTime(arguments.begin) + " to " + FormatIsoTime(arguments.end));
  }

  Output out;
  if (!out.Open(out_path)) return Fail(kExitCannotRun, "cannot write " + out_path + ": " + std::strerror(errno));
  Progress progress;
  progress.total = total;
  const bool show_progress = total >= kProgressSamples && out.get() != stdout && isatty(STDERR_FILENO);
  size_t stretch_count = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    const FileListRow& first = streams[i].rows.front();
    const RecordCodes codes{network, first.station, archivetools::LocationCode(first.location), first.channel};
    for (const archivetools::Stretch& stretch : windows[i].stretches) {
      const bool written =
          format == "ascii"
              ? WriteAscii(codes, stretch, out.get())
              : WriteStretch(codes, stretch, encoding, record_length, out.get(), show_progress ? ShowProgress : nullptr,
                             &progress, &error);
      if (!written) return Fail(kExitCannotRun, error.empty() ? "cannot write " + out_path : error);
      progress.before += static_cast<int64_t>(stretch.samples.size());
      ++stretch_count;
    }
  }
  if (!out.Close()) return Fail(kExitCannotRun, "cannot write " + out_path + ": " + std::strerror(errno));
  if (out_path != "-") {
    std::printf("%lld samples in %zu stretches of %zu streams written to %s\n", static_cast<long long>(total),
                stretch_count, streams.size(), out_path.c_str());
  }
  return selection.bad_rows.empty() ? kExitOk : kExitProblem;
}

}  // namespace extract
