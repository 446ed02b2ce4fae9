// The program's command-line arguments as the operating system keeps them.
#pragma once

#include <cstddef>

namespace platform {

// Overwrites the characters of `argument` from `from` on with 'x', in the
// memory the system shows to every user of the machine as the process's
// command line (the process list), so that a secret given there stays
// readable only until the program has read it. The length is kept, so the
// other arguments stay where they were.
void HideArgumentText(char* argument, size_t from);

}  // namespace platform
