// The xfer messages as the program holds them after decoding.
#pragma once

#include <cstdint>

// Names are fixed 8-byte fields copied as received, so a name that fills all 8 bytes has no
// terminating NUL.
constexpr int kXferNameSize = 8;
constexpr int kXferMaxStations = 64;
constexpr int kXferMaxChannels = 64;
constexpr int kXferPacketDataSize = 4096;
// DecodePacket refuses a larger data_length. The 4096-byte data area must also hold the expanded
// samples that PrepareSamples writes back.
constexpr int kXferMaxDataLength = 1024;

struct XferChannel {
  char name[kXferNameSize] = {};
  char alias[kXferNameSize] = {};
  uint16_t sample_size = 0;
  uint32_t byte_order = 0;
  double sample_interval = 0.0;
  float ratio = 0.0f;
  float attribute_1 = 0.0f;
  float attribute_2 = 0.0f;
  float attribute_3 = 0.0f;
  double time_1 = 0.0;
  double time_2 = 0.0;
};

struct XferStation {
  char name[kXferNameSize] = {};
  float attribute_1 = 0.0f;
  float attribute_2 = 0.0f;
  float attribute_3 = 0.0f;
  float attribute_4 = 0.0f;
  uint16_t channel_count = 0;
  XferChannel channels[kXferMaxChannels];
};

struct XferStationTable {
  uint16_t version = 0;
  uint32_t reply_word = 0;
  uint16_t station_count = 0;
  XferStation stations[kXferMaxStations];
};

struct XferPacket {
  uint16_t type = 0;
  uint16_t station_index = 0;
  uint16_t channel_index = 0;
  double start_time = 0.0;
  uint16_t packet_word = 0;
  uint16_t compression = 0;
  uint32_t sample_count = 0;
  int32_t data_length = 0;
  // The 4-byte alignment lets ConvertXferPacket hand 32-bit samples on as an int32_t pointer into
  // this area.
  alignas(4) uint8_t data[kXferPacketDataSize] = {};
};
