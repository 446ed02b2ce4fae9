#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeFileName, EscapesWhatTheFileSystemRefuses) {
  struct Case {
    const char* name;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"14122006-101559-BHZ_00.ABC", "14122006-101559-BHZ_00.ABC", "14122006-101559-BHZ_00.ABC"},
      {"x-BHZ_??.ABC", "x-BHZ_??.ABC", "x-BHZ_%3F%3F.ABC"},
      // A separator in a code must not lead out of the station directory.
      {"x-BHZ_../..", "x-BHZ_..%2F..", "x-BHZ_..%2F.."},
      {"a\\b:c*d", "a\\b:c*d", "a%5Cb%3Ac%2Ad"},
      // '%' is escaped too, so an escaped name never equals another one.
      {"x_%3F", "x_%253F", "x_%253F"},
      {"", "", ""},
      // As whole names, the directory and its parent.
      {".", "%2E", "%2E"},
      {"..", "%2E%2E", "%2E%2E"},
      {"...", "...", "..."},
      {"../X", "..%2FX", "..%2FX"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::SafeFileName(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(platform::SafeFileName(c.name), c.posix) << c.name;
#endif
  }
}

TEST(IsPlainFileName, OnlyNamesInsideTheDirectory) {
  struct Case {
    const char* name;
    bool posix;
    bool windows;
  } cases[] = {
      {"14122006-101559-BHZ_00.ABC", true, true}, {"x-BHZ_%3F%3F.ABC", true, true}, {"...", true, true},
      {"", false, false},      {".", false, false},          {"..", false, false},
      {"../secret.bin", false, false}, {"/dev/zero", false, false}, {"a\\..\\b", true, false},
      {"c:x", true, false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::IsPlainFileName(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(platform::IsPlainFileName(c.name), c.posix) << c.name;
#endif
  }
}

}  // namespace
