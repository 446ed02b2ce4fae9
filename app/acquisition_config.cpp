#include "app/acquisition_config.h"

#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "platform/ini.h"

AcquisitionConfig::AcquisitionConfig() : ini_path(platform::DefaultProgramIniPath()) {}

ServerKind ServerKindOf(const std::string& server_type) {
  std::string_view prefix(server_type.data(), server_type.size() < 4 ? server_type.size() : 4);
  if (EqualCodes(prefix, "xfer")) return ServerKind::kXfer;
  if (EqualCodes(prefix, "seed")) return ServerKind::kSeedLink;
  if (EqualCodes(prefix, "liss")) return ServerKind::kLiss;
  return ServerKind::kUnknown;
}

bool AcquisitionConfig::ParseMiniSeedRecord(const uint8_t* unit, size_t length,
                                            DataBlock& block) const {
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
  auto note = [&taken](const ChannelConfig&, const StreamBuffer&) { taken = true; };
  VisitStreams(channels, channel, location, note);
  return taken;
}
