#include "app/driver.h"

#include "platform/clock.h"

// Exit status of a failed start (-1 as the process sees it).
constexpr int kExitFailedStart = 255;

int RunLogger(int argc, const char* const* argv) { return RunLogger(argc, argv, platform::SystemClock()); }

int RunLogger(int, const char* const*, platform::Clock&) { return kExitFailedStart; }
