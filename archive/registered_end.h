// Where a resumed stream's new samples begin.
#pragma once

#include <cstdint>

// How many of a block's `count` samples, the first at `start` and then one
// every `interval`, lie before `registered_end` (the time just after the
// stream's last registered sample) and are therefore archived already: 0
// when the block begins at or after it, `count` when the block lies wholly
// before it. A sample within half an interval of the end counts as the one
// at the end, so that times read back from the catalogue with a few
// microseconds of rounding still cut at the right sample. A registered end
// of 0 or less cuts nothing.
int32_t SamplesBeforeRegisteredEnd(double start, double interval, int32_t count, double registered_end);
