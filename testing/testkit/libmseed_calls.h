// libmseed's own packing and unpacking behind PackRecords and Unpack
// (testing/testkit/mseed_records.h), which keep their results for the Windows
// test program. Native builds only: Debian has no mingw build of libmseed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/testkit/mseed_records.h"

namespace testkit {

std::vector<std::string> LibmseedPack(const std::string& net, const std::string& sta, const std::string& loc,
                                      const std::string& chan, double start_epoch, double sample_rate,
                                      const std::vector<int32_t>& samples, const RecordLayout& layout);
UnpackedRecord LibmseedUnpack(const std::string& record);

}  // namespace testkit
