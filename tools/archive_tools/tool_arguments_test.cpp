// The archive tools' command line.
#include "tools/archive_tools/tool_arguments.h"

#include <gtest/gtest.h>

#include "decode/time_conv.h"
#include "testing/testkit/temp_dir.h"

namespace archivetools {
namespace {

// Puts a program name in front, since ParseToolArguments skips argv[0], and names out=, width= and
// network= as the tool's keys, so any other key is refused.
bool Parse(std::vector<const char*> argv, ToolArguments* arguments, std::string* error) {
  argv.insert(argv.begin(), "selvadur-tool");
  return ParseToolArguments(static_cast<int>(argv.size()), argv.data(), {"out=", "width=", "network="}, arguments, error);
}

TEST(ToolArguments, KeysIgnoreCaseAndListsSplit) {
  ToolArguments arguments;
  std::string error;
  // The window is quoted and keys mix case. By the asserts below, 2023-11-14 22:13:20 UTC reads as
  // 1700000000, and the end, ten minutes and half a second later, as 1700000600.5.
  ASSERT_TRUE(Parse({"STATION=ABC", "Chan=BHZ,BHN", "lcode=00,??", "tw='2023,11,14,22,13,20:2023,11,14,22,23,20.5'",
                     "OUT=a.png", "ODBC=dsn", "data=/d"},
                    &arguments, &error))
      << error;
  EXPECT_EQ(arguments.station, "ABC");
  EXPECT_EQ(arguments.channels, (std::vector<std::string>{"BHZ", "BHN"}));
  EXPECT_EQ(arguments.locations, (std::vector<std::string>{"00", "??"}));
  EXPECT_EQ(arguments.begin, 1700000000.0);
  EXPECT_EQ(arguments.end, 1700000600.5);
  EXPECT_EQ(arguments.Option("out="), "a.png");
  // width= is a tool key left off this command line, so the given fallback comes back.
  EXPECT_EQ(arguments.Option("width=", "1200"), "1200");
  EXPECT_EQ(arguments.settings.catalogue.data_source, "dsn");
  EXPECT_EQ(arguments.settings.data_dir, "/d");
}

TEST(ToolArguments, RefusalsNameTheKeyButNeverAValue) {
  const struct {
    std::vector<const char*> argv;
    const char* error;
  } cases[] = {
      {{"pasword=Zq9secret"}, "unknown argument: pasword="},
      {{"verbose"}, "unknown argument: verbose"},
      {{"tw=2023,11,14"}, "tw= needs BEGIN:END, each as Y,M,D,h,m,s in UTC"},
      {{"tw=yesterday:today"}, "tw= needs BEGIN:END, each as Y,M,D,h,m,s in UTC"},
      {{"tw=2023,11,14,1:2023,11,14,0"}, "tw= ends before it begins"},
  };
  for (const auto& c : cases) {
    ToolArguments arguments;
    std::string error;
    // Each case must be refused with exactly the listed message, which holds the misspelt key but
    // not the value given after it.
    EXPECT_FALSE(Parse(c.argv, &arguments, &error)) << c.argv[0];
    EXPECT_EQ(error, c.error);
  }
}

// The station's group names the network unless network= does; a group of
// another station or one without NETWORK= does not.
TEST(ToolArguments, NetworkFromTheCommandLineElseTheStationsGroup) {
  testkit::TempDir dir("selvadur-ini");
  const std::string ini = dir.File("Selvadur.ini");
  // By the cases below, ABC takes GE from GROUP7 even though group2 lists abc without NETWORK=,
  // and DEF, named only under SYSTEM, falls to XX.
  ASSERT_TRUE(testkit::WriteFileBytes(ini,
                                      "[GROUP1]\nSTATION=OTHER\nNETWORK=ZZ\n"
                                      "[group2]\nSTATION=abc\n"
                                      "[GROUP7]\nSTATION=ABC\nNETWORK=GE\n"
                                      "[SYSTEM]\nSTATION=DEF\nNETWORK=QQ\n"));
  const struct {
    std::vector<const char*> argv;
    const char* network;
  } cases[] = {
      {{"station=ABC"}, "GE"},
      {{"station=ABC", "network=IU"}, "IU"},
      {{"station=DEF"}, "XX"},
      {{"station=OTHER"}, "ZZ"},
  };
  for (const auto& c : cases) {
    ToolArguments arguments;
    std::string error;
    std::vector<const char*> argv = c.argv;
    // ini_argument lives to the end of the iteration, so the pointer pushed into argv stays valid
    // through Parse.
    const std::string ini_argument = "ini=" + ini;
    argv.push_back(ini_argument.c_str());
    ASSERT_TRUE(Parse(argv, &arguments, &error)) << error;
    EXPECT_EQ(ToolNetwork(arguments), c.network) << c.argv[0];
  }
}

}  // namespace
}  // namespace archivetools
