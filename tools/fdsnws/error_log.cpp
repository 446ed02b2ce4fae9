/*
 * Rate-limits error lines by cause. Report looks the cause up under a mutex and prints the line
 * when the cause is new or was last printed at least kErrorLogIntervalSeconds ago; otherwise it
 * only counts the line. Flush prints the counts still pending. Printing happens after the lock is
 * released.
 */
#include "tools/fdsnws/error_log.h"

namespace fdsnws {

ErrorLog::ErrorLog(platform::Clock& clock, std::function<void(const std::string&)> print)
    : clock_(clock), print_(std::move(print)) {}

std::string ErrorLog::HeldBackText(long count) {
  return " (" + std::to_string(count) + (count == 1 ? " line" : " lines") + " like it held back in the last minute)";
}

void ErrorLog::Report(const std::string& cause, const std::string& line) {
  std::string text;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const double now = clock_.Now();
    auto [found, first] = causes_.try_emplace(cause);
    Cause& entry = found->second;
    // try_emplace reports a cause seen for the first time, so its first line prints whatever
    // printed_at holds.
    if (!first && now - entry.printed_at < kErrorLogIntervalSeconds) {
      ++entry.held_back;
      return;
    }
    text = line + (entry.held_back > 0 ? HeldBackText(entry.held_back) : "");
    entry.printed_at = now;
    entry.held_back = 0;
  }
  // Called outside the lock, so a print that itself calls Report cannot deadlock on the
  // non-recursive mutex.
  print_(text);
}

void ErrorLog::Flush() {
  std::vector<std::string> lines;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [cause, entry] : causes_) {
      if (entry.held_back == 0) continue;
      lines.push_back(cause + ":" + HeldBackText(entry.held_back));
      entry.held_back = 0;
    }
  }
  for (const std::string& line : lines) print_(line);
}

}  // namespace fdsnws
