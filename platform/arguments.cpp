#include "platform/arguments.h"

#include <cstring>

namespace platform {

// On POSIX systems argv's strings are that memory itself (Linux serves
// /proc/PID/cmdline from it), so overwriting them in place is enough.
void HideArgumentText(char* argument, size_t from) {
  if (argument == nullptr) return;
  const size_t length = std::strlen(argument);
  if (from < length) std::memset(argument + from, 'x', length - from);
}

}  // namespace platform
