/*
 * Checks the byte swaps and the big-endian reads, including reads that begin at an odd address.
 */
#include "decode/byte_order.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteOrderTest, SwapBytes) {
  EXPECT_EQ(SwapBytes32(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapBytes16(0x0102), 0x0201);
}

TEST(ByteOrderTest, BigEndianReadsFromUnalignedBytes) {
  const uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(ReadBigEndian16(bytes + 1), 0x0102);
  EXPECT_EQ(ReadBigEndian32(bytes + 1), 0x01020304u);
  // Starting one byte earlier puts 0xFF in the top byte.
  EXPECT_EQ(ReadBigEndian32(bytes), 0xFF010203u);
}

}  // namespace
