// selvadur-plot: the PNG is valid and has the requested size.
#include "tools/plot/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "testing/testkit/logged_archive.h"
#include "testing/testkit/process.h"

namespace {

constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";

// Width and height of the PNG as cairo reads it back; 0 x 0 when it cannot.
std::pair<int, int> PngSize(const std::string& path) {
  if (testkit::ReadFileBytes(path).rfind(kPngSignature, 0) != 0) return {0, 0};
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::pair<int, int> size{0, 0};
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
    size = {cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
  cairo_surface_destroy(image);
  return size;
}

TEST(Plot, LoggedStreamGivesAPngOfTheRequestedSize) {
  testkit::LoggedArchive archive(testkit::CatalogueBackend::kSqlite, "sine");
  ASSERT_TRUE(archive.ready()) << archive.error();
  auto run = [&](const std::vector<std::string>& arguments) { return archive.RunTool(SELVADUR_PLOT_BIN, arguments); };
  const std::string out = archive.dir().File("abc.png");
  struct Case {
    std::vector<std::string> size;
    std::pair<int, int> expected;
  } cases[] = {{{}, {1200, 800}}, {{"width=640", "HEIGHT=300"}, {640, 300}}};
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"station=ABC", "chan=BHZ", "lcode=00",
                                          "tw=2023,11,14,22,13,20:2023,11,14,22,16,40", "out=" + out};
    arguments.insert(arguments.end(), c.size.begin(), c.size.end());
    testkit::ProcessResult result = run(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(result.output, out + "\n");
    EXPECT_EQ(PngSize(out), c.expected);
  }
  // Two streams selected: the plot wants one.
  EXPECT_EQ(run({"station=ABC", "chan=BHZ", "tw=2023,11,14,22,13,20:2023,11,14,22,16,40", "out=" + out}).exit_status,
            2);
  EXPECT_EQ(run({"station=ABC", "chan=BHZ", "lcode=00", "tw=2023,11,14,22,13,20:2023,11,14,22,16,40", "out=" + out,
                 "width=5"})
                .exit_status,
            2);
}

// A day at 1 sps: every hour a sine of 10 counts on an offset that drifts
// from hour to hour by thousands of counts, and at 05:30 a minute of an event of 100000
// counts. Each line must show its own small signal about its own centre; the
// event is clipped near its line.
TEST(Plot, DayViewShowsTheSmallSignalOnEveryLineBesideALargeEvent) {
  testkit::TempDir dir("selvadur-plot");
  const double day = 1700006400.0;  // 2023-11-15 00:00 UTC
  plot::PlotRequest request{"XX.ABC.00.BHZ", day, day + 86400.0, 1000, 24 * 40 + 80};
  plot::Envelope envelope(request);
  // The other lines have a gap where the event is, so that its columns
  // show the event alone.
  auto in_event_minutes = [](int i) { return i % 3600 >= 1740 && i % 3600 < 1920; };
  archivetools::SampleChunk chunk{day, 1.0, true, {}};
  for (int i = 0; i < 86400; ++i) {
    const bool event_line = i / 3600 == 5;
    if (in_event_minutes(i) && !event_line) {
      envelope.Add(chunk);
      chunk = {day + i + 1, 1.0, true, {}};
      continue;
    }
    const int hour = i / 3600;
    double v = 1000.0 * hour + 37.0 * hour * hour + 10.0 * std::sin(i * 2.0 * M_PI / 20.0);
    if (event_line && i % 3600 >= 1800 && i % 3600 < 1860) v += 100000.0 * std::sin(i * 2.0 * M_PI / 7.0);
    chunk.samples.push_back(static_cast<float>(v));
  }
  envelope.Add(chunk);
  const std::string path = dir.File("day.png");
  std::string error;
  ASSERT_TRUE(plot::DrawPlot(request, envelope, path, &error)) << error;

  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int height = cairo_image_surface_get_height(image);
  auto is_trace = [&](int x, int y) {
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    const int red = (pixel >> 16) & 0xff, blue = pixel & 0xff;
    return blue > red + 60;
  };
  const plot::PlotLayout layout = plot::LayoutOf(request);
  ASSERT_EQ(layout.lines, 24);
  // Rows the trace covers in the first quarter of each line (no event there).
  for (int line = 0; line < layout.lines; ++line) {
    const double centre = layout.top + layout.band * (line + 0.5);
    int top = height, bottom = -1;
    for (int x = static_cast<int>(layout.left); x < static_cast<int>(layout.left) + layout.columns / 4; ++x) {
      for (int y = static_cast<int>(centre - layout.band / 2); y <= static_cast<int>(centre + layout.band / 2); ++y) {
        if (is_trace(x, y)) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "line " << line);
    ASSERT_GE(bottom, top);
    EXPECT_GE(bottom - top, layout.band * 0.5);  // the 20-count swing is most of a spacing
    EXPECT_LE(bottom - top, layout.band);
    EXPECT_NEAR((top + bottom) / 2.0, centre, layout.band * 0.25);
  }
  // The event reaches the clip, a few spacings from its line's centre, and
  // no further.
  const double event_centre = layout.top + layout.band * 5.5;
  const int event_x = static_cast<int>(layout.left + layout.columns * (1830.0 / 3600.0));
  int top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    if (is_trace(event_x, y)) {
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_NEAR(top, event_centre - plot::kClipLineSpacings * layout.band, 2.0);
  EXPECT_NEAR(bottom, event_centre + plot::kClipLineSpacings * layout.band, 2.0);
  cairo_surface_destroy(image);
  cairo_debug_reset_static_data();
}

}  // namespace

// A window the plot cannot draw legibly is refused before the catalogue is
// asked, with the longest it draws at that height.
TEST(Plot, WindowTooLongForTheHeightIsRefused) {
  struct Case {
    const char* window;
    const char* height;
    const char* message;  // nullptr: taken (the run then fails at the catalogue)
  } cases[] = {
      {"tw=1970,1,1,0,0,0:2100,1,1,0,0,0", "height=800", "tw= spans 1139568 hours; a plot of height 800 draws at most 120 hours"},
      {"tw=2023,11,1,0,0,0:2023,11,6,0,0,1", "height=800", "draws at most 120 hours"},
      {"tw=2023,11,1,0,0,0:2023,11,6,0,0,0", "height=800", nullptr},
      {"tw=2023,11,1,0,0,0:2023,11,6,0,0,1", "height=1000", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const testkit::ProcessResult result = testkit::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SELVADUR_PLOT_BIN, "odbc=no_such_source", "station=ABC",
         "chan=BHZ", c.window, c.height, "out=/nonexistent/x.png"});
    EXPECT_EQ(result.exit_status, 2) << result.output;
    if (c.message != nullptr) {
      EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    } else {
      EXPECT_NE(result.output.find("cannot connect"), std::string::npos) << result.output;
    }
  }
}
