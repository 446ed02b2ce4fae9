// Console and process services.
#pragma once

namespace platform {

// Waits for one key press without echo. Returns at once when standard input
// is not a terminal or is at its end, so that the program never hangs under
// a supervisor or in a pipeline.
void WaitForKey();

// Identifier of this process.
int CurrentProcessId();

}  // namespace platform
