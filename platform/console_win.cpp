// Windows implementation of platform/console.h.
#include "platform/console.h"

#include <conio.h>
#include <windows.h>

namespace platform {

void WaitForKey() {
  // _getch reads the console, not standard input: with input redirected
  // (a service, a pipeline) there is no operator to press a key.
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
  _getch();
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace platform
