// selvadur-extract: streams of one station over a UTC window, from the
// archive to a miniSEED 2 file (or one sample per line of text).
#pragma once

namespace extract {

// The whole program: arguments as main gets them, the exit status back.
int RunExtract(int argc, const char* const* argv);

}  // namespace extract
