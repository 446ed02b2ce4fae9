// The server side of a SeedLink or LISS connection played from arbitrary
// bytes: the link opens (the SeedLink dialogue reads its replies from the
// input), then receives units until the input runs out.
//
// Byte 0 of the input sets up the link: bits 0-1 the number of channels
// (0 to 3), bit 2 a window begin, bit 3 a window end, bit 4 LISS instead of
// SeedLink. The rest is what the server sends, then it closes its side.
//
// The link reads the input from memory (ServerLink::ReadFrom), on a test
// clock: no connection per input, so the reply and unit reading get the
// runs; the socket path has its own tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decode/miniseed.h"
#include "link/server_link.h"
#include "testing/testkit/link_settings.h"
#include "testing/testkit/manual_clock.h"

namespace {

constexpr uint8_t kChannelCountMask = 3;
constexpr uint8_t kWindowBeginBit = 4;
constexpr uint8_t kWindowEndBit = 8;
constexpr uint8_t kLissBit = 16;
constexpr const char* kChannels[] = {"BHZ", "BHN", "BHE"};
// More units than any input of the fuzzer's length can hold.
constexpr int kMostUnits = 1000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Socket error texts go to standard output; keep the fuzzer's log clean.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t setup = data[0];
  testkit::ManualClock clock;
  // On the stack: a link to a SeedLink or LISS server is small.
  testkit::ConfiguredLink link(clock);
  link.ReadFrom(data + 1, size - 1);
  testkit::AimAt(link.server_settings, (setup & kLissBit) != 0 ? "liss" : "seed", "127.0.0.1", 0);
  link.stream_settings.station = "ANMO";
  for (int c = 0; c < (setup & kChannelCountMask); ++c) link.stream_settings.channels.push_back({kChannels[c], {}});
  if ((setup & kWindowBeginBit) != 0) link.server_settings.window_begin = "2024,01,02,03,04,05";
  if ((setup & kWindowEndBit) != 0) link.server_settings.window_end = "2024,01,02,04,04,05";

  if (!link.Open()) return 0;
  for (int i = 0; i < kMostUnits; ++i) {
    if (!link.ReceiveNext().ok()) break;
    // LISS units are 512-byte records or miniSEED 3 records of their own
    // length; a SeedLink unit is a packet header and such a record (or a
    // miniSEED 2 one of up to 4096 bytes), and never begins anywhere but
    // at "SL".
    const size_t skip = (setup & kLissBit) != 0 ? 0 : kSeedLinkHeaderSize;
    const size_t size = static_cast<size_t>(link.record_size);
    const uint8_t* record = link.record_buffer.data() + skip;
    const bool version3 = size >= skip + kMiniSeed3FixedHeaderSize && IsMiniSeed3(record, size - skip) &&
                          DeclaredRecordLength(record, size - skip) == size - skip;
    if ((setup & kLissBit) != 0) {
      if (link.record_size != kLissRecordSize && !version3) abort();
    } else if ((!version3 && link.record_size < kSeedLinkPacketSize) || link.record_size > kRecordBufferSize ||
               link.record_buffer[0] != 'S' || link.record_buffer[1] != 'L') {
      abort();
    }
  }
  return 0;
}
