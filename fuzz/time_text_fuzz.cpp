// Window texts and the calendar conversions they feed.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string_view>

#include "decode/time_conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double t = ParseTimeString(text);
  int32_t year, month, day, hour, minute;
  float second;
  (void)EpochToCalendar(t, &year, &month, &day, &hour, &minute, &second);
  (void)FormatTimeString(t);
  if (size >= 10) {
    uint8_t header[kBtimeOffset + 10] = {};
    std::memcpy(header + kBtimeOffset, data + size - 10, 10);  // the last 10 bytes as a BTIME
    (void)BtimeToEpoch(ReadBtime(header));
  }
  return 0;
}
