// Synthetic sample series for the test server.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/testserver/options.h"
#include "testing/testserver/series.h"

// Differences of these magnitudes need, in turn, each Steim-2 difference
// width (4, 5, 6, 8, 10, 15 and 30 bits): each is the largest that fits its
// width, or for 30 bits one beyond 15 bits that a 32-bit float still holds
// exactly.
constexpr int32_t kSteim2WidthMagnitudes[] = {7, 15, 31, 127, 511, 16383, 1000000};

// Sample `index` (counted from the series start) of stream number `stream`.
int32_t SignalSample(SignalKind kind, int stream, int64_t index, double sample_rate);

// One series per channel and location code (channels outer, locations
// inner), split in two around the gap when one is asked for.
std::vector<ChannelSeries> BuildSeries(const ServerOptions& options);
