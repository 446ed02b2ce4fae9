// The program's run from start to exit.
#pragma once

namespace platform {
class Clock;
}

// Runs one acquisition and returns the exit status (0 after a normal end,
// 255 after a failed start).
int RunLogger(int argc, const char* const* argv);
int RunLogger(int argc, const char* const* argv, platform::Clock& clock);
