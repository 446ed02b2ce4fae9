#include "testing/testkit/make_config.h"

namespace testkit {

AcquisitionConfig MakeConfig(const std::string& station, const std::string& server_type,
                             const std::vector<ChannelSetup>& channels, double window_begin) {
  AcquisitionConfig config;
  config.station = station;
  config.server_type = server_type;
  for (const ChannelSetup& channel : channels) config.AddChannel(channel.code, channel.locations);
  config.BeginStreamsAt(window_begin);
  return config;
}

}  // namespace testkit
