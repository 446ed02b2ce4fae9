// Windows implementation of platform/arguments.h.
#include "platform/arguments.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace platform {

namespace {

// Overwrites every occurrence of `secret` in the character string `text`.
template <typename Char>
void Blank(Char* text, const std::string& secret) {
  if (text == nullptr || secret.empty()) return;
  for (Char* at = text; *at != 0; ++at) {
    size_t matched = 0;
    while (matched < secret.size() && at[matched] == static_cast<Char>(static_cast<unsigned char>(secret[matched]))) ++matched;
    if (matched == secret.size()) {
      for (size_t i = 0; i < matched; ++i) at[i] = 'x';
      at += matched - 1;
    }
  }
}

}  // namespace

// The C library's argv is a copy: what other programs see as the process's
// command line is the one the system keeps (GetCommandLineW, and the C
// library's narrow copy of it, GetCommandLineA), so the text is blanked in
// all three.
void HideArgumentText(char* argument, size_t from) {
  if (argument == nullptr) return;
  const size_t length = std::strlen(argument);
  if (from >= length) return;
  const std::string secret(argument, length);
  Blank(GetCommandLineA(), secret);
  Blank(GetCommandLineW(), secret);
  std::memset(argument + from, 'x', length - from);
}

}  // namespace platform
