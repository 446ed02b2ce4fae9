#include "tools/plot/plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "decode/time_conv.h"
#include "tools/archive_tools/tool_arguments.h"

namespace plot {
namespace {

using archivetools::kExitCannotRun;
using archivetools::kExitOk;
using archivetools::kExitProblem;

constexpr const char* kUsage =
    "usage: selvadur-plot station=STA chan=BHZ [lcode=00] tw=BEGIN:END out=FILE.png\n"
    "                     [width=1200] [height=800] [odbc=DSN] [user=USER] [password=PW] [data=DIR] [ini=PATH]\n"
    "Draws one stream from BEGIN to END (Y,M,D,h,m,s in UTC) as a PNG: a single trace for\n"
    "windows up to an hour, one trace per hour (helicorder) for longer ones; gaps are breaks.\n"
    "A window longer than the height draws legibly (6 pixels a line) is refused. A row that fails\n"
    "the row check is named with its NINDEX and the reason, and left out.\n"
    "Exit status: 0 written, 1 nothing archived in the window or a bad row left out, 2 cannot run.\n";

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 800;
constexpr int kMinSize = 200;
constexpr int kMaxSize = 20000;

// Layout, in pixels.
constexpr double kMarginLeft = 80.0;
constexpr double kMarginRight = 20.0;
constexpr double kMarginTop = 40.0;
constexpr double kMarginBottom = 40.0;
constexpr double kFontSize = 12.0;
constexpr double kTitleSize = 15.0;
constexpr double kTickLength = 5.0;
// Tick spacing is the first of these (seconds) that leaves this much room
// between labels.
constexpr double kTickSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
constexpr double kMinTickPixels = 90.0;

struct Color {
  double r, g, b;
};
constexpr Color kBackground{1.0, 1.0, 1.0};
constexpr Color kAxis{0.2, 0.2, 0.2};
constexpr Color kGrid{0.88, 0.88, 0.88};
constexpr Color kTrace{0.05, 0.2, 0.55};

// The image surface and its context, released on every path.
class Canvas {
 public:
  Canvas(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr_(cairo_create(surface_)) {}
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

void SetColor(cairo_t* cr, const Color& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// "hh:mm:ss" (with tenths when the step needs them) of an epoch time.
std::string ClockText(double t, bool tenths) {
  const std::string iso = FormatIsoTime(t);  // YYYY-MM-DDThh:mm:ss.ffffffZ
  return iso.substr(11, tenths ? 10 : 8);
}

// Draws `text` with its point `align` (0 left, 0.5 middle, 1 right) at x,
// kept inside the image.
void Text(cairo_t* cr, double x, double y, const std::string& text, double align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double image_width = cairo_image_surface_get_width(cairo_get_target(cr));
  const double left = std::clamp(x - extents.x_advance * align, 2.0, image_width - extents.x_advance - 2.0);
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, text.c_str());
}

// Per pixel column of each trace line: the smallest and largest value.
struct Envelope {
  int columns = 0;
  std::vector<float> low;
  std::vector<float> high;
  std::vector<bool> has;
  void Resize(int lines, int width) {
    columns = width;
    low.assign(static_cast<size_t>(lines) * width, std::numeric_limits<float>::max());
    high.assign(static_cast<size_t>(lines) * width, std::numeric_limits<float>::lowest());
    has.assign(static_cast<size_t>(lines) * width, false);
  }
};

bool Draw(const PlotRequest& request, const std::vector<archivetools::Stretch>& stretches, const std::string& path,
          std::string* error) {
  const bool helicorder = request.end - request.begin > kHelicorderLineSeconds;
  const double first_line = helicorder ? std::floor(request.begin / kHelicorderLineSeconds) * kHelicorderLineSeconds
                                       : request.begin;
  const double line_seconds = helicorder ? kHelicorderLineSeconds : request.end - request.begin;
  const int lines = helicorder ? static_cast<int>(std::ceil((request.end - first_line) / line_seconds)) : 1;
  const double plot_width = request.width - kMarginLeft - kMarginRight;
  const double plot_height = request.height - kMarginTop - kMarginBottom;
  const int columns = std::max(1, static_cast<int>(plot_width));

  Envelope envelope;
  envelope.Resize(lines, columns);
  double sum = 0.0;
  size_t count = 0;
  float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
  for (const archivetools::Stretch& stretch : stretches) {
    for (size_t i = 0; i < stretch.samples.size(); ++i) {
      const double t = stretch.begin + i / stretch.sample_rate;
      if (t < request.begin || t >= request.end) continue;
      const double from_first = (t - first_line) / line_seconds;
      const int line = std::min(lines - 1, static_cast<int>(from_first));
      const int column = std::min(columns - 1, static_cast<int>((from_first - line) * columns));
      const size_t cell = static_cast<size_t>(line) * columns + column;
      const float v = stretch.samples[i];
      envelope.low[cell] = std::min(envelope.low[cell], v);
      envelope.high[cell] = std::max(envelope.high[cell], v);
      envelope.has[cell] = true;
      low = std::min(low, v);
      high = std::max(high, v);
      sum += v;
      ++count;
    }
  }

  Canvas canvas(request.width, request.height);
  cairo_t* cr = canvas.cr();
  SetColor(cr, kBackground);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  SetColor(cr, kAxis);
  cairo_set_font_size(cr, kTitleSize);
  Text(cr, request.width / 2.0, kMarginTop - 15.0, request.title, 0.5);
  cairo_set_font_size(cr, kFontSize);

  // Each line's vertical band, and how values map into it.
  const double band = plot_height / lines;
  const double mean = count > 0 ? sum / count : 0.0;
  double scale = 0.0;  // pixels per unit
  double centre_value = 0.0;
  if (helicorder) {
    const double reach = std::max(std::fabs(high - mean), std::fabs(low - mean));
    scale = reach > 0.0 ? band * 0.5 / reach : 0.0;
    centre_value = mean;
  } else {
    const double span = high > low ? static_cast<double>(high) - low : 1.0;
    scale = count > 0 ? plot_height * 0.9 / span : 0.0;
    centre_value = count > 0 ? (static_cast<double>(high) + low) / 2.0 : 0.0;
  }
  auto y_of = [&](int line, double value) {
    return kMarginTop + band * (line + 0.5) - (value - centre_value) * scale;
  };

  // Time ticks along the bottom (offsets within a line for a helicorder).
  double step = kTickSteps[std::size(kTickSteps) - 1];
  for (double candidate : kTickSteps) {
    if (candidate / line_seconds * plot_width >= kMinTickPixels) {
      step = candidate;
      break;
    }
  }
  cairo_set_line_width(cr, 1.0);
  const double first_tick = std::ceil(first_line / step - 1e-9) * step;
  for (double tick = first_tick; tick <= first_line + line_seconds + 1e-9; tick += step) {
    const double x = kMarginLeft + (tick - first_line) / line_seconds * plot_width;
    SetColor(cr, kGrid);
    cairo_move_to(cr, std::round(x) + 0.5, kMarginTop);
    cairo_line_to(cr, std::round(x) + 0.5, kMarginTop + plot_height);
    cairo_stroke(cr);
    SetColor(cr, kAxis);
    cairo_move_to(cr, std::round(x) + 0.5, kMarginTop + plot_height);
    cairo_line_to(cr, std::round(x) + 0.5, kMarginTop + plot_height + kTickLength);
    cairo_stroke(cr);
    // Appended, not "+" + temporary: GCC 12 takes that for an overlapping
    // copy at -O2 (-Wrestrict).
    const std::string label =
        helicorder ? std::string("+").append(std::to_string(static_cast<int>(std::lround((tick - first_line) / 60.0))))
                               .append(" min")
                   : ClockText(tick, step < 1.0);
    Text(cr, x, kMarginTop + plot_height + kTickLength + kFontSize + 2.0, label, 0.5);
  }
  Text(cr, kMarginLeft - 8.0, request.height - 4.0, "UTC", 1.0);

  // Left labels: the hour of each line, or the value range of the trace.
  if (helicorder) {
    for (int line = 0; line < lines; ++line) {
      Text(cr, kMarginLeft - 8.0, y_of(line, centre_value) + kFontSize / 3.0,
           ClockText(first_line + line * line_seconds, false).substr(0, 5), 1.0);
    }
  } else if (count > 0) {
    char text[32];
    for (float value : {low, high}) {
      std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
      Text(cr, kMarginLeft - 8.0, y_of(0, value) + kFontSize / 3.0, text, 1.0);
    }
  }
  cairo_rectangle(cr, kMarginLeft - 0.5, kMarginTop - 0.5, plot_width + 1.0, plot_height + 1.0);
  cairo_stroke(cr);

  // The traces: per column a vertical stroke from low to high, joined to
  // the next column; a column without samples breaks the trace.
  SetColor(cr, kTrace);
  cairo_set_line_width(cr, 1.0);
  for (int line = 0; line < lines; ++line) {
    bool drawing = false;
    for (int column = 0; column < columns; ++column) {
      const size_t cell = static_cast<size_t>(line) * columns + column;
      if (!envelope.has[cell]) {
        drawing = false;
        continue;
      }
      const double x = kMarginLeft + column + 0.5;
      const double y_low = y_of(line, envelope.low[cell]);
      const double y_high = y_of(line, envelope.high[cell]);
      if (drawing) {
        cairo_line_to(cr, x, y_low);
      } else {
        cairo_move_to(cr, x, y_low);
      }
      cairo_line_to(cr, x, y_high);
      drawing = true;
    }
    cairo_stroke(cr);
  }

  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cairo: ") + cairo_status_to_string(cairo_status(cr));
    return false;
  }
  const cairo_status_t written = cairo_surface_write_to_png(canvas.surface(), path.c_str());
  if (written != CAIRO_STATUS_SUCCESS) {
    *error = "cannot write " + path + ": " + cairo_status_to_string(written);
    return false;
  }
  return true;
}

}  // namespace

double LongestWindowSeconds(int height) {
  const double lines = std::floor((height - kMarginTop - kMarginBottom) / kMinLinePixels);
  return std::max(1.0, lines) * kHelicorderLineSeconds;
}

bool DrawPlot(const PlotRequest& request, const std::vector<archivetools::Stretch>& stretches,
              const std::string& path, std::string* error) {
  const bool drawn = Draw(request, stretches, path, error);
  // Cairo and the font configuration it loaded keep caches for the life of
  // the process; with every surface gone they are released, so that leak
  // checks see a clean exit.
  cairo_debug_reset_static_data();
  FcFini();
  return drawn;
}

int RunPlot(int argc, const char* const* argv) {
  archivetools::ToolArguments arguments;
  std::string error;
  auto fail = [](int status, const std::string& message) {
    std::fprintf(stderr, "selvadur-plot: %s\n", message.c_str());
    return status;
  };
  if (!archivetools::ParseToolArguments(argc, argv, {"out=", "width=", "height="}, &arguments, &error)) {
    std::fputs(kUsage, stderr);
    return fail(kExitCannotRun, error);
  }
  if (arguments.help) {
    archivetools::PrintHelp("selvadur-plot", kUsage);
    return kExitOk;
  }
  PlotRequest request;
  request.begin = arguments.begin;
  request.end = arguments.end;
  request.width = kDefaultWidth;
  request.height = kDefaultHeight;
  const std::string out_path = arguments.Option("out=");
  if (arguments.station.empty() || !arguments.window_given || out_path.empty())
    return fail(kExitCannotRun, "station=, tw= and out= are required (--help for more)");
  for (auto [key, size] : {std::pair{"width=", &request.width}, std::pair{"height=", &request.height}}) {
    if (arguments.options.count(key) != 0 &&
        (!archivetools::ParsePositive(arguments.Option(key), size) || *size < kMinSize || *size > kMaxSize))
      return fail(kExitCannotRun, std::string(key) + " is a number of pixels from 200 to 20000");
  }
  // Refused before anything is read or allocated: a line per hour of a
  // century is no plot, and its pixel columns alone would not fit in memory.
  const double longest = LongestWindowSeconds(request.height);
  if (request.end - request.begin > longest) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "tw= spans %.0f hours; a plot of height %d draws at most %.0f hours (one line per hour; "
                  "height= up to %d draws more)",
                  std::ceil((request.end - request.begin) / kHelicorderLineSeconds), request.height,
                  longest / kHelicorderLineSeconds, kMaxSize);
    return fail(kExitCannotRun, text);
  }

  CatalogueDb catalogue(arguments.settings.catalogue);
  std::vector<FileListRow> rows;
  if (!archivetools::ReadCatalogueRows(arguments.settings, arguments.station, &catalogue, &rows, &error))
    return fail(kExitCannotRun, error);
  archivetools::Selection selection = archivetools::SelectStreams(
      arguments.settings.data_dir, rows, arguments.channels, arguments.locations, request.begin, request.end);
  const std::vector<archivetools::StreamRows>& streams = selection.streams;
  if (streams.size() > 1) {
    std::string names;
    for (const archivetools::StreamRows& stream : streams) names.append(" ").append(archivetools::StreamName(stream.rows.front()));
    return fail(kExitCannotRun, "one stream at a time; chan= and lcode= select" + names);
  }
  archivetools::WindowSamples window;
  if (!streams.empty()) {
    archivetools::ReadWindow(arguments.settings.data_dir, streams.front(), request.begin, request.end, &window);
  }
  for (const std::string& overlap : window.overlaps) std::fprintf(stderr, "selvadur-plot: %s\n", overlap.c_str());
  selection.bad_rows.insert(selection.bad_rows.end(), window.bad_rows.begin(), window.bad_rows.end());
  for (const std::string& bad : selection.bad_rows) std::fprintf(stderr, "selvadur-plot: %s\n", bad.c_str());
  if (streams.empty()) return fail(kExitProblem, "no stream of station " + arguments.station + " matches");
  if (window.stretches.empty()) {
    return fail(kExitProblem, "no archived samples of " + archivetools::StreamName(streams.front().rows.front()) +
                                  " from " + FormatIsoTime(request.begin) + " to " + FormatIsoTime(request.end));
  }
  request.title = archivetools::StreamName(streams.front().rows.front()) + "   " + FormatIsoTime(request.begin) +
                  " to " + FormatIsoTime(request.end);
  if (!DrawPlot(request, window.stretches, out_path, &error)) return fail(kExitCannotRun, error);
  std::printf("%s\n", out_path.c_str());
  return selection.bad_rows.empty() ? kExitOk : kExitProblem;
}

}  // namespace plot
