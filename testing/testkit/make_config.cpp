/*
 * Fills a StreamSettings with a station and its channels, leaving every other setting at its
 * default.
 */
#include "testing/testkit/make_config.h"

namespace testkit {

StreamSettings MakeStreamSettings(const std::string& station, const std::vector<ChannelSetup>& channels) {
  StreamSettings settings;
  settings.station = station;
  settings.channels = channels;
  return settings;
}

}  // namespace testkit
