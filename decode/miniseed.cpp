#include "decode/miniseed.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/acquisition_config.h"
#include "decode/data_block.h"
#include "decode/steim2.h"
#include "decode/time_conv.h"

namespace {

// A code from a fixed-width, blank-padded field: it ends at the first blank.
std::string_view FieldCode(const uint8_t* record, size_t offset, size_t width) {
  const char* field = reinterpret_cast<const char*>(record + offset);
  size_t length = 0;
  while (length < width && field[length] != ' ') ++length;
  return std::string_view(field, length);
}

void CopyCode(char (&destination)[kCodeFieldSize], std::string_view code) {
  static_assert(kStationWidth < kCodeFieldSize && kChannelWidth < kCodeFieldSize);
  std::memcpy(destination, code.data(), code.size());
  destination[code.size()] = '\0';
}

bool IsConfiguredStream(const std::vector<ChannelConfig>& channels, std::string_view channel,
                        std::string_view location) {
  for (const ChannelConfig& configured : channels) {
    if (!EqualCodes(configured.code, channel)) continue;
    for (const StreamBuffer& stream : configured.streams) {
      if (MatchesLocation(stream.location, location)) return true;
    }
  }
  return false;
}

}  // namespace

bool AcquisitionConfig::ParseMiniSeedRecord(const uint8_t* unit, size_t length,
                                            DataBlock& block) const {
  const size_t skip = ServerKindOf(server_type) == ServerKind::kSeedLink ? kSeedLinkHeaderSize : 0;
  if (length < skip + kMiniSeedFixedHeaderSize) return false;
  const uint8_t* record = unit + skip;
  // The frames must lie within both the record and what was received.
  const size_t record_end = std::min(kMiniSeedRecordSize, length - skip);

  const uint16_t sample_count = ReadBigEndian16(record + kSampleCountOffset);
  const auto rate_factor = static_cast<int16_t>(ReadBigEndian16(record + kRateFactorOffset));
  const uint16_t data_offset = ReadBigEndian16(record + kDataOffsetOffset);
  if (sample_count == 0 || rate_factor <= 0) return false;
  if (sample_count > kMaxBlockSamples) return false;
  if (data_offset + static_cast<size_t>(kSteim2DataSize) > record_end) return false;

  const std::string_view location = FieldCode(record, kLocationOffset, kLocationWidth);
  const std::string_view channel = FieldCode(record, kChannelOffset, kChannelWidth);
  const std::string_view record_station = FieldCode(record, kStationOffset, kStationWidth);
  if (!EqualCodes(record_station, station)) return false;
  if (!IsConfiguredStream(channels, channel, location)) return false;

  block.location.assign(location);
  CopyCode(block.station, record_station);
  CopyCode(block.channel, channel);
  block.sample_count = sample_count;
  block.sample_interval = 1.0 / rate_factor;
  block.start_time = BtimeToEpoch(ReadBtime(record));
  DecodeSteim2(record + data_offset, sample_count, block.float_samples);
  return true;
}
