// The decoding of received units for tests, as a run decodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/unit_decoder.h"
#include "link/server_kind.h"
#include "testing/testkit/make_config.h"

namespace testkit {

// The decoding of a run of `station` with these channels from a server of
// `server_type` (SRV_TYPE, read as the loading reads it), with the stream
// table it fills.
struct Decoding {
  Decoding(const std::string& station, const std::string& server_type, const std::vector<ChannelSetup>& channels)
      : streams(station, channels), decoder(ServerKindOf(server_type), streams.table) {}
  bool ParseMiniSeedRecord(const uint8_t* unit, size_t length, DataBlock& block) const {
    return decoder.ParseMiniSeedRecord(unit, length, block);
  }
  StreamSettings& settings() { return streams.settings; }

  ConfiguredStreams streams;
  UnitDecoder decoder;
};

}  // namespace testkit
