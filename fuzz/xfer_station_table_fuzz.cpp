// Station table decoding from arbitrary bytes: no read past the body, and a
// table that never claims more than it holds.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "xfer/xfer_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT_MAX) return 0;
  static XferStationTable* table = new XferStationTable;
  int32_t code = 0;
  const int result = DecodeStationTable(data, static_cast<int>(size), *table, &code);
  if (result != 0 && result != -1) abort();
  if (table->station_count > kXferMaxStations) abort();
  for (int s = 0; s < table->station_count; ++s)
    if (table->stations[s].channel_count > kXferMaxChannels) abort();
  return 0;
}
