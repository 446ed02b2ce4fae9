// The logger programs a run test can start: the native build, and the
// Windows build (selvadur.exe) under Wine when the test run names one. The
// same cases then show that both print the same messages and end with the
// same statuses.
#pragma once

#include <string>
#include <vector>

namespace testkit {

enum class LoggerProgram { kNative, kWindows };

// "Native" / "Windows", for parameterized test names.
const char* LoggerProgramName(LoggerProgram program);

// The command that starts `program`, to which the logger's arguments are
// appended; empty when the program is not available. The Windows build is
// available when the environment variable SELVADUR_WINDOWS_EXE names it; it
// runs under the loader SELVADUR_WINE (default "wine") with the Wine prefix
// of the environment, and with the ODBC driver configuration
// SELVADUR_WINE_ODBCSYSINI when that is set (a 32-bit Wine needs the
// 32-bit drivers).
std::vector<std::string> LoggerCommand(LoggerProgram program);

// The command that runs the Windows program `exe` as above; empty when
// `exe` is.
std::vector<std::string> WineCommand(const std::string& exe);

// What the program printed, as text with line feeds: the Windows C library
// writes a carriage return before every line feed of a console text.
std::string ConsoleText(LoggerProgram program, const std::string& output);

}  // namespace testkit
