/*
 * Waits for one key with canonical input and echo switched off, then restores the saved terminal
 * settings.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

namespace platform {

void WaitForKey() {
  if (!isatty(STDIN_FILENO)) return;
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // The read returns after a single byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char key;
  ssize_t ignored = read(STDIN_FILENO, &key, 1);
  (void)ignored;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

}  // namespace platform
