// selvadur-plot: a PNG quick look of one stream over a window.
#pragma once

#include <string>
#include <vector>

#include "tools/archive_tools/archive_streams.h"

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

// Draws the stretches over the window and writes the PNG to `path`. A
// window up to kHelicorderLineSeconds is one trace; a longer one has a trace
// per hour, hours starting on the hour. Samples missing for a pixel column
// break the trace. False, with a message in `error`, when cairo cannot
// draw or write.
bool DrawPlot(const PlotRequest& request, const std::vector<archivetools::Stretch>& stretches,
              const std::string& path, std::string* error);

// The whole program: arguments as main gets them, the exit status back.
int RunPlot(int argc, const char* const* argv);

}  // namespace plot
