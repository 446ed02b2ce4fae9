// selvadur-plot: a PNG quick look of one stream over a window.
#pragma once

#include <string>
#include <vector>

#include "tools/archive_tools/stream_reader.h"

namespace plot {

// Windows longer than this are drawn as a helicorder, one trace per hour.
constexpr double kHelicorderLineSeconds = 3600.0;

// The longest window a plot of `height` pixels draws legibly: a helicorder
// line needs kMinLinePixels of height for its trace to be seen.
constexpr double kMinLinePixels = 6.0;
double LongestWindowSeconds(int height);

struct PlotRequest {
  std::string title;
  double begin = 0.0;
  double end = 0.0;
  int width = 0;
  int height = 0;
};

// Where the traces go: `lines` bands of `band` pixels from `top`, each
// `columns` pixels wide (one column per pixel), `line_seconds` long from
// `first_line`.
struct PlotLayout {
  bool helicorder = false;
  double first_line = 0.0;
  double line_seconds = 0.0;
  int lines = 1;
  int columns = 1;
  double left = 0.0;
  double top = 0.0;
  double band = 0.0;
};
PlotLayout LayoutOf(const PlotRequest& request);

// What the plot keeps of the samples: per line and pixel column the
// smallest and largest value, per line the number of samples.
// Its size depends on the image, not on the window.
class Envelope {
 public:
  explicit Envelope(const PlotRequest& request);
  void Add(const archivetools::SampleChunk& chunk);
  bool empty() const { return samples_ == 0; }

 private:
  friend bool DrawPlot(const PlotRequest&, const Envelope&, const std::string&, std::string*);
  PlotRequest request_;
  PlotLayout layout_;
  std::vector<float> low_, high_;
  std::vector<bool> has_;
  std::vector<int64_t> line_count_;
  float min_, max_;
  int64_t samples_ = 0;
};

// The amplitude scale of a helicorder, in line spacings from a line's level.
// The background noise (`noise_counts`: the typical swing of the lines) takes
// kNoiseSpacings, a small part of the spacing, so that the lines stay apart
// and an event stands out. Up to kLinearNoises times the noise the scale is
// linear; beyond it is logarithmic, so that events of very different size
// still differ on the plot (4,000 and 60,000 counts over a noise of 70 are
// 0.6 and 0.87 spacings), reaching kClipLineSpacings at kCompressedDecades
// decades above the linear part's end; what goes further is drawn there.
constexpr double kNoiseSpacings = 0.1;
constexpr double kLinearNoises = 3.0;
constexpr double kCompressedDecades = 3.0;
constexpr double kClipLineSpacings = 1.0;
struct AmplitudeScale {
  double noise_counts = 1.0;
  // Signed line spacings of an offset of `counts` from the line's level.
  double Spacings(double counts) const;
  // The offset in counts the linear part ends at, and the one that reaches
  // kClipLineSpacings.
  double LinearCounts() const { return noise_counts * kLinearNoises; }
  double ClipCounts() const;
};

// Draws the envelope and writes the PNG to `path`. A window up to
// kHelicorderLineSeconds is one trace from its smallest to its largest
// value; a longer one a helicorder of one line per hour, hours starting on
// the hour, each line drawn about its own level (the median of its pixel
// columns' mid values: its mean, unmoved by an event), all on one
// AmplitudeScale whose noise is the median over the lines of each line's
// typical swing, lines alternating in colour. The traces are clipped to
// the plot's frame, so that neither the title nor the labels around it are
// drawn over; the unit (counts) and the scale are written at the foot and
// drawn as a bar in the right margin. Pixel columns without samples break
// the trace. False, with a message in `error`, when cairo cannot draw or
// write.
bool DrawPlot(const PlotRequest& request, const Envelope& envelope, const std::string& path, std::string* error);

// The whole program: arguments as main gets them, the exit status back.
int RunPlot(int argc, const char* const* argv);

}  // namespace plot
