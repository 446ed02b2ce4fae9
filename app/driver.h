// The program's run from start to exit.
#pragma once

namespace platform {
class Clock;
}

// Runs one acquisition and returns the exit status (0 after a normal end,
// 255 after a failed start).
// The program's entry: reads the arguments into a copy and overwrites the
// password in `argv` itself before anything else happens.
int RunLogger(int argc, char** argv);
int RunLogger(int argc, const char* const* argv, platform::Clock& clock);
