// Data message decoding, sample preparation and conversion from arbitrary
// bytes against a fixed valid station table of every sample form.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "xfer/xfer_samples.h"
#include "xfer/xfer_wire.h"

namespace {

// Appends the low `width` bytes of `value` most significant first: Put(out, 0x0102, 2) appends
// 0x01 then 0x02, and width 4 shifts by 24, 16, 8 and 0.
void Put(std::vector<uint8_t>& out, uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Writes kXferNameSize bytes: the first three characters of `name`, then zeros, so every name
// takes the same room.
void PutName(std::vector<uint8_t>& out, const char* name) {
  for (int i = 0; i < kXferNameSize; ++i) out.push_back(i < 3 ? static_cast<uint8_t>(name[i]) : 0);
}

// Two stations; the first with a 32-bit big-endian and a 16-bit
// little-endian channel, the second with a 16-bit big-endian one and one of
// an invalid sample size.
const XferStationTable& FixedTable() {
  // Built once and never freed, so every input is decoded against the same table; if the
  // hand-built body fails to decode, the run aborts rather than fuzz against a table that was
  // never filled.
  static XferStationTable* table = [] {
    struct Channel {
      const char* name;
      uint16_t size;
      uint32_t order;
    };
    const std::vector<std::vector<Channel>> stations = {
        {{"BHZ", 4, 0x76543210}, {"BHN", 2, kXferLittleEndianSignature}},
        {{"LHZ", 2, 0}, {"LHN", 3, 0}},
    };
    std::vector<uint8_t> body;
    Put(body, 1, 2);
    Put(body, 0, 4);
    Put(body, static_cast<uint32_t>(stations.size()), 2);
    for (const auto& channels : stations) {
      PutName(body, "ABC");
      for (int attribute = 0; attribute < 4; ++attribute) Put(body, 0, 4);
      Put(body, static_cast<uint32_t>(channels.size()), 2);
      for (const Channel& c : channels) {
        PutName(body, c.name);
        PutName(body, c.name);
        Put(body, c.size, 2);
        Put(body, c.order, 4);
        Put(body, 50000, 4);
        for (int field = 0; field < 5; ++field) Put(body, 1, 4);
        for (int field = 0; field < 4; ++field) Put(body, 0, 4);
      }
    }
    auto* decoded = new XferStationTable;
    int32_t code = 0;
    if (DecodeStationTable(body.data(), static_cast<int>(body.size()), *decoded, &code) != 0) abort();
    return decoded;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT_MAX) return 0;
  const XferStationTable& table = FixedTable();
  // Kept on the heap across inputs; the packet is reset to its default before each decode so
  // nothing of the previous input remains in it, while the block is not reset.
  static XferPacket* packet = new XferPacket;
  static DataBlock* block = new DataBlock;
  *packet = XferPacket{};
  int32_t code = 0;
  const int result = DecodePacket(data, static_cast<int>(size), table, *packet, &code);
  // Only a decoded samples packet is held to the checks: uncompressed, data within the packet
  // buffer, and a conversion that succeeds against the fixed table.
  if (result == 0 && packet->type == kXferPacketSamples) {
    if (packet->compression != kXferCompressionNone) abort();
    if (packet->data_length > kXferPacketDataSize) abort();
    if (!ConvertXferPacket(table, *packet, *block)) abort();
    // Adds every converted sample up to sample_count, so each one is read.
    int64_t sum = 0;
    for (int i = 0; i < block->sample_count; ++i) sum += block->int_samples[i];
    if (sum == INT64_MIN) abort();  // keeps the reads
  } else {
    // Any other outcome is still converted, with its result ignored, so converting a refused or
    // non-sample packet only has to not crash.
    ConvertXferPacket(table, *packet, *block);
  }
  return 0;
}
