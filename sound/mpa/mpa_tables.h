// Constant tables of the MPEG audio decoder and the look-up structures
// derived from them. The raw lists live in mpa_tables.cpp; everything
// derived is built once per process by mpa_tables() and only read after.
#pragma once

#include <cstdint>
#include <vector>

struct MpaQuantClass {
  int32_t levels, bits_per_codeword, samples_per_codeword, bits_per_triple;
};
struct MpaAllocRow {
  uint8_t subband, nbal;
  uint16_t levels[16];
};
struct MpaAllocTableData {
  const MpaAllocRow* rows;
  int32_t count;
};
struct MpaHuffSelect {
  int32_t values_per_axis, linbits, code_list;
};
struct MpaHuffCode {
  uint8_t x, y, len;
  const char* bits;
};
struct MpaHuffList {
  int32_t number;
  const MpaHuffCode* codes;
  int32_t count;
};
struct MpaQuadCode {
  uint8_t v, w, x, y, len;
  const char* bits;
};

extern const int16_t mpa_bitrate_kbps[16][5];
extern const MpaQuantClass mpa_l2_quant_classes[17];
extern const MpaAllocTableData mpa_l2_alloc_tables[5];
extern const int32_t mpa_l3_sfb_long[9][24];
extern const int32_t mpa_l3_sfb_short[9][15];
extern const MpaHuffSelect mpa_l3_huff_select[32];
extern const MpaHuffList mpa_l3_huff_lists[];
extern const int mpa_l3_huff_list_count;
extern const MpaQuadCode mpa_l3_count1_A[16];
extern const MpaQuadCode mpa_l3_count1_B[16];
extern const double mpa_synth_window_d[512];

// Layer II allocation table compiled for decoding: entries per group (allocation
// fields of 4, 4, 3 and 2 bits) and the quantisation class of every value.
struct MpaL2Table {
  int32_t group_size[4];
  int32_t subbands;
  int32_t class_of[4][16];
};

// Huffman look-up tree: a list of levels; a level is one word holding the
// number of bits n it peeks, then 2^n entries. A leaf entry packs
// (non-zero count, x, y, bits used) from the low byte up; a link holds the
// offset in words from its level's start to the next level, top byte zero.
struct MpaHuffTree {
  std::vector<uint32_t> words;
  int32_t max_len = 0;
  // Whole pairs in the next 8 bits: a pair whose code and sign bits fit (and
  // that needs no extension bits) has its entry at every index those bits
  // prefix: bits taken in the low byte, then x and y with their signs as
  // signed bytes; 0 where the slow path decodes.
  uint32_t pairs8[256] = {};
};

struct MpaDerivedTables {
  MpaL2Table l2[5];
  float l2_step[18];       // 2 / levels by class, class 0 -> 0
  int32_t l2_levels[18];   // levels by class
  int32_t l2_triple_bits[18];
  float l1_step[16];       // 2 / (2^(a+1) - 1)
  float scalefactor[64];   // 65536 * 2^(-i/3)
  int8_t group3[32][3];
  int8_t group5[128][3];
  int16_t group9[1024][3];
  MpaHuffTree big[32];     // by table_select (empty for 0, 4, 14)
  uint16_t count1_a[64];   // peek 6 bits: length << 8 | value
  // Synthesis window rearranged: 16 rows of 16 values, then 8 middle values.
  float synth_window[264];
  float dct_coefs[31];
  // Layer III reconstruction.
  float gain[262];
  float sf_mult[2][4][32];
  float pow43_small[64];    // index x + 32
  float subblock_gain[8];
  float alias_cs[8], alias_ca[8];
  float is_mpeg1[2][8][2];
  float is_mpeg2[2][2][64][2];
  // Constants of the fast 36- and 12-point transforms.
  float c72[18];            // 2 cos((2k + 1) pi / 72)
  float c36[9];             // 2 cos((2k + 1) pi / 36)
  float c9[9][4];           // cos((2m + 1) j pi / 18), [j][m]
  float c24[6];             // cos((2k + 1) pi / 24)
  float c12[3];             // 2 cos((2k + 1) pi / 12)
  float sqrt3;
  float window[4][36];      // by block type, with the transform outputs' signs folded in
};

// The derived tables, built on first use (thread-safe) and shared by all decoders.
const MpaDerivedTables& mpa_tables();

// Builds a look-up tree from a code list (exposed for tests); with linbits
// at 0 or above also its table of whole pairs (values of 15 extend when
// linbits is not 0).
MpaHuffTree mpa_build_huff_tree(const MpaHuffCode* codes, int count, int root_bits, int sub_bits,
                                int linbits = -1);
