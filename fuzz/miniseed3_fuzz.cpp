// Feeds arbitrary bytes to the miniSEED record parser as a miniSEED 3
// record of a LISS unit.
//
// The unit begins "MS" and the version byte 3, then the input after its
// first byte. Bit 0 of that first byte stores the CRC the bytes need, so
// that most inputs get past the check to the identifier, the header
// fields and the decoders; bit 1 makes the station the configured one
// (ANMO), so that refusals reach the notices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/crc32c.h"
#include "decode/data_block.h"
#include "decode/miniseed.h"
#include "testing/testkit/decoding.h"

namespace {

constexpr uint8_t kStoreCrcBit = 1;
constexpr uint8_t kOurStationBit = 2;
constexpr char kIdentifierStart[] = "FDSN:XX_ANMO_";
constexpr size_t kLongestUnit = kLongestRecordLength + 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const testkit::Decoding config("ANMO", "liss", {{"bhz", {"??", "00"}}, {"HHZ", {"10"}}});
  static const auto block = std::make_unique<DataBlock>();
  if (size == 0) return 0;
  const size_t given = std::min(size - 1, kLongestUnit);
  // Exactly the unit's size on the heap, so a read past it is caught.
  std::vector<uint8_t> unit(std::max(given, kMiniSeedVersionPrefixSize), 0);
  if (given > 0) std::memcpy(unit.data(), data + 1, given);
  unit[0] = 'M';
  unit[1] = 'S';
  unit[kMiniSeed3VersionOffset] = kMiniSeed3Version;
  const size_t identifier_length = sizeof kIdentifierStart - 1;
  if ((data[0] & kOurStationBit) != 0 && unit.size() >= kMiniSeed3FixedHeaderSize + identifier_length)
    std::memcpy(unit.data() + kMiniSeed3FixedHeaderSize, kIdentifierStart, identifier_length);
  if ((data[0] & kStoreCrcBit) != 0 && unit.size() >= kMiniSeed3FixedHeaderSize) {
    const size_t length = std::min(unit.size(), DeclaredRecordLength(unit.data(), unit.size()));
    std::memset(unit.data() + kMs3CrcOffset, 0, 4);
    const uint32_t crc = Crc32c(0, unit.data(), length);
    for (size_t i = 0; i < 4; ++i) unit[kMs3CrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
  config.ParseMiniSeedRecord(unit.data(), unit.size(), *block);
  return 0;
}
