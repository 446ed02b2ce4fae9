// The name of a stream's waveform file.
#pragma once

#include <string>

// "DDMMYYYY-hhmmss-<channel>_<location>.<station>", the date and time being
// `begin` (epoch seconds, UTC). The codes are joined whole, never cut: a cut
// name could make two streams share a file.
std::string StreamFileName(double begin, const std::string& channel, const std::string& location,
                           const std::string& station);
