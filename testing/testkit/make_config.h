// Configurations for tests, built as the logger builds them.
#pragma once

#include <string>
#include <vector>

#include "app/acquisition_config.h"

namespace testkit {

// One configured channel: its code and its location codes, in order ("??"
// stands for the blank code).
struct ChannelSetup {
  std::string code;
  std::vector<std::string> locations;
};

// The configuration a run of `station` has after loading a group of a
// `server_type` server (SRV_TYPE) with these channels, every stream buffer's
// window beginning at `window_begin`. The tree comes from the logger's own
// AddChannel and BeginStreamsAt; each channel here has its own locations so
// that tests can also build trees no INI file gives.
AcquisitionConfig MakeConfig(const std::string& station, const std::string& server_type,
                             const std::vector<ChannelSetup>& channels, double window_begin = 0.0);

}  // namespace testkit
