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
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::SafeFileName(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(platform::SafeFileName(c.name), c.posix) << c.name;
#endif
  }
}

}  // namespace
