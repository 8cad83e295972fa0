// Builds the decoder's derived tables from the constant lists, once per process.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/mpa/mpa_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Maps a count of quantisation levels to its class, which is its index in mpa_l2_quant_classes
// plus one. Zero levels give class 0, and so does a count that is not in the list. With 9 levels
// as the fourth list entry, the result is 4.
int class_of_levels(int levels) {
  if (levels == 0) return 0;
  for (int c = 0; c < 17; ++c)
    if (mpa_l2_quant_classes[c].levels == levels) return c + 1;
  return 0;
}

// Every class-indexed table is shifted by one, so class 0 (nothing allocated) reads as 0 levels, 0
// triple bits and step 0.
void build_l2(MpaDerivedTables& t) {
  for (int c = 0; c < 17; ++c) {
    t.l2_levels[c + 1] = mpa_l2_quant_classes[c].levels;
    t.l2_triple_bits[c + 1] = mpa_l2_quant_classes[c].bits_per_triple;
    t.l2_step[c + 1] = static_cast<float>(2.0 / mpa_l2_quant_classes[c].levels);
  }
  t.l2_levels[0] = 0;
  t.l2_triple_bits[0] = 0;
  t.l2_step[0] = 0.0f;
  for (int a = 1; a < 16; ++a) t.l1_step[a] = static_cast<float>(2.0 / ((1 << (a + 1)) - 1));
  t.l1_step[0] = 0.0f;
  // Each step of i lowers the factor by a third of an octave: i=0 gives 65536 and i=3 gives 32768.
  for (int i = 0; i < 64; ++i)
    t.scalefactor[i] = static_cast<float>(std::pow(2.0, i * -(1.0 / 3.0)) * 65536.0);
  // Each grouped code c splits into three digits, least significant first, each shifted to centre
  // on zero. c=728 is 8 + 8*9 + 8*81, so group9 holds 4, 4, 4. c=26 in base 3 gives 1, 1, 1 in
  // group3.
  for (int c = 0; c < 1024; ++c) {
    for (int j = 0, v = c; j < 3; ++j, v /= 9) t.group9[c][j] = static_cast<int16_t>(v % 9 - 4);
    if (c < 128)
      for (int j = 0, v = c; j < 3; ++j, v /= 5) t.group5[c][j] = static_cast<int8_t>(v % 5 - 2);
    if (c < 32)
      for (int j = 0, v = c; j < 3; ++j, v /= 3) t.group3[c][j] = static_cast<int8_t>(v % 3 - 1);
  }
  // Allocation tables: subbands with 4-bit fields fall into two groups by their
  // list of possible quantisations, then the 3-bit and 2-bit subbands.
  for (int ti = 0; ti < 5; ++ti) {
    const MpaAllocTableData& src = mpa_l2_alloc_tables[ti];
    MpaL2Table& dst = t.l2[ti];
    // Zeroing makes every group_size start at 0, which the first-row check below relies on. It
    // also leaves class_of at 0 for groups that have no rows.
    std::memset(&dst, 0, sizeof dst);
    dst.subbands = src.count;
    const uint16_t* first4 = nullptr;
    for (int r = 0; r < src.count; ++r) {
      const MpaAllocRow& row = src.rows[r];
      // 4-bit rows go to group 0 when their levels match the first 4-bit row, and to group 1
      // otherwise. 3-bit rows go to group 2, and rows of any other width go to group 3.
      int g = row.nbal == 4 ? 0 : row.nbal == 3 ? 2 : 3;
      if (row.nbal == 4) {
        if (!first4) first4 = row.levels;
        if (std::memcmp(first4, row.levels, sizeof row.levels) != 0) g = 1;
      }
      // Only the first row of a group fills its class_of, so the later rows of that group must
      // list the same levels. For table 0 the counts come to 3, 8, 12 and 4, which sum to its 27
      // subbands.
      if (dst.group_size[g] == 0)
        for (int v = 0; v < (1 << row.nbal); ++v) dst.class_of[g][v] = class_of_levels(row.levels[v]);
      ++dst.group_size[g];
    }
  }
}

// Recursive tree builder: codes are given as (value, length, code bits).
struct Code {
  // Code bits right-aligned, with the first stream bit most significant; len counts them.
  uint32_t code;
  int len;
  uint32_t leaf;  // packed leaf without the bit count
};

// Builds one level, then its sub-levels depth first. n is the longest remaining code length,
// capped at root_bits for the root and at sub_bits below, and never less than 1, so a level never
// peeks past its longest code.
void build_level(std::vector<uint32_t>& out, const std::vector<Code>& codes, int consumed, int root_bits,
                 int sub_bits) {
  int max_rest = 0;
  for (const Code& c : codes) max_rest = std::max(max_rest, c.len - consumed);
  int n = std::min(max_rest, consumed == 0 ? root_bits : sub_bits);
  if (n < 1) n = 1;
  size_t start = out.size();
  out.push_back(static_cast<uint32_t>(n));
  out.resize(start + 1 + (size_t{1} << n), 0);
  // Leaves that end within this level fill every entry they prefix.
  std::vector<std::vector<Code>> deeper(size_t{1} << n);
  for (const Code& c : codes) {
    int rest = c.len - consumed;
    // The guard avoids a 32-bit shift, which would be undefined.
    uint32_t rest_bits = c.code & ((rest >= 32) ? ~0u : ((1u << rest) - 1));
    if (rest <= n) {
      // A leaf with rest bits left fills 2^(n-rest) consecutive entries. With n=8 and remaining
      // bits 101, it fills entries 160 to 191, each tagged with 3 in the top byte so the reader
      // knows how many bits it used.
      uint32_t base = rest_bits << (n - rest);
      for (uint32_t e = 0; e < (1u << (n - rest)); ++e)
        out[start + 1 + base + e] = c.leaf | (static_cast<uint32_t>(rest) << 24);
    } else {
      // A longer code goes into the bucket named by its next n bits and is resolved one level
      // further down.
      deeper[rest_bits >> (rest - n)].push_back(c);
    }
  }
  for (size_t e = 0; e < deeper.size(); ++e) {
    if (deeper[e].empty()) continue;
    // Each child level is appended at the current end, so the link is its positive offset from
    // this level's start. Indices are used rather than pointers because the recursion grows out
    // and may reallocate it.
    size_t at = out.size();
    out[start + 1 + e] = static_cast<uint32_t>(at - start);
    build_level(out, deeper[e], consumed + n, root_bits, sub_bits);
  }
}

// Reads '0'/'1' characters, first character most significant. Any character other than '1' counts
// as 0, and len becomes the string length, so an empty string gives 0 bits.
uint32_t parse_bits(const char* s, int* len) {
  uint32_t v = 0;
  int n = 0;
  for (; *s; ++s, ++n) v = (v << 1) | static_cast<uint32_t>(*s == '1');
  *len = n;
  return v;
}

void build_huffman(MpaDerivedTables& t) {
  for (int ts = 0; ts < 32; ++ts) {
    // A table select whose code_list is 0 keeps an empty tree, and so does one whose list number
    // is not found. Roots peek 8 bits and sub-levels 6.
    int list = mpa_l3_huff_select[ts].code_list;
    if (list == 0) continue;
    for (int i = 0; i < mpa_l3_huff_list_count; ++i)
      if (mpa_l3_huff_lists[i].number == list)
        t.big[ts] = mpa_build_huff_tree(mpa_l3_huff_lists[i].codes, mpa_l3_huff_lists[i].count, 8, 6,
                                        mpa_l3_huff_select[ts].linbits);
  }
  std::memset(t.count1_a, 0, sizeof t.count1_a);
  for (const MpaQuadCode& q : mpa_l3_count1_A) {
    int len = 0;
    uint32_t code = parse_bits(q.bits, &len);
    uint32_t value = static_cast<uint32_t>(q.v << 3 | q.w << 2 | q.x << 1 | q.y);
    // Each count1 code is left-aligned in 6 bits and fills 2^(6-len) entries: a 4-bit code 0101
    // fills entries 20 to 23. Entries that no code reaches stay 0, and every code must be at most
    // 6 bits long.
    uint32_t base = code << (6 - len);
    for (uint32_t e = 0; e < (1u << (6 - len)); ++e)
      t.count1_a[base + e] = static_cast<uint16_t>(len << 8 | value);
  }
}

void build_synthesis(MpaDerivedTables& t) {
  const double* D = mpa_synth_window_d;
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 16; ++k) t.synth_window[16 * j + k] = static_cast<float>(-D[32 * k + j]);
  // The eight middle values are D[48], D[112], ... D[496], taken without negation.
  for (int p = 0; p < 8; ++p) t.synth_window[256 + p] = static_cast<float>(D[48 + 64 * p]);
  const double pi = 4.0 * std::atan(1.0);
  int at = 0;
  // L = 32, 16, 8, 4, 2 contribute 16, 8, 4, 2 and 1 entries, 31 in all. The first entry is 0.5 /
  // cos(pi/64).
  for (int L = 32; L >= 2; L /= 2)
    for (int i = 0; i < L / 2; ++i)
      t.dct_coefs[at++] = static_cast<float>(0.5 / std::cos((2 * i + 1) * pi / (2.0 * L)));
}

void build_layer3(MpaDerivedTables& t) {
  // i=156 gives 1.0, and every 4 steps double it: i=160 gives 2.0.
  for (int i = 0; i < 262; ++i) t.gain[i] = static_cast<float>(std::pow(2.0, (i - 156) / 4.0));
  // s selects a step of 2^-0.5 or 2^-1 per unit of f+p: s=1, p=1, f=2 gives 2^-3 = 0.125.
  for (int s = 0; s < 2; ++s)
    for (int p = 0; p < 4; ++p)
      for (int f = 0; f < 32; ++f)
        t.sf_mult[s][p][f] = static_cast<float>(std::pow(2.0, -(s + 1) / 2.0 * (f + p)));
  // Stores sign(x)|x|^(4/3) at index x+32 for x from -32 to 31, so 8 gives 16 and -8 gives -16.
  for (int x = -32; x < 32; ++x)
    t.pow43_small[x + 32] = static_cast<float>(x * std::pow(std::fabs(static_cast<double>(x)), 1.0 / 3.0));
  for (int i = 0; i < 8; ++i) t.subblock_gain[i] = static_cast<float>(std::pow(2.0, -2.0 * i));
  static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  // Each pair is normalised so that cs² + ca² = 1.
  for (int i = 0; i < 8; ++i) {
    double sq = std::sqrt(1.0 + c[i] * c[i]);
    t.alias_cs[i] = static_cast<float>(1.0 / sq);
    t.alias_ca[i] = static_cast<float>(c[i] / sq);
  }
  // For positions 0 to 6 the left share is sin/(sin+cos) and the right share cos/(sin+cos), so the
  // two sum to 1: i=0 gives (0, 1) and i=3 gives (0.5, 0.5). Row 1 scales both by √2. Position 7
  // is set separately below.
  for (int i = 0; i < 7; ++i) {
    double s = std::sin(i * kPi / 12.0), co = std::cos(i * kPi / 12.0);
    double kl = s / (s + co), kr = co / (s + co);
    t.is_mpeg1[0][i][0] = static_cast<float>(kl);
    t.is_mpeg1[0][i][1] = static_cast<float>(kr);
    t.is_mpeg1[1][i][0] = static_cast<float>(kl * std::sqrt(2.0));
    t.is_mpeg1[1][i][1] = static_cast<float>(kr * std::sqrt(2.0));
  }
  t.is_mpeg1[0][7][0] = 1.0f;
  t.is_mpeg1[0][7][1] = 0.0f;
  t.is_mpeg1[1][7][0] = 1.0f;
  t.is_mpeg1[1][7][1] = 1.0f;
  // For each n from 0 to 5, the 2^n entries start at index 2^n - 1, so n=0 fills index 0 and n=5
  // fills indices 31 to 62.
  for (int m = 0; m < 2; ++m)
    for (int s = 0; s < 2; ++s) {
      double io = std::pow(2.0, -(s + 1) / 4.0);
      double cm = m ? std::sqrt(2.0) : 1.0;
      for (int n = 0; n <= 5; ++n) {
        int first = (1 << n) - 1;
        for (int q = 0; q < (1 << n); ++q) {
          double l, r;
          // The last position of each n gives left 1 and right 1 or 0 depending on m. q=0 gives cm
          // on both sides.
          if (q == (1 << n) - 1) {
            l = 1.0;
            r = m ? 1.0 : 0.0;
          } else if (q == 0) {
            l = r = cm;
          } else if (q & 1) {
            l = cm * std::pow(io, (q + 1) / 2);
            r = cm;
          } else {
            l = cm;
            r = cm * std::pow(io, q / 2);
          }
          t.is_mpeg2[m][s][first + q][0] = static_cast<float>(l);
          t.is_mpeg2[m][s][first + q][1] = static_cast<float>(r);
        }
      }
    }
  for (int k = 0; k < 18; ++k) t.c72[k] = static_cast<float>(2.0 * std::cos((2 * k + 1) * kPi / 72.0));
  for (int k = 0; k < 9; ++k) t.c36[k] = static_cast<float>(2.0 * std::cos((2 * k + 1) * kPi / 36.0));
  for (int j = 0; j < 9; ++j)
    for (int m = 0; m < 4; ++m) t.c9[j][m] = static_cast<float>(std::cos((2 * m + 1) * j * kPi / 18.0));
  for (int k = 0; k < 6; ++k) t.c24[k] = static_cast<float>(std::cos((2 * k + 1) * kPi / 24.0));
  for (int k = 0; k < 3; ++k) t.c12[k] = static_cast<float>(2.0 * std::cos((2 * k + 1) * kPi / 12.0));
  t.sqrt3 = static_cast<float>(std::sqrt(3.0));
  // Windows with the signs of the folded transform outputs.
  for (int i = 0; i < 36; ++i) {
    // Block type 0 uses the 36-point sine window. Type 1 keeps its first 18 values, holds 1 over
    // 18..23, falls along a 12-point sine over 24..29 and is 0 after. Type 3 is 0 over 0..5, rises
    // over 6..11, holds 1 over 12..17 and then follows type 0.
    double w0 = std::sin((i + 0.5) * kPi / 36.0);
    double w1 = i < 18 ? w0 : i < 24 ? 1.0 : i < 30 ? std::sin((i - 18 + 0.5) * kPi / 12.0) : 0.0;
    double w3 = i < 6 ? 0.0 : i < 12 ? std::sin((i - 6 + 0.5) * kPi / 12.0) : i < 18 ? 1.0 : w0;
    // Outputs from index 9 on carry a negative sign, which is folded into every window.
    double sign = i >= 9 ? -1.0 : 1.0;
    t.window[0][i] = static_cast<float>(w0 * sign);
    t.window[1][i] = static_cast<float>(w1 * sign);
    t.window[3][i] = static_cast<float>(w3 * sign);
    // Type 2 has 12 values: the 12-point sine window, negated from index 3 and zero beyond index
    // 11.
    t.window[2][i] = i < 12 ? static_cast<float>(std::sin((i + 0.5) * kPi / 12.0) * (i >= 3 ? -1.0 : 1.0)) : 0.0f;
  }
}

}  // namespace

MpaHuffTree mpa_build_huff_tree(const MpaHuffCode* codes, int count, int root_bits, int sub_bits, int linbits) {
  std::vector<Code> list;
  MpaHuffTree tree;
  for (int i = 0; i < count; ++i) {
    Code c;
    c.code = parse_bits(codes[i].bits, &c.len);
    const int x = codes[i].x, y = codes[i].y, signs = (x != 0) + (y != 0);
    // A pair fits when its code plus one sign bit per non-zero value takes at most 8 bits. With
    // linbits above 0, a value of 15 is also excluded, since it needs extension bits.
    if (linbits >= 0 && c.len + signs <= 8 && (linbits == 0 || (x != 15 && y != 15))) {
      const int used = c.len + signs;
      for (uint32_t s = 0; s < (1u << signs); ++s) {
        // Sign bits in stream order: x's first.
        const bool neg_x = x && ((s >> (signs - 1)) & 1), neg_y = y && (s & 1);
        // Every code has at least 1 bit, so a filled entry is never 0, and 0 stays free to mark
        // the slow path.
        const uint32_t entry = static_cast<uint32_t>(used) |
                               static_cast<uint32_t>(static_cast<uint8_t>(neg_x ? -x : x)) << 8 |
                               static_cast<uint32_t>(static_cast<uint8_t>(neg_y ? -y : y)) << 16;
        // The code, then its sign bits, left-aligned in the byte. For code 11 with x=1, y=0 and
        // sign bit 1, used is 3 and the prefix is 224, so entries 224 to 255 hold 3 | 0xFF << 8,
        // which reads x as -1.
        const uint32_t prefix = (c.code << signs | s) << (8 - used);
        for (uint32_t rest = 0; rest < (1u << (8 - used)); ++rest) tree.pairs8[prefix | rest] = entry;
      }
    }
    // The tree leaf packs the non-zero count, x and y; build_level adds the bit count in the top
    // byte.
    int nz = (codes[i].x != 0) + (codes[i].y != 0);
    c.leaf = static_cast<uint32_t>(nz) | static_cast<uint32_t>(codes[i].x) << 8 | static_cast<uint32_t>(codes[i].y) << 16;
    tree.max_len = std::max(tree.max_len, c.len);
    list.push_back(c);
  }
  build_level(tree.words, list, 0, root_bits, sub_bits);
  return tree;
}

const MpaDerivedTables& mpa_tables() {
  // Built once and never destroyed: the refill thread may still decode while
  // the process's exit runs the static destructors.
  static const MpaDerivedTables& tables = *[] {
    // Function-local static initialisation runs this once, even under concurrent first calls. Each
    // builder fills its own fields, so their order does not matter.
    auto* t = new MpaDerivedTables;
    build_l2(*t);
    build_huffman(*t);
    build_synthesis(*t);
    build_layer3(*t);
    return t;
  }();
  return tables;
}
