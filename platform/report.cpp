/*
 * Sends operator messages to the reporter that the innermost live ScopedReporter connected, or to
 * standard output when none is connected; ReportFormat formats into a string, then passes it to
 * Report.
 */
#include "platform/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {
namespace {

Reporter* connected = nullptr;

}  // namespace

void Report(std::string_view text) {
  if (connected != nullptr) {
    connected->Report(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // An operator reading the log of a long run must see it at once.
  std::fflush(stdout);
}

void ReportFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // A va_list can be read only once, so a copy measures the length first.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    va_end(args);
    return;
  }
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  Report(text);
}

// Scopes nest: each restores the reporter it replaced, so they must end in reverse order.
ScopedReporter::ScopedReporter(Reporter* reporter) : previous_(connected) { connected = reporter; }

ScopedReporter::~ScopedReporter() { connected = previous_; }

}  // namespace platform
