// Marks for measuring how long a unit takes from the server to the stream
// buffers (bench/latency.sh). The driver sets them only in builds with the
// option SELVADUR_LATENCY_PROBE; other builds never call in here.
#pragma once

#include <cstddef>

namespace platform {

// Notes, with the CLOCK_MONOTONIC time, that the unit whose first bytes are
// `tag` (a SeedLink packet: "SL" and its sequence number) is in the stream
// buffers. Marks are kept in memory, up to a fixed number, and written when
// the program ends to the file that the environment variable
// SELVADUR_LATENCY_LOG names, one "<tag> <nanoseconds>" line each. Without
// that variable nothing is kept.
void MarkUnitBuffered(const char* tag, size_t length);

}  // namespace platform
