/*
 * Checks both byte orders at odd offsets and the order of appended bytes.
 */
#include "base/le.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LittleEndian, FieldsRoundTripAtAnyAlignment) {
  uint8_t buf[9] = {};
  le::put32(buf + 1, 0x89ABCDEFu);
  le::put16(buf + 5, 0xBEEF);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[4], 0x89);
  EXPECT_EQ(le::u32(buf + 1), 0x89ABCDEFu);
  EXPECT_EQ(le::i32(buf + 1), static_cast<int32_t>(0x89ABCDEFu));
  EXPECT_EQ(le::u16(buf + 5), 0xBEEF);
  // 0xBEEF read as signed is 48879 - 65536 = -16657.
  EXPECT_EQ(le::i16(buf + 5), -16657);
  EXPECT_EQ(le::be16(buf + 5), 0xEFBE);
  EXPECT_EQ(le::be32(buf + 1), 0xEFCDAB89u);

  std::vector<uint8_t> out;
  le::append16(out, 0x4D42);
  le::append32(out, 82);
  EXPECT_EQ(out, (std::vector<uint8_t>{'B', 'M', 82, 0, 0, 0}));
}
