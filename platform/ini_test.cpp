/*
 * Tests the INI reader against a temporary file written with Windows line ends. The cases check
 * that sections and keys match without regard to case, that values are trimmed and lose their
 * quotes, that a value is cut to 63 characters, and that a missing file, section or key gives the
 * default. They also check integer reads, a leading byte-order mark and the saturation in
 * ReadDecimalInt. The fixture writes the file in SetUp and removes it in TearDown, so each test
 * reads a fresh copy.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/testkit/environment.h"

namespace {

class IniTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps runs in separate processes from sharing one file.
    path_ = (std::filesystem::temp_directory_path() / ("selvadur-ini-" + std::to_string(testkit::ProcessId()) + ".ini")).string();
    // The CRLF ends, the blanks around ABC and the xyz after -42 make the reader strip '\r', trim,
    // and read digits only up to the first other character.
    std::ofstream(path_, std::ios::binary)
        << "; written on Windows\r\n"
        << "[Group3]\r\n"
        << "Station = ABC \r\n"
        << "Empty=\r\n"
        << "Port=  -42xyz\r\n"
        << "Long=" << std::string(70, 'x') << "\r\n"
        << "Quoted=\"a b\"\r\n"
        << "[OTHER]\r\n"
        << "Station=XYZ\r\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(IniTest, Strings) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"GROUP3", "STATION", "ABC"},   {"group3", "station", "ABC"}, {"GROUP3", "EMPTY", ""},
      {"GROUP3", "MISSING", "dflt"},  {"NOSECTION", "STATION", "dflt"}, {"OTHER", "STATION", "XYZ"},
      {"GROUP3", "QUOTED", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::GetProfileString(c.section, c.key, "dflt", path_), c.expected) << c.section << "/" << c.key;
  }
  // The 70 x characters come back cut to kProfileValueMax, 63.
  EXPECT_EQ(platform::GetProfileString("GROUP3", "LONG", "", path_), std::string(63, 'x'));
  EXPECT_EQ(platform::GetProfileString("GROUP3", "STATION", "dflt", path_ + ".missing"), "dflt");
}

TEST_F(IniTest, Integers) {
  EXPECT_EQ(platform::GetProfileInt("GROUP3", "PORT", 7, path_), -42);
  EXPECT_EQ(platform::GetProfileInt("GROUP3", "MISSING", 7, path_), 7);
  // STATION is found but ABC has no digits, so it reads as 0, not the default 7.
  EXPECT_EQ(platform::GetProfileInt("GROUP3", "STATION", 7, path_), 0);
  EXPECT_EQ(platform::GetProfileInt("GROUP3", "EMPTY", 7, path_), 0);
}

// Editors that save UTF-8 may put a byte-order mark before the first
// section; it must not hide that section.
TEST(IniByteOrderMarkTest, FirstSectionIsReadAfterTheMark) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("selvadur-ini-bom-" + std::to_string(::getpid()) + ".ini")).string();
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[GROUP3]\r\nSTATION=ABC\r\n[GROUP4]\r\nSTATION=XYZ\r\n";
  EXPECT_EQ(platform::GetProfileString("GROUP3", "STATION", "dflt", path), "ABC");
  EXPECT_EQ(platform::GetProfileString("GROUP4", "STATION", "dflt", path), "XYZ");
  std::filesystem::remove(path);
}

TEST(ReadDecimalIntTest, Forms) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12}, {"  +3x", 3}, {"-7", -7}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(platform::ReadDecimalInt(c.text), c.value) << c.text;
}

}  // namespace
