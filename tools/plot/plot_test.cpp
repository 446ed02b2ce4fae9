// selvadur-plot: the PNG is valid and has the requested size, and a day plot
// reads as a seismologist needs it, checked from its pixels.
#include "tools/plot/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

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

// The scale in line spacings: linear for the noise, logarithmic beyond,
// never past the clip, the same either way from the level.
TEST(Plot, AmplitudeScaleKeepsNoiseSmallAndTellsEventsApartUpToTheClip) {
  const plot::AmplitudeScale scale{70.0};
  struct Case {
    double counts;
    double spacings;
  } cases[] = {
      {0.0, 0.0},        {70.0, 0.1},    {-70.0, -0.1},     {210.0, 0.3},       {4000.0, 0.598},
      {60000.0, 0.873},  {-60000.0, -0.873}, {210000.0, 1.0}, {1e12, 1.0},     {-1e12, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    EXPECT_NEAR(scale.Spacings(c.counts), c.spacings, 0.002);
  }
  EXPECT_DOUBLE_EQ(scale.LinearCounts(), 210.0);
  EXPECT_DOUBLE_EQ(scale.ClipCounts(), 210000.0);
  double previous = 0.0;
  for (double counts = 1.0; counts < scale.ClipCounts(); counts *= 1.5) {
    EXPECT_GT(scale.Spacings(counts), previous) << counts;
    previous = scale.Spacings(counts);
  }
}

// A synthetic day as a seismometer gives it, drawn at 40 pixels a line:
// noise of 30 counts (10 sps) on a level that drifts by thousands of counts
// from hour to hour, an event of 4,000 counts at 03:20 and one of 60,000
// at 09:40, and events of 10,000,000 counts at 00:30, 15:30 and 23:30 (the
// first and the last would reach into the title and the foot).
class DayPlot : public testing::Test {
 protected:
  static constexpr double kDay = 1700006400.0;  // 2023-11-15 00:00 UTC
  static constexpr double kSmallEvent = 3 * 3600.0 + 1200.0;
  static constexpr double kLargeEvent = 9 * 3600.0 + 2400.0;
  static constexpr double kClippedEvent = 15 * 3600.0 + 1800.0;
  static constexpr double kEventSeconds = 300.0;

  static void SetUpTestSuite() {
    testkit::TempDir dir("selvadur-plot");
    const plot::PlotRequest request{"XX.ABC.00.BHZ", kDay, kDay + 86400.0, 1000, 24 * 40 + 80};
    plot::Envelope envelope(request);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    const struct {
      double at, counts;
    } events[] = {{kSmallEvent, 4000.0},     {kLargeEvent, 60000.0},           {kClippedEvent, 1e7},
                  {1800.0, 1e7},             {23 * 3600.0 + 1800.0, 1e7}};
    archivetools::SampleChunk chunk{kDay, 10.0, true, {}};
    for (int i = 0; i < 864000; ++i) {
      const double t = i / 10.0;
      const int hour = static_cast<int>(t / 3600.0);
      double v = 1000.0 * hour + 37.0 * hour * hour + noise(random);
      for (const auto& event : events) {
        // A second's rise, then a decay over about a minute, at 1 Hz.
        const double since = t - event.at;
        if (since < 0.0 || since >= kEventSeconds) continue;
        v += event.counts * std::min(1.0, since) * std::exp(-since / 60.0) * std::sin(2.0 * M_PI * since);
      }
      chunk.samples.push_back(static_cast<float>(v));
      if (chunk.samples.size() == 65536) {
        envelope.Add(chunk);
        chunk = {kDay + (i + 1) / 10.0, 10.0, true, {}};
      }
    }
    envelope.Add(chunk);
    std::string error;
    const std::string path = dir.File("day.png");
    ASSERT_TRUE(plot::DrawPlot(request, envelope, path, &error)) << error;
    layout_ = plot::LayoutOf(request);
    image_ = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(image_), CAIRO_STATUS_SUCCESS);
    cairo_debug_reset_static_data();
  }
  static void TearDownTestSuite() {
    cairo_surface_destroy(image_);
    cairo_debug_reset_static_data();
  }

  enum class Ink { kNone, kBlue, kRed };
  // A trace's pixels are coloured, everything else (text, frame, grid,
  // background) grey; a trace's colour is the stronger of red and blue.
  static Ink InkAt(int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(image_) + y * cairo_image_surface_get_stride(image_);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(row + x * 4);
    const int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
    if (std::max({red, green, blue}) - std::min({red, green, blue}) < 60) return Ink::kNone;
    return blue > red ? Ink::kBlue : Ink::kRed;
  }
  static Ink InkOf(int line) { return line % 2 == 0 ? Ink::kBlue : Ink::kRed; }
  static int Width() { return cairo_image_surface_get_width(image_); }
  static int Height() { return cairo_image_surface_get_height(image_); }
  static double Centre(int line) { return layout_.top + layout_.band * (line + 0.5); }
  static int ColumnAt(double seconds_in_line) {
    return static_cast<int>(layout_.left + layout_.columns * seconds_in_line / 3600.0);
  }

  // How far, in line spacings, the line's own ink reaches from its level
  // between two times of the line (seconds from its hour), up or down.
  static double Reach(int line, double from, double to) {
    double reach = 0.0;
    for (int x = ColumnAt(from); x <= ColumnAt(to); ++x) {
      for (int y = static_cast<int>(Centre(line) - 1.3 * layout_.band);
           y <= static_cast<int>(Centre(line) + 1.3 * layout_.band); ++y) {
        if (y >= 0 && y < Height() && InkAt(x, y) == InkOf(line))
          reach = std::max(reach, std::fabs(y + 0.5 - Centre(line)) / layout_.band);
      }
    }
    return reach;
  }

  static plot::PlotLayout layout_;
  static cairo_surface_t* image_;
};
plot::PlotLayout DayPlot::layout_;
cairo_surface_t* DayPlot::image_ = nullptr;

TEST_F(DayPlot, NoiseTakesASmallPartOfTheSpacingAboutEachLinesOwnLevel) {
  ASSERT_EQ(layout_.lines, 24);
  for (int line = 0; line < layout_.lines; ++line) {
    SCOPED_TRACE(testing::Message() << "line " << line);
    // The last quarter of each hour holds no event.
    const double reach = Reach(line, 2700.0, 3599.0);
    EXPECT_GE(reach, 0.05);  // seen
    EXPECT_LE(reach, 0.2);   // a tenth of a spacing each way, and a pixel
    int top = Height(), bottom = -1;
    for (int x = ColumnAt(2700.0); x < ColumnAt(3599.0); ++x) {
      for (int y = static_cast<int>(Centre(line) - layout_.band / 2); y < Centre(line) + layout_.band / 2; ++y) {
        if (InkAt(x, y) != InkOf(line)) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    EXPECT_NEAR((top + bottom + 1) / 2.0, Centre(line), 2.0);
  }
}

TEST_F(DayPlot, TheLargerEventReachesFurtherAndNoneBeyondOneSpacing) {
  const double small = Reach(3, 1200.0, 1200.0 + kEventSeconds);
  const double large = Reach(9, 2400.0, 2400.0 + kEventSeconds);
  const double clipped = Reach(15, 1800.0, 1800.0 + kEventSeconds);
  EXPECT_GE(small, 0.45);  // far out of the noise
  EXPECT_GE(large, small + 0.2);
  EXPECT_LE(large, 0.95);
  EXPECT_NEAR(clipped, plot::kClipLineSpacings, 2.0 / layout_.band);
  // An event is its shape, not a block: the large one's last minute, at
  // a fiftieth of its peak, stays well inside its first.
  EXPECT_LT(Reach(9, 2400.0 + kEventSeconds - 60.0, 2400.0 + kEventSeconds), large - 0.2);
}

// A stretch clipped both ways is a line one spacing either side of its
// level, pale between, not a block: the neighbouring lines stay readable.
TEST_F(DayPlot, AClippedStretchIsTwoLinesAndHidesNoNeighbour) {
  const double from = 1800.0 + 10.0, to = 1800.0 + 200.0;  // clipped throughout
  int inside = 0, at_clip = 0;
  int neighbours[2] = {0, 0};
  for (int x = ColumnAt(from); x <= ColumnAt(to); ++x) {
    for (int y = static_cast<int>(Centre(14) - 0.5 * layout_.band); y <= Centre(16) + 0.5 * layout_.band; ++y) {
      const Ink ink = InkAt(x, y);
      const double spacings = std::fabs(y + 0.5 - Centre(15)) / layout_.band;
      if (ink == InkOf(15) && spacings < plot::kClipLineSpacings - 1.5 / layout_.band) ++inside;
      if (ink == InkOf(15) && std::fabs(spacings - plot::kClipLineSpacings) <= 1.5 / layout_.band) ++at_clip;
      for (int side = 0; side < 2; ++side) {
        const int line = side == 0 ? 14 : 16;
        if (ink == InkOf(line) && std::fabs(y + 0.5 - Centre(line)) < 0.2 * layout_.band) ++neighbours[side];
      }
    }
  }
  const int columns = ColumnAt(to) - ColumnAt(from) + 1;
  EXPECT_EQ(inside, 0);
  EXPECT_GE(at_clip, columns);  // the lower line whole; the upper one shares its row with line 14
  EXPECT_GE(neighbours[0], columns);
  EXPECT_GE(neighbours[1], columns);
}

TEST_F(DayPlot, TheTitleAndTheLabelsAreNeverDrawnOver) {
  // The events of the first and the last line would reach half a spacing
  // past the frame; the frame holds them.
  const int left = static_cast<int>(layout_.left);
  const int right = left + layout_.columns;
  const int top = static_cast<int>(layout_.top);
  const int bottom = static_cast<int>(layout_.top + layout_.band * layout_.lines);
  int outside = 0, title = 0;
  for (int y = 0; y < Height(); ++y) {
    for (int x = 0; x < Width(); ++x) {
      const bool inside = x >= left && x < right && y >= top && y < bottom;
      if (!inside && InkAt(x, y) != Ink::kNone) ++outside;
      const uint32_t pixel = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image_) +
                                                                  y * cairo_image_surface_get_stride(image_) + x * 4);
      if (y < top - 5 && (pixel & 0xff) < 128) ++title;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(title, 50);  // the title is there, in the axis colour
  // Both events reach the frame's edge: the first line's up to its top,
  // the last line's down to its bottom.
  int highest = Height(), lowest = -1;
  for (int x = ColumnAt(1800.0); x <= ColumnAt(1800.0 + kEventSeconds); ++x) {
    for (int y = 0; y < Height(); ++y) {
      if (InkAt(x, y) == InkOf(0) && y < Centre(0)) highest = std::min(highest, y);
      if (InkAt(x, y) == InkOf(23) && y > Centre(23)) lowest = std::max(lowest, y);
    }
  }
  EXPECT_EQ(highest, top);
  EXPECT_EQ(lowest, bottom - 1);
}

TEST_F(DayPlot, LinesAlternateInColour) {
  for (int line = 0; line < layout_.lines; ++line) {
    SCOPED_TRACE(testing::Message() << "line " << line);
    int own = 0, other = 0;
    for (int x = ColumnAt(2700.0); x < ColumnAt(3599.0); ++x) {
      for (int y = static_cast<int>(Centre(line) - 0.3 * layout_.band); y < Centre(line) + 0.3 * layout_.band; ++y) {
        const Ink ink = InkAt(x, y);
        if (ink == InkOf(line)) ++own;
        if (ink != Ink::kNone && ink != InkOf(line)) ++other;
      }
    }
    EXPECT_GT(own, 100);
    EXPECT_EQ(other, 0);
  }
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
