#include <gtest/gtest.h>

#include "platform/ByteOrder.h"

#include <cstdint>
#include <limits>

// Every width at an odd address, against the byte layout the file formats define: lowest byte
// first, floats by their IEEE bits; a store followed by a load gives the value back.
TEST(ByteOrder, LittleEndianLayoutAtAnyAddress)
{
  alignas(8) uint8_t block[17] = {};
  uint8_t* p = block + 1;
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  for (int i = 0; i < 8; ++i)
    p[i] = bytes[i];
  EXPECT_EQ(LoadLE<uint8_t>(p), 0x01u);
  EXPECT_EQ(LoadLE<uint16_t>(p), 0x0201u);
  EXPECT_EQ(LoadLE<uint32_t>(p), 0x04030201u);
  EXPECT_EQ(LoadLE<uint64_t>(p), 0x8807060504030201ull);
  EXPECT_EQ(LoadLE<int16_t>(p + 6), static_cast<int16_t>(0x8807));
  EXPECT_EQ(LoadLE<int64_t>(p), static_cast<int64_t>(0x8807060504030201ull));

  StoreLE(p, 1.5f); // 0x3FC00000
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[3], 0x3F);
  EXPECT_EQ(LoadLE<float>(p), 1.5f);
  StoreLE(p, -2.25); // 0xC002000000000000
  EXPECT_EQ(p[7], 0xC0);
  EXPECT_EQ(p[6], 0x02);
  EXPECT_EQ(LoadLE<double>(p), -2.25);

  StoreLE(p + 3, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(p[3], 0x00);
  EXPECT_EQ(p[6], 0x80);
  EXPECT_EQ(LoadLE<int32_t>(p + 3), std::numeric_limits<int32_t>::min());
  StoreLE(p + 5, uint16_t{0xBEEF});
  EXPECT_EQ(p[5], 0xEF);
  EXPECT_EQ(p[6], 0xBE);
}
