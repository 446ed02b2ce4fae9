// Server links for tests, with the settings they speak from.
#pragma once

#include <string>
#include <vector>

#include "archive/stream_table.h"
#include "link/server_link.h"
#include "link/server_settings.h"
#include "platform/clock.h"

namespace testkit {

// The settings a ConfiguredLink owns; a base of it, so that they are made
// before the link that keeps references to them.
struct LinkSettingsOwner {
  ServerSettings server_settings;
  StreamSettings stream_settings;
};

// A link that owns the settings it was given, which a test may still set
// before it opens the link.
class ConfiguredLink : public LinkSettingsOwner, public ServerLink {
 public:
  explicit ConfiguredLink(platform::Clock& clock = platform::SystemClock())
      : ServerLink(server_settings, stream_settings, clock) {}
};

// Points `server` at `host`:`port`, a server of `type` (SRV_TYPE, its kind
// read as the loading reads it).
inline void AimAt(ServerSettings& server, const std::string& type, const std::string& host, int port) {
  server.type = type;
  server.kind = ServerKindOf(type);
  server.host = host;
  server.port = port;
}

// Channels of these codes, with no location codes known.
inline std::vector<ChannelSettings> ChannelsOf(const std::vector<std::string>& codes) {
  std::vector<ChannelSettings> channels;
  for (const std::string& code : codes) channels.push_back({code, {}});
  return channels;
}

}  // namespace testkit
