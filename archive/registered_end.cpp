#include "archive/registered_end.h"

#include <cmath>

int32_t SamplesBeforeRegisteredEnd(double start, double interval, int32_t count, double registered_end) {
  if (!(registered_end > 0.0) || count <= 0 || !(interval > 0.0)) return 0;
  // Samples from `start` to the end, to the nearest whole sample.
  const double before = std::round((registered_end - start) / interval);
  if (!(before > 0.0)) return 0;
  if (before >= count) return count;
  return static_cast<int32_t>(before);
}
