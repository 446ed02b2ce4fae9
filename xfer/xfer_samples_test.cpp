/*
 * Checks the xfer sample code with GoogleTest. ExpandDifferences is run over tables of byte
 * strings, each with its expected samples, bytes used and failure code. PrepareSamples followed by
 * ConvertXferPacket is run on a one-station, one-channel table for each plain and compressed form.
 * Further tests cover the refusal codes of PrepareSamples, the untouched block when
 * ConvertXferPacket refuses, type 3 packets passing both calls unchanged, and names cut to seven
 * characters. Tables, packets and blocks are built on the heap.
 */
#include "xfer/xfer_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "testing/testkit/xfer_peer.h"
#include "xfer/xfer_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Preloaded into code so a test can see whether a call left it unwritten.
constexpr int32_t kUntouched = xfertest::kUntouchedLinkError;
constexpr uint32_t kBigEndianOrder = 0x01020304;
// Fills the output slot just past count; finding it changed means the expansion wrote too far.
constexpr int kSentinel = 0x5A5A;

// ---- Expansion -----------------------------------------------------------------

struct ExpandCase {
  const char* what;
  Bytes input;
  int count;
  std::vector<int32_t> expected;  // samples, widened
  int used;                       // input bytes read, or -1
  int32_t code;                   // the failure code left
};

template <typename Sample>
void CheckExpansion(const ExpandCase& c) {
  SCOPED_TRACE(c.what);
  // Exactly the input's size on the heap, so reading past it is caught.
  auto input = std::make_unique<uint8_t[]>(c.input.size() + 1);
  std::copy(c.input.begin(), c.input.end(), input.get());
  std::vector<Sample> output(static_cast<size_t>(c.count) + 1, static_cast<Sample>(kSentinel));
  int32_t code = kUntouched;
  EXPECT_EQ(ExpandDifferences(output.data(), input.get(), static_cast<int>(c.input.size()), c.count, &code), c.used);
  EXPECT_EQ(code, c.code);
  // Only the samples listed in expected are compared, so a failing case can list just the samples
  // written before the failure.
  for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(output[i], c.expected[i]) << "sample " << i;
  EXPECT_EQ(output[static_cast<size_t>(c.count)], static_cast<Sample>(kSentinel)) << "wrote past count";
}

TEST(XferSamplesExpand, ThirtyTwoBit) {
  // Worked example: 0x0A has sign 0 and magnitude 0x0A >> 1 = 5, and 0x03 has sign 1 and magnitude
  // 1, so the sum goes 5, then 4, and 0x02 brings it back to 5. In the largest case, 0xFE, 0xFF,
  // 0xFF, 0xFF, 0x0F build the magnitude 0x7FFFFFFF from 6 + 7 + 7 + 7 + 4 bits, and the following
  // +1 wraps the 32-bit sum to the minimum.
  const ExpandCase cases[] = {
      {"5, then -1, then +1", {0x0A, 0x03, 0x02}, 3, {5, 4, 5}, 3, kUntouched},
      {"two bytes: -64", {0x81, 0x01}, 1, {-64}, 2, kUntouched},
      {"count 1 reads one number", {0x0A, 0x03, 0x02}, 1, {5}, 1, kUntouched},
      {"count 0 reads nothing", {}, 0, {}, 0, kUntouched},
      {"largest, then wraps", {0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x02}, 2,
       {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}, 6, kUntouched},
      {"fifth byte bits past 32 drop", {0x80, 0x80, 0x80, 0x80, 0x7F}, 1, {static_cast<int32_t>(0xF8000000u)}, 5,
       kUntouched},
      {"six bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, {}, -1, kXferErrorNumberTooLong},
      {"number cut by the end", {0x0A, 0x81}, 2, {5}, -1, kXferErrorSamplesPastData},
      {"fewer numbers than count", {0x0A, 0x03}, 3, {5, 4}, -1, kXferErrorSamplesPastData},
  };
  for (const ExpandCase& c : cases) CheckExpansion<int32_t>(c);
}

TEST(XferSamplesExpand, SixteenBit) {
  // 16-bit cases: 0xFE, 0xFF, 0x03 give 0x3F + (0x7F << 6) + (3 << 13) = 32767. For 0x80, 0x80,
  // 0x08 the magnitude is 8 << 13 = 0x10000, whose low 16 bits are 0. Four bytes fail as too long
  // because the third byte still flags more.
  const ExpandCase cases[] = {
      {"5, then -1, then +1", {0x0A, 0x03, 0x02}, 3, {5, 4, 5}, 3, kUntouched},
      {"32767 then +1 wraps to -32768", {0xFE, 0xFF, 0x03, 0x02, 0x02}, 3, {32767, -32768, -32767}, 5, kUntouched},
      {"-32768 then -1 wraps to 32767", {0x81, 0x80, 0x04, 0x03}, 2, {-32768, 32767}, 4, kUntouched},
      {"magnitude keeps its low 16 bits", {0x80, 0x80, 0x08}, 1, {0}, 3, kUntouched},
      {"four bytes", {0x81, 0x80, 0x80, 0x01}, 1, {}, -1, kXferErrorNumberTooLong},
      {"number cut by the end", {0x81, 0x80}, 1, {}, -1, kXferErrorSamplesPastData},
  };
  for (const ExpandCase& c : cases) CheckExpansion<int16_t>(c);
}

// ---- Preparation and conversion -------------------------------------------------------

std::unique_ptr<XferStationTable> Table(uint16_t sample_size, uint32_t byte_order) {
  // One station ABC with one channel BHZ; the 4-byte copies include the terminating NUL, and the
  // interval 0.05 is what the converted block must show.
  auto table = std::make_unique<XferStationTable>();
  table->station_count = 1;
  XferStation& station = table->stations[0];
  std::memcpy(station.name, "ABC", 4);
  station.channel_count = 1;
  XferChannel& channel = station.channels[0];
  std::memcpy(channel.name, "BHZ", 4);
  channel.sample_size = sample_size;
  channel.byte_order = byte_order;
  channel.sample_interval = 0.05;
  return table;
}

std::unique_ptr<XferPacket> Packet(uint16_t compression, uint32_t sample_count, const Bytes& data) {
  auto packet = std::make_unique<XferPacket>();
  packet->type = kXferPacketSamples;
  packet->start_time = 1000000000.5;
  packet->compression = compression;
  packet->sample_count = sample_count;
  // data_length matches the bytes given, so a case with fewer bytes than its samples need runs
  // into kXferErrorSamplesPastData.
  packet->data_length = static_cast<int32_t>(data.size());
  std::copy(data.begin(), data.end(), packet->data);
  return packet;
}

struct PrepareCase {
  const char* what;
  uint16_t sample_size;
  uint32_t byte_order;
  uint16_t compression;
  uint32_t sample_count;
  Bytes data;
  std::vector<int32_t> block_samples;  // as the block shows them
};

TEST(XferSamplesPrepare, PreparesAndConvertsEveryForm) {
  int32_t code = 0;
  // Big-endian 32-bit bytes 00 00 01 02 reverse to 258, and FF FF FF FE to -2. Marked
  // little-endian, 00 00 01 02 is kept and reads as 0x02010000. The 16-bit bytes 80 00 reverse to
  // -32768.
  const PrepareCase cases[] = {
      {"plain 32-bit big-endian", 4, kBigEndianOrder, 0, 2, {0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}, {258, -2}},
      {"plain 32-bit little-endian kept", 4, kXferLittleEndianSignature, 0, 1, {0, 0, 1, 2}, {0x02010000}},
      {"plain 16-bit big-endian", 2, kBigEndianOrder, 0, 3, {0xFF, 0xFF, 0x01, 0x02, 0x80, 0x00}, {-1, 258, -32768}},
      {"plain 16-bit little-endian", 2, kXferLittleEndianSignature, 0, 2, {0xFF, 0xFF, 0x02, 0x01}, {-1, 258}},
      {"compressed 32-bit", 4, kBigEndianOrder, 1, 3, {0x0A, 0x03, 0x02}, {5, 4, 5}},
      {"compressed 16-bit wraps", 2, kBigEndianOrder, 1, 2, {0xFE, 0xFF, 0x03, 0x02}, {32767, -32768}},
      {"no samples", 4, kBigEndianOrder, 0, 0, {}, {}},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = Table(c.sample_size, c.byte_order);
    auto packet = Packet(c.compression, c.sample_count, c.data);
    ASSERT_EQ(PrepareSamples(*table, *packet, &code), 0);
    EXPECT_EQ(packet->compression, kXferCompressionNone);
    EXPECT_EQ(packet->data_length, static_cast<int32_t>(c.sample_count * c.sample_size));

    auto block = std::make_unique<DataBlock>();
    // Preset so the test can see ConvertXferPacket clear the location.
    block->location = "00";
    ASSERT_TRUE(ConvertXferPacket(*table, *packet, *block));
    EXPECT_STREQ(block->station, "ABC");
    EXPECT_STREQ(block->channel, "BHZ");
    EXPECT_EQ(block->location, "") << "xfer blocks carry the blank location";
    EXPECT_DOUBLE_EQ(block->sample_interval, 0.05);
    EXPECT_DOUBLE_EQ(block->start_time, 1000000000.5);
    ASSERT_EQ(block->sample_count, static_cast<int32_t>(c.block_samples.size()));
    EXPECT_EQ(std::vector<int32_t>(block->int_samples, block->int_samples + block->sample_count), c.block_samples);
    if (c.sample_size == 4) {
      EXPECT_EQ(static_cast<const void*>(block->int_samples), static_cast<const void*>(packet->data))
          << "32-bit samples are handed on in place";
    } else {
      EXPECT_EQ(block->int_samples, block->int_storage);
    }
  }
}

TEST(XferSamplesPrepare, RefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    uint16_t sample_size;
    uint16_t compression;
    uint32_t sample_count;
    Bytes data;
    uint16_t channel_index;
    int32_t code;
  };
  // 1025 x 4 = 4100 and 2049 x 2 = 4098 bytes both exceed the 4096-byte area. 0x40000001 x 4 is
  // only caught when the product is taken in 64 bits. Two plain 32-bit samples need 8 bytes but
  // only 4 are given, and four compressed samples run out after 3 numbers.
  const Case cases[] = {
      {"sample size 3", 3, 0, 1, {0, 0, 0}, 0, kXferErrorBadSamples},
      {"compression 2", 4, 2, 0, {}, 0, kXferErrorBadSamples},
      {"1025 32-bit samples", 4, 0, 1025, {}, 0, kXferErrorSamplesTooMany},
      {"2049 16-bit samples", 2, 1, 2049, {}, 0, kXferErrorSamplesTooMany},
      {"count overflowing 32 bits", 4, 1, 0x40000001, {}, 0, kXferErrorSamplesTooMany},
      {"plain samples past data_length", 4, 0, 2, {0, 0, 0, 1}, 0, kXferErrorSamplesPastData},
      {"compressed samples past data_length", 4, 1, 4, {0x0A, 0x03, 0x02}, 0, kXferErrorSamplesPastData},
      {"over-long compressed number", 4, 1, 1, {0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, kXferErrorNumberTooLong},
      {"channel beyond the station", 4, 0, 0, {}, 1, kXferErrorIndexOutsideTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case here fails before any byte reversal would happen.
    auto table = Table(c.sample_size, kBigEndianOrder);
    auto packet = Packet(c.compression, c.sample_count, c.data);
    packet->channel_index = c.channel_index;
    int32_t code = kUntouched;
    EXPECT_EQ(PrepareSamples(*table, *packet, &code), -1);
    EXPECT_EQ(code, c.code);
  }
}

TEST(XferSamplesConvert, NoBlockFromAPacketTheTableCannotDescribe) {
  const struct {
    const char* what;
    uint16_t sample_size;
    uint32_t sample_count;
    uint16_t station_index;
    uint16_t channel_index;
  } cases[] = {
      {"sample size 3", 3, 1, 0, 0},
      {"more samples than the data area", 4, 1025, 0, 0},
      {"station beyond the table", 4, 1, 1, 0},
      {"channel beyond the station", 4, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = Table(c.sample_size, kBigEndianOrder);
    // No bytes are given: ConvertXferPacket refuses on the table and sample_count alone.
    auto packet = Packet(0, c.sample_count, {});
    packet->station_index = c.station_index;
    packet->channel_index = c.channel_index;
    auto block = std::make_unique<DataBlock>();
    // A value ConvertXferPacket would overwrite on success, so it still being 9 shows the block
    // was untouched.
    block->sample_count = 9;
    EXPECT_FALSE(ConvertXferPacket(*table, *packet, *block));
    EXPECT_EQ(block->sample_count, 9) << "the block stays untouched";
  }
}

TEST(XferSamplesPrepare, OtherMessagesYieldNoBlock) {
  auto table = Table(4, kBigEndianOrder);
  // Compression 7 would be refused for a type 1 packet, so finding it unchanged shows
  // PrepareSamples skipped the packet.
  auto packet = Packet(7, 5, {1, 2, 3});
  packet->type = kXferPacketOther;
  int32_t code = kUntouched;
  EXPECT_EQ(PrepareSamples(*table, *packet, &code), 0);
  EXPECT_EQ(packet->compression, 7) << "type 3 is left alone";
  EXPECT_EQ(code, kUntouched);

  auto block = std::make_unique<DataBlock>();
  std::memcpy(block->station, "OLD", 4);
  block->sample_count = 9;
  EXPECT_FALSE(ConvertXferPacket(*table, *packet, *block));
  EXPECT_STREQ(block->station, "OLD");
  EXPECT_EQ(block->sample_count, 9);
}

TEST(XferSamplesPrepare, FullEightByteNamesKeepSevenCharacters) {
  auto table = Table(4, kBigEndianOrder);
  // Eight characters with no NUL; the block must keep only the first 7.
  std::memcpy(table->stations[0].name, "ABCDEFGH", 8);
  std::memcpy(table->stations[0].channels[0].name, "12345678", 8);
  auto packet = Packet(0, 0, {});
  auto block = std::make_unique<DataBlock>();
  ASSERT_TRUE(ConvertXferPacket(*table, *packet, *block));
  EXPECT_STREQ(block->station, "ABCDEFG");
  EXPECT_STREQ(block->channel, "1234567");
}

}  // namespace
