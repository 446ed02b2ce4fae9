/*
 * Turns a LoggerProgram into the command line that starts it: either the native binary path or an
 * env-wrapped Wine call built from environment variables. It also normalizes Windows console line
 * ends, so the output of both builds compares alike.
 */
#include "testing/testkit/logger_program.h"

#include <cstdlib>

namespace testkit {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back as "", so callers only test for empty.
  return value != nullptr ? value : "";
}

}  // namespace

const char* LoggerProgramName(LoggerProgram program) {
  return program == LoggerProgram::kNative ? "Native" : "Windows";
}

std::vector<std::string> LoggerCommand(LoggerProgram program) {
  if (program == LoggerProgram::kNative) return {SELVADUR_BIN};
  return WineCommand(Environment("SELVADUR_WINDOWS_EXE"));
}

std::vector<std::string> WineCommand(const std::string& exe) {
  if (exe.empty()) return {};
  std::string wine = Environment("SELVADUR_WINE");
  if (wine.empty()) wine = "wine";
  // Going through /usr/bin/env lets ODBCSYSINI be set for the child alone; with no variables set,
  // the command is {"/usr/bin/env", "wine", exe}.
  std::vector<std::string> command = {"/usr/bin/env"};
  const std::string driver_config = Environment("SELVADUR_WINE_ODBCSYSINI");
  if (!driver_config.empty()) command.push_back("ODBCSYSINI=" + driver_config);
  command.insert(command.end(), {wine, exe});
  return command;
}

std::string ConsoleText(LoggerProgram program, const std::string& output) {
  if (program == LoggerProgram::kNative) return output;
  std::string text;
  text.reserve(output.size());
  for (size_t i = 0; i < output.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped: "ok\r\n" becomes "ok\n",
    // while a lone or trailing "\r" stays.
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }
  return text;
}

}  // namespace testkit
