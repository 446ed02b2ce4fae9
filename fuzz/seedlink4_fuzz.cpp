// The server side of a SeedLink 4 connection played from arbitrary bytes:
// the link opens with the SeedLink 4 dialogue (its replies read from the
// input), then receives units until the input runs out.
//
// Byte 0 of the input: bits 0-1 the number of channels (0 to 3), bit 2 a
// window begin, bit 3 a window end, bit 4 the auto dialogue (SeedLink 4
// only when the input's HELLO reply offers it) instead of v4. The rest is
// what the server sends, then it closes its side. On a test clock, from
// memory (ServerLink::ReadFrom), as the SeedLink 3 target.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "link/server_link.h"
#include "testing/testkit/link_settings.h"
#include "testing/testkit/manual_clock.h"

namespace {

constexpr uint8_t kChannelCountMask = 3;
constexpr uint8_t kWindowBeginBit = 4;
constexpr uint8_t kWindowEndBit = 8;
constexpr uint8_t kAutoBit = 16;
constexpr const char* kChannels[] = {"BHZ", "BHN", "BHE"};
// More units than any input of the fuzzer's length can hold.
constexpr int kMostUnits = 1000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Notices go to standard output; keep the fuzzer's log clean.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t setup = data[0];
  testkit::ManualClock clock;
  testkit::ConfiguredLink link(clock);
  link.ReadFrom(data + 1, size - 1);
  testkit::AimAt(link.server_settings, "seed", "127.0.0.1", 0);
  link.stream_settings.station = "ANMO";
  link.stream_settings.network = "IU";
  link.server_settings.seedlink_dialogue = (setup & kAutoBit) != 0 ? SeedLinkDialogue::kAuto : SeedLinkDialogue::kV4;
  for (int c = 0; c < (setup & kChannelCountMask); ++c) {
    link.stream_settings.channels.push_back({kChannels[c], {c == 0 ? "??" : "00"}});
  }
  if ((setup & kWindowBeginBit) != 0) link.server_settings.window_begin = "2024,01,02,03,04,05";
  if ((setup & kWindowEndBit) != 0) link.server_settings.window_end = "2024,01,02,04,04,05";

  if (!link.Open().ok()) return 0;
  for (int i = 0; i < kMostUnits; ++i) {
    if (!link.ReceiveNext().ok()) break;
    // A unit is a packet's first bytes and a record of at most 4096 bytes,
    // at a packet's start ("SE", or "SL" when auto chose SeedLink 3).
    if (link.record_size < static_cast<int>(kSeedLinkHeaderSize) || link.record_size > kRecordBufferSize ||
        link.record_buffer[0] != 'S' || (link.record_buffer[1] != 'E' && link.record_buffer[1] != 'L'))
      abort();
  }
  return 0;
}
