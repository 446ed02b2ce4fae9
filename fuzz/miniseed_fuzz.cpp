// Feeds arbitrary bytes to the miniSEED record parser as a received unit.
//
// Byte 0 of the input chooses the server kind (bit 0: "seed" or "liss")
// and, with bit 1, writes the configured station, channel and location
// codes into the unit so that most inputs reach the Steim-2 decoder. The
// rest of the input is the unit, zero-padded or cut to its full size; with
// bit 2 a shorter input stays short, to try truncated units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/unit_decoder.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "testing/testkit/make_config.h"

namespace {

constexpr uint8_t kSeedLinkBit = 1;
constexpr uint8_t kMatchingCodesBit = 2;
constexpr uint8_t kShortUnitBit = 4;
constexpr char kStation[] = "ANMO ";
constexpr char kChannel[] = "BHZ";
constexpr char kLocation[] = "00";

// Station ANMO, channel BHZ at the blank location and at 00, decoded as
// units of a `kind` server.
struct Decoding {
  explicit Decoding(ServerKind kind) : streams("ANMO", {{"bhz", {"??", "00"}}}), decoder(kind, streams.table) {}
  testkit::ConfiguredStreams streams;
  UnitDecoder decoder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Decoding seed_config(ServerKind::kSeedLink);
  static const Decoding liss_config(ServerKind::kLiss);
  static const auto block = std::make_unique<DataBlock>();
  if (size == 0) return 0;

  const bool seedlink = (data[0] & kSeedLinkBit) != 0;
  const size_t header = seedlink ? kSeedLinkHeaderSize : 0;
  const size_t full = header + kMiniSeedRecordSize;
  const size_t given = std::min(size - 1, full);
  // Exactly the unit's size on the heap, so a read past it is caught.
  std::vector<uint8_t> unit((data[0] & kShortUnitBit) != 0 ? given : full, 0);
  if (given > 0) std::memcpy(unit.data(), data + 1, given);
  if ((data[0] & kMatchingCodesBit) != 0 &&
      unit.size() >= header + kChannelOffset + kChannelWidth) {
    std::memcpy(unit.data() + header + kStationOffset, kStation, kStationWidth);
    std::memcpy(unit.data() + header + kLocationOffset, kLocation, kLocationWidth);
    std::memcpy(unit.data() + header + kChannelOffset, kChannel, kChannelWidth);
  }
  const Decoding& config = seedlink ? seed_config : liss_config;
  config.decoder.ParseMiniSeedRecord(unit.data(), unit.size(), *block);
  return 0;
}
