// What the layers below the program (archive/, catalogue/, link/) have to
// say to the operator: one seam instead of each printing for itself. The
// program's texts go to standard output, flushed line by line, unless a
// reporter is connected; a test connects one to see what a layer reported.
#pragma once

#include <string_view>

namespace platform {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One whole message, with its line end.
  virtual void Report(std::string_view text) = 0;
};

// Hands `text` to the connected reporter, or writes and flushes it to
// standard output.
void Report(std::string_view text);
// Report() of the text printf would make of `format` and its arguments.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ReportFormat(const char* format, ...);

// Connects `reporter` (nullptr: standard output) for its lifetime, then
// restores what was connected.
class ScopedReporter {
 public:
  explicit ScopedReporter(Reporter* reporter);
  ~ScopedReporter();
  ScopedReporter(const ScopedReporter&) = delete;
  ScopedReporter& operator=(const ScopedReporter&) = delete;

 private:
  Reporter* previous_;
};

}  // namespace platform
