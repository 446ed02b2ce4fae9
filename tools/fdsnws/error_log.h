// The service's error lines, rate-limited: an attack that makes the same
// fault a thousand times a second must not fill the journal. Each cause is
// printed at most once a minute; the lines held back are counted and the
// count goes with the next line of that cause (or with Flush).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace fdsnws {

// A cause is printed again after this many seconds.
constexpr double kErrorLogIntervalSeconds = 60.0;

class ErrorLog {
 public:
  // `print` takes each line without its newline; the clock decides when a
  // minute has passed (tests drive their own).
  ErrorLog(platform::Clock& clock, std::function<void(const std::string&)> print);

  // `line` is printed unless a line of `cause` was printed less than a
  // minute ago; then it is counted. Safe from any thread.
  void Report(const std::string& cause, const std::string& line);
  // Prints, for each cause with lines held back, how many there were.
  void Flush();

 private:
  struct Cause {
    double printed_at = 0.0;
    long held_back = 0;
  };
  static std::string HeldBackText(long count);

  platform::Clock& clock_;
  std::function<void(const std::string&)> print_;
  std::mutex mutex_;
  std::map<std::string, Cause> causes_;
};

}  // namespace fdsnws
