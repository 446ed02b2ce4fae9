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
    "                     [width=1200] [height=800] [network=XX] [odbc=DSN] [user=USER] [password=PW]\n"
    "                     [data=DIR] [ini=PATH]\n"
    "Draws one stream from BEGIN to END (Y,M,D,h,m,s in UTC) as a PNG: a single trace for\n"
    "windows up to an hour, one trace per hour (helicorder) for longer ones, each line about\n"
    "its own level, all on one amplitude scale in counts, written at the foot: the background\n"
    "noise takes a tenth of a line spacing, larger swings are compressed (logarithmic) and\n"
    "clipped at one spacing; gaps are breaks. The title names the network: network=, else\n"
    "NETWORK= of the station's group in the INI file, else XX.\n"
    "A window longer than the height draws legibly (6 pixels a line) is refused. A row that fails\n"
    "the row check is named with its NINDEX and the reason, and left out.\n"
    "Exit status: 0 written, 1 nothing archived in the window or a bad row left out, 2 cannot run.\n";

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 800;
constexpr int kMinSize = 200;
constexpr int kMaxSize = 20000;

// Layout, in pixels.
constexpr double kMarginLeft = 80.0;
constexpr double kMarginRight = 24.0;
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
// Helicorder lines alternate in colour, so that a trace that reaches into
// its neighbour's band is told apart from it.
constexpr Color kTraces[] = {{0.05, 0.2, 0.55}, {0.6, 0.08, 0.08}};
// The opacity of a clipped column between its two ends.
constexpr double kClippedAlpha = 0.25;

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A typical swing of a line: the median over its pixel columns of the
// larger distance of the column's extremes from the line's level. An event
// fills few columns, so it does not set the swing of its line.
double LineSwing(const std::vector<float>& low, const std::vector<float>& high, const std::vector<bool>& has,
                 size_t from, int columns, double mean) {
  std::vector<double> reach;
  for (int column = 0; column < columns; ++column) {
    const size_t cell = from + static_cast<size_t>(column);
    if (has[cell]) reach.push_back(std::max(std::fabs(high[cell] - mean), std::fabs(low[cell] - mean)));
  }
  return Median(std::move(reach));
}

// The level a line is drawn about: the median of its columns' mid values,
// the line's mean in effect, but one that an event does not move.
double LineLevel(const std::vector<float>& low, const std::vector<float>& high, const std::vector<bool>& has,
                 size_t from, int columns) {
  std::vector<double> middles;
  for (int column = 0; column < columns; ++column) {
    const size_t cell = from + static_cast<size_t>(column);
    if (has[cell]) middles.push_back((static_cast<double>(low[cell]) + high[cell]) / 2.0);
  }
  return Median(std::move(middles));
}

}  // namespace

double AmplitudeScale::Spacings(double counts) const {
  const double noises = std::fabs(counts) / noise_counts;
  double spacings = kNoiseSpacings * std::min(noises, kLinearNoises);
  if (noises > kLinearNoises) {
    spacings += (kClipLineSpacings - kNoiseSpacings * kLinearNoises) * std::log10(noises / kLinearNoises) /
                kCompressedDecades;
  }
  return std::copysign(std::min(spacings, kClipLineSpacings), counts);
}

double AmplitudeScale::ClipCounts() const { return LinearCounts() * std::pow(10.0, kCompressedDecades); }

PlotLayout LayoutOf(const PlotRequest& request) {
  PlotLayout layout;
  layout.helicorder = request.end - request.begin > kHelicorderLineSeconds;
  layout.first_line = layout.helicorder
                          ? std::floor(request.begin / kHelicorderLineSeconds) * kHelicorderLineSeconds
                          : request.begin;
  layout.line_seconds = layout.helicorder ? kHelicorderLineSeconds : request.end - request.begin;
  layout.lines =
      layout.helicorder ? static_cast<int>(std::ceil((request.end - layout.first_line) / layout.line_seconds)) : 1;
  layout.columns = std::max(1, static_cast<int>(request.width - kMarginLeft - kMarginRight));
  layout.left = kMarginLeft;
  layout.top = kMarginTop;
  layout.band = (request.height - kMarginTop - kMarginBottom) / layout.lines;
  return layout;
}

Envelope::Envelope(const PlotRequest& request)
    : request_(request),
      layout_(LayoutOf(request)),
      min_(std::numeric_limits<float>::max()),
      max_(std::numeric_limits<float>::lowest()) {
  const size_t cells = static_cast<size_t>(layout_.lines) * layout_.columns;
  low_.assign(cells, std::numeric_limits<float>::max());
  high_.assign(cells, std::numeric_limits<float>::lowest());
  has_.assign(cells, false);
  line_count_.assign(layout_.lines, 0);
}

void Envelope::Add(const archivetools::SampleChunk& chunk) {
  for (size_t i = 0; i < chunk.samples.size(); ++i) {
    const float v = chunk.samples[i];
    const double t = chunk.begin + i / chunk.sample_rate;
    if (t < request_.begin || t >= request_.end || !std::isfinite(v)) continue;
    const double from_first = (t - layout_.first_line) / layout_.line_seconds;
    const int line = std::clamp(static_cast<int>(from_first), 0, layout_.lines - 1);
    const int column = std::clamp(static_cast<int>((from_first - line) * layout_.columns), 0, layout_.columns - 1);
    const size_t cell = static_cast<size_t>(line) * layout_.columns + column;
    low_[cell] = std::min(low_[cell], v);
    high_[cell] = std::max(high_[cell], v);
    has_[cell] = true;
    ++line_count_[line];
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    ++samples_;
  }
}

namespace {

// A compact count for a label: 70, 2.1k, 210k, 2.1M.
std::string CountText(double counts) {
  char text[32];
  const struct {
    double unit;
    const char* suffix;
  } units[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1.0, ""}};
  for (const auto& u : units) {
    if (counts >= u.unit || u.unit == 1.0) {
      const double value = counts / u.unit;
      std::snprintf(text, sizeof text, value >= 10.0 ? "%.0f%s" : "%.2g%s", value, u.suffix);
      break;
    }
  }
  return text;
}

// `scale` is the single trace's pixels per count; `amplitude` the
// helicorder's scale.
bool Draw(const PlotRequest& request, const Envelope& envelope, const std::vector<double>& centre, double scale,
          const AmplitudeScale& amplitude, float low, float high, const std::vector<float>& lows,
          const std::vector<float>& highs, const std::vector<bool>& has, const std::string& path,
          std::string* error) {
  const PlotLayout layout = LayoutOf(request);
  const bool helicorder = layout.helicorder;
  const double first_line = layout.first_line;
  const double line_seconds = layout.line_seconds;
  const int lines = layout.lines;
  const int columns = layout.columns;
  const double plot_width = request.width - kMarginLeft - kMarginRight;
  const double plot_height = request.height - kMarginTop - kMarginBottom;
  const bool any = !envelope.empty();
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
  const double band = layout.band;
  auto y_of = [&](int line, double value) {
    const double offset = value - centre[line];
    return kMarginTop + band * (line + 0.5) - (helicorder ? amplitude.Spacings(offset) * band : offset * scale);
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
      Text(cr, kMarginLeft - 8.0, kMarginTop + band * (line + 0.5) + kFontSize / 3.0,
           ClockText(first_line + line * line_seconds, false).substr(0, 5), 1.0);
    }
    // The amplitude scale: a bar of one line spacing down from the first
    // line's level (inside the frame's height, as there are two lines at
    // least), with ticks where the noise, the linear part and the clip lie;
    // their values in counts at the foot.
    const double bar_x = request.width - kMarginRight / 2.0;
    const double level_y = kMarginTop + band * 0.5;
    cairo_move_to(cr, bar_x, level_y);
    cairo_line_to(cr, bar_x, level_y + band * kClipLineSpacings);
    for (double counts : {0.0, amplitude.noise_counts, amplitude.LinearCounts(), amplitude.ClipCounts()}) {
      const double y = std::round(level_y + amplitude.Spacings(counts) * band) + 0.5;
      cairo_move_to(cr, bar_x - kTickLength / 2.0, y);
      cairo_line_to(cr, bar_x + kTickLength / 2.0, y);
    }
    cairo_stroke(cr);
    char scale_text[200];
    std::snprintf(scale_text, sizeof scale_text,
                  "counts: noise %s = %g spacing, linear to %s, logarithmic to %s = %g spacing, clipped beyond",
                  CountText(amplitude.noise_counts).c_str(), kNoiseSpacings, CountText(amplitude.LinearCounts()).c_str(),
                  CountText(amplitude.ClipCounts()).c_str(), kClipLineSpacings);
    Text(cr, request.width - 2.0, request.height - 4.0, scale_text, 1.0);
  } else if (any) {
    char text[32];
    for (float value : {low, high}) {
      std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
      Text(cr, kMarginLeft - 8.0, y_of(0, value) + kFontSize / 3.0, text, 1.0);
    }
  }
  cairo_rectangle(cr, kMarginLeft - 0.5, kMarginTop - 0.5, plot_width + 1.0, plot_height + 1.0);
  cairo_stroke(cr);

  // The traces: per column a vertical stroke from low to high, joined to
  // the next column; a column without samples breaks the trace. A
  // helicorder column clipped both ways is drawn as its two ends, a line
  // one spacing either side, with a pale stroke between: a clipped stretch
  // then reads as such and does not hide the neighbouring lines under a
  // block. Nothing leaves the frame.
  cairo_save(cr);
  cairo_rectangle(cr, kMarginLeft, kMarginTop, plot_width, plot_height);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.0);
  const double clip_pixels = kClipLineSpacings * band - 0.5;
  for (int line = 0; line < lines; ++line) {
    SetColor(cr, kTraces[line % std::size(kTraces)]);
    const double level_y = kMarginTop + band * (line + 0.5);
    bool drawing = false;
    for (int column = 0; column < columns; ++column) {
      const size_t cell = static_cast<size_t>(line) * columns + column;
      if (!has[cell]) {
        drawing = false;
        continue;
      }
      const double x = kMarginLeft + column + 0.5;
      const double y_low = y_of(line, lows[cell]);
      const double y_high = y_of(line, highs[cell]);
      if (helicorder && y_low - level_y >= clip_pixels && level_y - y_high >= clip_pixels) {
        cairo_stroke(cr);
        const Color& color = kTraces[line % std::size(kTraces)];
        cairo_set_source_rgba(cr, color.r, color.g, color.b, kClippedAlpha);
        cairo_move_to(cr, x, y_low);
        cairo_line_to(cr, x, y_high);
        cairo_stroke(cr);
        SetColor(cr, color);
        for (double y : {y_low, y_high}) {
          cairo_move_to(cr, x - 0.5, y);
          cairo_line_to(cr, x + 0.5, y);
        }
        cairo_stroke(cr);
        drawing = false;
        continue;
      }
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
  cairo_restore(cr);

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

bool DrawPlot(const PlotRequest& request, const Envelope& envelope, const std::string& path, std::string* error) {
  const PlotLayout& layout = envelope.layout_;
  std::vector<double> centre(layout.lines, 0.0);
  double scale = 0.0;  // pixels per count
  AmplitudeScale amplitude;
  if (layout.helicorder) {
    std::vector<double> swings;
    for (int line = 0; line < layout.lines; ++line) {
      if (envelope.line_count_[line] == 0) continue;
      const size_t from = static_cast<size_t>(line) * layout.columns;
      centre[line] = LineLevel(envelope.low_, envelope.high_, envelope.has_, from, layout.columns);
      swings.push_back(LineSwing(envelope.low_, envelope.high_, envelope.has_, from, layout.columns, centre[line]));
    }
    const double swing = Median(swings);
    if (swing > 0.0) amplitude.noise_counts = swing;
  } else if (!envelope.empty()) {
    const double span = envelope.max_ > envelope.min_ ? static_cast<double>(envelope.max_) - envelope.min_ : 1.0;
    scale = layout.band * 0.9 / span;
    centre[0] = (static_cast<double>(envelope.max_) + envelope.min_) / 2.0;
  }
  const bool drawn = Draw(request, envelope, centre, scale, amplitude, envelope.min_, envelope.max_,
                          envelope.low_, envelope.high_, envelope.has_, path, error);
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
  if (!archivetools::ParseToolArguments(argc, argv, {"out=", "width=", "height=", "network="}, &arguments, &error)) {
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
  if (!archivetools::ReadCatalogueRows(arguments.settings, arguments.station, &catalogue, &rows, &error,
                                      request.begin, request.end))
    return fail(kExitCannotRun, error);
  archivetools::Selection selection = archivetools::SelectStreams(
      arguments.settings.data_dir, rows, arguments.channels, arguments.locations, request.begin, request.end);
  const std::vector<archivetools::StreamRows>& streams = selection.streams;
  if (streams.size() > 1) {
    std::string names;
    for (const archivetools::StreamRows& stream : streams) names.append(" ").append(archivetools::StreamName(stream.rows.front()));
    return fail(kExitCannotRun, "one stream at a time; chan= and lcode= select" + names);
  }
  for (const std::string& bad : selection.bad_rows) std::fprintf(stderr, "selvadur-plot: %s\n", bad.c_str());
  if (streams.empty()) return fail(kExitProblem, "no stream of station " + arguments.station + " matches");
  const archivetools::StreamRows& stream = streams.front();
  const std::string name = archivetools::ToolNetwork(arguments) + "." + archivetools::StreamName(stream.rows.front());
  request.title = name + "   " + FormatIsoTime(request.begin) + " to " + FormatIsoTime(request.end);
  Envelope envelope(request);
  archivetools::StreamReader reader(arguments.settings.data_dir, stream, {request.begin, request.end});
  archivetools::SampleChunk chunk;
  while (reader.Next(&chunk)) envelope.Add(chunk);
  for (const std::string& notice : reader.TakeNotices()) std::fprintf(stderr, "selvadur-plot: %s\n", notice.c_str());
  // Rows whose files fell short after the row check are named too; the
  // others are drawn.
  const std::vector<std::string> unread = reader.TakeBadRows();
  for (const std::string& bad : unread) std::fprintf(stderr, "selvadur-plot: %s\n", bad.c_str());
  selection.bad_rows.insert(selection.bad_rows.end(), unread.begin(), unread.end());
  if (envelope.empty()) {
    return fail(kExitProblem, "no archived samples of " + name + " from " + FormatIsoTime(request.begin) + " to " +
                                  FormatIsoTime(request.end));
  }
  if (!DrawPlot(request, envelope, out_path, &error)) return fail(kExitCannotRun, error);
  std::printf("%s\n", out_path.c_str());
  return selection.bad_rows.empty() ? kExitOk : kExitProblem;
}

}  // namespace plot
