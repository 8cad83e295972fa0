/*
 * Checks the pixel conversion layer against the reference in test_reference.h. Channel tables,
 * which widen or narrow one channel, are compared to ref::rescale for every input and at chosen
 * rows. convert and convert_value run over all 64 ordered pairs of the eight formats, and the
 * destination starts with random contents to show that convert keeps its filler bits. Further
 * cases pin down key equality and loads and stores at unaligned addresses.
 */
#include "img/pixel.h"

#include <gtest/gtest.h>

#include <random>

#include "img/pel_fmt.h"
#include "img/test_reference.h"

namespace vorel::g {
namespace {

TEST(ChannelTables, EveryPairMatchesItsFormulaExhaustively) {
  // Only these sixteen width pairs have tables, and each entry must match the reference for all
  // 2^n inputs.
  const unsigned pairs[][2] = {{1, 4}, {1, 8}, {4, 1}, {4, 5}, {4, 6}, {4, 8}, {5, 4}, {5, 6},
                               {5, 8}, {6, 4}, {6, 5}, {6, 8}, {8, 1}, {8, 4}, {8, 5}, {8, 6}};
  for (const auto& p : pairs) {
    const unsigned n = p[0], m = p[1];
    const uint8_t* t = channel_table_data(n, m);
    ASSERT_NE(t, nullptr) << n << "->" << m;
    for (uint32_t v = 0; v < (1u << n); ++v) {
      EXPECT_EQ(t[v], ref::rescale(v, int(n), int(m))) << n << "->" << m << " at " << v;
      // For these pairs the table is a plain right shift: 4→1 maps 8 to 8>>3 = 1 and 7 to 0.
      const bool shift_pair = (n == 4 && m == 1) || (n == 5 && m == 4) || (n == 6 && m == 5) || (n == 8 && m == 1);
      if (shift_pair) {
        EXPECT_EQ(t[v], v >> (n - m)) << "narrowing is a shift: " << n << "->" << m;
      }
    }
  }
  // Equal widths and pairs outside the list have no table, so callers get null.
  EXPECT_EQ(channel_table_data(5, 5), nullptr);
  EXPECT_EQ(channel_table_data(8, 7), nullptr);
}

TEST(ChannelTables, TellingRows) {
  const uint8_t* t58 = channel_table_data(5, 8);
  // These values round v·255/31: 3 gives 24.68, so 25, and 29 gives 238.55, so 239.
  const uint8_t row58[] = {0, 8, 16, 25, 33, 41, 49, 58, 66};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t58[i], row58[i]);
  EXPECT_EQ(t58[29], 239);
  EXPECT_EQ(t58[30], 247);
  EXPECT_EQ(t58[31], 255);
  const uint8_t* t68 = channel_table_data(6, 8);
  // 6→8 rounds v·255/63: 10 gives 40.48, so 40, and 11 gives 44.52, so 45.
  EXPECT_EQ(t68[10], 40);
  EXPECT_EQ(t68[11], 45);
  EXPECT_EQ(t68[62], 251);
  for (uint32_t v = 0; v < 16; ++v) EXPECT_EQ(channel_table_data(4, 8)[v], v * 17);
  const uint8_t* t85 = channel_table_data(8, 5);
  // Narrowing rounds too: 4·31/255 = 0.49 gives 0, while 5 gives 0.61, so 1.
  EXPECT_EQ(t85[4], 0);
  EXPECT_EQ(t85[5], 1);
  EXPECT_EQ(t85[12], 1);
  EXPECT_EQ(t85[251], 31);
  const uint8_t* t45 = channel_table_data(4, 5);
  EXPECT_EQ(t45[7], 14);
  EXPECT_EQ(t45[8], 17);
  const uint8_t* t56 = channel_table_data(5, 6);
  EXPECT_EQ(t56[15], 30);
  EXPECT_EQ(t56[16], 33);
  EXPECT_EQ(channel_table_data(1, 4)[1], 15);
  // 128/255 just passes one half and 127/255 falls short, so the single bit splits at 128.
  EXPECT_EQ(channel_table_data(8, 1)[128], 1);
  EXPECT_EQ(channel_table_data(8, 1)[127], 0);
}

// convert() for one compile-time pair against the reference, with the
// destination's old value carrying random filler bits.
template <class D, class S>
void check_pair(std::mt19937& rng) {
  // Two-byte sources are tried over all 65536 values. Wider sources get 4096 random values, masked
  // to 24 bits for three-byte formats.
  const bool exhaustive = S::bytes == 2;
  const uint32_t n = exhaustive ? 65536 : 4096;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t sv = exhaustive ? i : (S::bytes == 3 ? rng() & 0xFFFFFF : rng());
    // A random old value gives the destination arbitrary filler bits for the check that follows.
    const uint32_t old = D::bytes == 2 ? rng() & 0xFFFF : D::bytes == 3 ? rng() & 0xFFFFFF : rng();
    D d = from_packed<D>(old);
    convert(d, from_packed<S>(sv));
    ASSERT_EQ(packed(d), ref::convert(old, D::id, sv, S::id))
        << "convert " << S::id << "->" << D::id << " of " << std::hex << sv << " over " << old;
    ASSERT_EQ(packed(d) & D::filler, old & D::filler);
    const uint32_t value = convert_value(from_packed<S>(sv), D::id);
    // Within one format the value comes back as is, except that Rgbx8888 drops its x byte. Across
    // formats the filler bits come out zero.
    if (D::id == S::id) {
      ASSERT_EQ(value, D::id == Rgbx8888::id ? sv & 0xFFFFFF : sv);
    } else {
      ASSERT_EQ(value, ref::convert_value(sv, S::id, D::id)) << S::id << "->" << D::id;
      ASSERT_EQ(value & D::filler, 0u);
    }
  }
}

template <class S>
void check_from(std::mt19937& rng) {
  check_pair<Rgb888, S>(rng);
  check_pair<Rgbx8888, S>(rng);
  check_pair<Rgba8888, S>(rng);
  check_pair<Rgb565, S>(rng);
  check_pair<Rgbx5551, S>(rng);
  check_pair<Rgba5551, S>(rng);
  check_pair<Rgbx4444, S>(rng);
  check_pair<Rgba4444, S>(rng);
  // These target ids yield 0 even from an all-ones source.
  for (uint32_t to : {0u, 9u, 10u, 11u, 12u}) EXPECT_EQ(convert_value(from_packed<S>(0xFFFFFFFF), to), 0u);
}

TEST(Convert, EveryPairAgainstReferenceKeepingFillerBits) {
  std::mt19937 rng(7);
  check_from<Rgb888>(rng);
  check_from<Rgbx8888>(rng);
  check_from<Rgba8888>(rng);
  check_from<Rgb565>(rng);
  check_from<Rgbx5551>(rng);
  check_from<Rgba5551>(rng);
  check_from<Rgbx4444>(rng);
  check_from<Rgba4444>(rng);
}

TEST(Convert, PartExamples) {
  Rgb888 out{};
  convert(out, Rgb565{0xFFFF});
  EXPECT_EQ(packed(out), 0xFFFFFFu);
  // With r=1, g=2, b=1, the 5-bit 1 widens to 8 and the 6-bit 2 to 2·255/63 = 8.1, so 8.
  convert(out, Rgb565{uint16_t(1 << 11 | 2 << 5 | 1)});
  EXPECT_EQ(out.b, 8);
  EXPECT_EQ(out.g, 8);
  EXPECT_EQ(out.r, 8);

  const Rgb888 px{0x12, 0x34, 0x56};
  // convert keeps the destination's x byte 0xAB. convert_value gives a top byte of 0 under id 2
  // and 0xFF under id 3.
  Rgbx8888 x{0xAB000000};
  convert(x, px);
  EXPECT_EQ(x.value, 0xAB563412u);
  EXPECT_EQ(convert_value(px, 2), 0x00563412u);
  EXPECT_EQ(convert_value(px, 3), 0xFF563412u);

  Rgba5551 a{};
  // The 8-bit alpha rounds to one bit: 0x80 sets it and 0x7F clears it.
  convert(a, Rgba8888{0x80FFFFFF});
  EXPECT_EQ(a.value, 0xFFFF);
  convert(a, Rgba8888{0x7FFFFFFF});
  EXPECT_EQ(a.value & 0x8000, 0);

  Rgbx4444 b4{0xA000};
  // Blue 31 narrows by a shift to 15, and the filler nibble 0xA stays.
  convert(b4, Rgb565{31});
  EXPECT_EQ(b4.value, 0xA00F);

  Rgba4444 c{};
  convert(c, Rgba5551{0x8000});
  EXPECT_EQ(c.value, 0xF000);
  Rgba5551 d{0xFFFF};
  // Alpha 7 narrows to 7>>3 = 0, which clears every bit of the old 0xFFFF.
  convert(d, Rgba4444{0x7000});
  EXPECT_EQ(d.value, 0);

  EXPECT_EQ(convert_value(Rgbx5551{0x8001}, 5), 0x8001u);
  EXPECT_EQ(convert_value(Rgbx8888{0xAB123456}, 2), 0x123456u);
  EXPECT_EQ(convert_value(Rgbx8888{0xAB123456}, 3), 0xFF123456u);
}

TEST(Convert, KeyEqualityOfTheSixteenBitStructs) {
  // Equality ignores the Rgbx4444 filler nibble but compares alpha. The top bit of Rgb565 is
  // colour, so it counts.
  EXPECT_TRUE(Rgbx4444{0x1234} == Rgbx4444{0xF234});
  EXPECT_FALSE(Rgba4444{0x1234} == Rgba4444{0xF234});
  EXPECT_FALSE(Rgb565{0x8000} == Rgb565{0});
  EXPECT_FALSE(Rgba5551{0x8000} == Rgba5551{0});
  EXPECT_TRUE(Rgba5551{0x8001} == Rgba5551{0x8001});
  EXPECT_TRUE(key_equal(Rgbx5551{0x8001}, 0x0001));
  EXPECT_TRUE(key_equal(Rgbx8888{0xFF123456}, 0x00123456));
  EXPECT_FALSE(key_equal(Rgba8888{0xFF123456}, 0x00123456));
  // Only the pixel's channels are compared, so the key's top byte 0xAB is ignored.
  EXPECT_TRUE(key_equal(Rgb888{0x56, 0x34, 0x12}, 0xAB123456));
}

TEST(Convert, LoadAndStoreReachUnalignedPixels) {
  uint8_t buf[9] = {};
  // Stores work at any byte offset, low byte first: byte 1 gets 0x44 and byte 4 gets 0x11.
  store(buf + 1, Rgbx8888{0x11223344});
  EXPECT_EQ(buf[1], 0x44);
  EXPECT_EQ(buf[4], 0x11);
  EXPECT_EQ(load<Rgbx8888>(buf + 1).value, 0x11223344u);
  store(buf + 5, Rgb888{1, 2, 3});
  EXPECT_EQ(packed(load<Rgb888>(buf + 5)), 0x030201u);
}

}  // namespace
}  // namespace vorel::g
