// Properties of the carried-over tables and of the structures built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sound/mpa/mpa_tables.h"

namespace {

// Decodes one code word (given as a bit string) through a look-up tree.
uint32_t tree_decode(const MpaHuffTree& t, const std::string& bits, int* used) {
  // Starts at the root and bit 0. Each level peeks its n bits, padding with 0 past the string's
  // end. A leaf returns the packed value and the total bits used; a link moves on by its offset
  // from the level's start.
  size_t level = 0;
  int pos = 0;
  for (;;) {
    int n = static_cast<int>(t.words[level]);
    uint32_t peek = 0;
    for (int i = 0; i < n; ++i) {
      size_t at = static_cast<size_t>(pos + i);
      peek = peek << 1 | (at < bits.size() && bits[at] == '1');
    }
    uint32_t e = t.words[level + 1 + peek];
    if (e >> 24) {
      *used = pos + static_cast<int>(e >> 24);
      return e & 0xFFFFFF;
    }
    pos += n;
    level += e;
  }
}

}  // namespace

// Each list must be prefix-free and complete: no code begins another, and the sum of 2^-len is
// exactly 1 (lengths 1, 2, 2 give 0.5 + 0.25 + 0.25). A tree built with an 8-bit root and 6-bit
// sub-levels must then decode every code to its own length and values.
TEST(MpaTables, HuffmanListsAreCompletePrefixCodesAndTreesDecodeThem) {
  for (int i = 0; i < mpa_l3_huff_list_count; ++i) {
    const MpaHuffList& list = mpa_l3_huff_lists[i];
    double kraft = 0.0;
    for (int c = 0; c < list.count; ++c) {
      const MpaHuffCode& code = list.codes[c];
      ASSERT_EQ(std::strlen(code.bits), code.len) << list.number;
      kraft += std::ldexp(1.0, -code.len);
      for (int o = 0; o < list.count; ++o)
        if (o != c) {
          // Comparing only this code's length finds any other code that begins with it.
          ASSERT_NE(std::strncmp(list.codes[o].bits, code.bits, code.len), 0) << list.number;
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << list.number;
    // Without linbits, pairs8 stays all zero, so only the tree is checked here.
    MpaHuffTree tree = mpa_build_huff_tree(list.codes, list.count, 8, 6);
    for (int c = 0; c < list.count; ++c) {
      int used = 0;
      uint32_t leaf = tree_decode(tree, list.codes[c].bits, &used);
      EXPECT_EQ(used, list.codes[c].len);
      EXPECT_EQ((leaf >> 8) & 0xFF, list.codes[c].x);
      EXPECT_EQ((leaf >> 16) & 0xFF, list.codes[c].y);
    }
  }
  for (const MpaQuadCode* t : {mpa_l3_count1_A, mpa_l3_count1_B}) {
    double kraft = 0.0;
    for (int c = 0; c < 16; ++c) kraft += std::ldexp(1.0, -t[c].len);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
  // Count1 table B is the 4 bits inverted; table A decodes through its look-up.
  const MpaDerivedTables& T = mpa_tables();
  // Reading the code as binary and inverting its 4 bits must give v, w, x, y, packed as in
  // count1_a.
  for (const MpaQuadCode& q : mpa_l3_count1_B) EXPECT_EQ(std::stoi(q.bits, nullptr, 2) ^ 15, q.v << 3 | q.w << 2 | q.x << 1 | q.y);
  for (const MpaQuadCode& q : mpa_l3_count1_A) {
    // The code left-aligned in 6 bits is the first entry of its range.
    int peek = std::stoi(q.bits, nullptr, 2) << (6 - q.len);
    EXPECT_EQ(T.count1_a[peek], q.len << 8 | (q.v << 3 | q.w << 2 | q.x << 1 | q.y));
  }
}

TEST(MpaTables, WholePairEntriesAgreeWithTheTrees) {
  // Every entry of a table of whole pairs decodes its 8 bits as the tree and
  // the sign bits do; every code whose pair fits has its entries.
  const MpaDerivedTables& T = mpa_tables();
  for (int ts = 1; ts < 32; ++ts) {
    const MpaHuffTree& tree = T.big[ts];
    if (tree.words.empty()) continue;
    const int linbits = mpa_l3_huff_select[ts].linbits;
    for (int idx = 0; idx < 256; ++idx) {
      std::string bits;
      // Each index is spelt as 8 bits, most significant first. A code longer than 8 bits decodes
      // on the zero padding, reports a length above 8 and so cannot fit.
      for (int i = 7; i >= 0; --i) bits += (idx >> i & 1) ? '1' : '0';
      int len = 0;
      const uint32_t leaf = tree_decode(tree, bits, &len);
      int x = (leaf >> 8) & 0xFF, y = (leaf >> 16) & 0xFF, at = len;
      const int signs = (x != 0) + (y != 0);
      // This repeats the builder's condition, so an entry must be non-zero exactly when its pair
      // fits.
      const bool fits = len + signs <= 8 && (linbits == 0 || (x != 15 && y != 15));
      const uint32_t e = tree.pairs8[idx];
      ASSERT_EQ(e != 0, fits) << ts << " " << idx;
      if (!fits) continue;
      // Sign bits follow the code, x's first, and only for non-zero values. at ends at the total
      // bits the entry must report.
      if (x && bits[static_cast<size_t>(at++)] == '1') x = -x;
      if (y && bits[static_cast<size_t>(at++)] == '1') y = -y;
      EXPECT_EQ(static_cast<int>(e & 0xFF), at) << ts << " " << idx;
      EXPECT_EQ(static_cast<int8_t>(e >> 8), x) << ts << " " << idx;
      EXPECT_EQ(static_cast<int8_t>(e >> 16), y) << ts << " " << idx;
    }
  }
}

TEST(MpaTables, BandTablesEndAtTheGranuleAndRise) {
  for (int r = 0; r < 9; ++r) {
    // Every row's long bands end at 576 and its short bands at 192, and both rise strictly from
    // entry 1 on; the step from entry 0 is not checked.
    EXPECT_EQ(mpa_l3_sfb_long[r][23], 576);
    EXPECT_EQ(mpa_l3_sfb_short[r][14], 192);
    for (int b = 1; b < 23; ++b) EXPECT_LT(mpa_l3_sfb_long[r][b], mpa_l3_sfb_long[r][b + 1]);
    for (int b = 1; b < 14; ++b) EXPECT_LT(mpa_l3_sfb_short[r][b], mpa_l3_sfb_short[r][b + 1]);
  }
}

TEST(MpaTables, SynthesisWindowSymmetry) {
  const double* D = mpa_synth_window_d;
  EXPECT_DOUBLE_EQ(D[256], 1.144989014);
  EXPECT_EQ(D[0], 0.0);
  // D is antisymmetric about 256: D[i] = -D[512-i] everywhere except at multiples of 64, which
  // include the peak D[256].
  for (int i = 1; i < 512; ++i) {
    if (i % 64 == 0) continue;
    EXPECT_DOUBLE_EQ(D[i], -D[512 - i]) << i;
  }
  const MpaDerivedTables& T = mpa_tables();
  const float row0[16] = {0, 0.000442505f, -0.003250122f, 0.007003784f, -0.031082153f, 0.078628540f,
                          -0.100311279f, 0.572036743f, -1.144989014f, -0.572036743f, -0.100311279f, -0.078628540f,
                          -0.031082153f, -0.007003784f, -0.003250122f, -0.000442505f};
  // Row 0 of the rearranged window is D[0], D[32], ... negated, so its entry 8 is -D[256].
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(T.synth_window[k], row0[k]) << k;
  EXPECT_FLOAT_EQ(T.synth_window[256], -0.001586914f);
  EXPECT_FLOAT_EQ(T.synth_window[259], -0.976852417f);
  EXPECT_FLOAT_EQ(T.synth_window[263], 0.000076294f);
}

TEST(MpaTables, LayerTwoAllocationGroups) {
  const int expect[5][4] = {{3, 8, 12, 4}, {3, 8, 12, 7}, {2, 0, 6, 0}, {2, 0, 10, 0}, {4, 0, 7, 19}};
  const int subbands[5] = {27, 30, 8, 12, 30};
  const MpaDerivedTables& T = mpa_tables();
  for (int t = 0; t < 5; ++t) {
    for (int g = 0; g < 4; ++g) EXPECT_EQ(T.l2[t].group_size[g], expect[t][g]) << t << " " << g;
    EXPECT_EQ(T.l2[t].subbands, subbands[t]);
    // Within a group every subband offers the same quantisations.
    const MpaAllocTableData& src = mpa_l2_alloc_tables[t];
    int row = 0;
    // row - s is the first row of the current group, and every later row of the group must repeat
    // its levels. Rows are walked in group order, so the source must list them that way.
    for (int g = 0; g < 4; ++g)
      for (int s = 0; s < expect[t][g]; ++s, ++row)
        EXPECT_EQ(std::memcmp(src.rows[row].levels, src.rows[row - s].levels, sizeof src.rows[row].levels), 0);
  }
  EXPECT_EQ(T.l2[0].class_of[0][15], 17);  // 65535 levels
  EXPECT_EQ(T.l2[0].class_of[1][4], 4);    // 9 levels
  // group3[26] has three top digits, each 1, and group3[0] has three bottom digits, each -1. The
  // middle digit of group9[728] is 8, which gives 4.
  EXPECT_EQ(T.group3[26][0], 1);
  EXPECT_EQ(T.group3[0][2], -1);
  EXPECT_EQ(T.group9[728][1], 4);
}
