#include "decode/miniseed.h"

#include <algorithm>
#include <cstring>

#include "decode/byte_order.h"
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

}  // namespace

bool ReadMiniSeedHeader(const uint8_t* record, size_t length, MiniSeedHeader& header) {
  if (record == nullptr || length < kMiniSeedFixedHeaderSize) return false;
  // The frames must lie within both the record and what was received.
  const size_t record_end = std::min(kMiniSeedRecordSize, length);

  header.sample_count = ReadBigEndian16(record + kSampleCountOffset);
  header.rate_factor = static_cast<int16_t>(ReadBigEndian16(record + kRateFactorOffset));
  header.data_offset = ReadBigEndian16(record + kDataOffsetOffset);
  if (header.sample_count == 0 || header.rate_factor <= 0) return false;
  if (header.sample_count > kMaxBlockSamples) return false;
  if (header.data_offset + static_cast<size_t>(kSteim2DataSize) > record_end) return false;

  header.station = FieldCode(record, kStationOffset, kStationWidth);
  header.location = FieldCode(record, kLocationOffset, kLocationWidth);
  header.channel = FieldCode(record, kChannelOffset, kChannelWidth);
  return true;
}

void DecodeMiniSeedRecord(const uint8_t* record, const MiniSeedHeader& header, DataBlock& block) {
  block.location.assign(header.location);
  CopyCode(block.station, header.station);
  CopyCode(block.channel, header.channel);
  block.sample_count = header.sample_count;
  block.sample_interval = 1.0 / header.rate_factor;
  block.start_time = BtimeToEpoch(ReadBtime(record));
  DecodeSteim2(record + header.data_offset, header.sample_count, block.float_samples);
}
