/*
 * Turns a unit received from the server into a data block and decides whether this configuration's
 * station and streams take it. DecodeRecord picks the decoder from the server kind of server_type:
 * xfer packets go to ConvertXferPacket, SeedLink and LISS units to ParseMiniSeedRecord. Only a
 * block that decoded gets its stream files named. TakesStream shares the header's VisitStreams, so
 * taking a record and storing it use one match rule.
 */
#include "app/acquisition_config.h"

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "link/server_link.h"
#include "platform/ini.h"
#include "xfer/xfer_samples.h"

AcquisitionConfig::AcquisitionConfig() : ini_path(platform::DefaultProgramIniPath()) {}

bool AcquisitionConfig::DecodeRecord(ServerLink& link, DataBlock& block) {
  switch (ServerKindOf(server_type)) {
    case ServerKind::kXfer:
      if (!ConvertXferPacket(link.xfer_stations, link.xfer_packet, block)) return false;
      break;
    case ServerKind::kSeedLink:
    case ServerKind::kLiss:
      if (!ParseMiniSeedRecord(link.record_buffer.data(), static_cast<size_t>(link.record_size), block)) return false;
      break;
    case ServerKind::kUnknown:
      // An unknown server type yields no block, so NameStreamFiles is not reached.
      return false;
  }
  NameStreamFiles(block);
  return true;
}

bool AcquisitionConfig::ParseMiniSeedRecord(const uint8_t* unit, size_t length,
                                            DataBlock& block) const {
  // A SeedLink unit carries kSeedLinkHeaderSize bytes before its miniSEED record, while a LISS
  // record comes bare. A unit shorter than that header is refused before the pointer moves past
  // its end.
  const size_t skip = ServerKindOf(server_type) == ServerKind::kSeedLink ? kSeedLinkHeaderSize : 0;
  if (unit == nullptr || length < skip) return false;
  const uint8_t* record = unit + skip;
  MiniSeedHeader header;
  if (!ReadMiniSeedHeader(record, length - skip, header)) return false;
  if (!EqualCodes(header.station, station)) return false;
  if (!TakesStream(header.channel, header.location)) return false;
  DecodeMiniSeedRecord(record, header, block);
  return true;
}

bool AcquisitionConfig::TakesStream(std::string_view channel, std::string_view location) const {
  bool taken = false;
  // The lambda only notes that some stream matched. It is named because VisitStreams takes the
  // visitor by non-const reference, which a temporary could not bind to.
  auto note = [&taken](const ChannelConfig&, const StreamBuffer&) { taken = true; };
  VisitStreams(channels, channel, location, note);
  return taken;
}
