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

// Three hours with a gap: a helicorder of three traces.
TEST(Plot, LongWindowIsAHelicorder) {
  testkit::TempDir dir("selvadur-plot");
  std::vector<archivetools::Stretch> stretches(2);
  stretches[0] = {1700000000.0, 1.0, {}};
  for (int i = 0; i < 5000; ++i) stretches[0].samples.push_back(static_cast<float>(std::sin(i / 30.0) * 100.0));
  stretches[1] = {1700006000.0, 1.0, std::vector<float>(4800, 3.0f)};
  plot::PlotRequest request{"ABC.00.BHZ", 1700000000.0, 1700000000.0 + 3 * 3600.0, 900, 600};
  std::string error;
  ASSERT_TRUE(plot::DrawPlot(request, stretches, dir.File("heli.png"), &error)) << error;
  EXPECT_EQ(PngSize(dir.File("heli.png")), std::make_pair(900, 600));
  EXPECT_FALSE(plot::DrawPlot(request, stretches, dir.File("no/such/dir.png"), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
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
