// Layer III bit stream: side information, the main-data reservoir, scale
// factors and Huffman decoding, for MPEG-1, MPEG-2 and MPEG-2.5.
#include <algorithm>
#include <bit>
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_l3.h"
#include "sound/mpa/mpa_tables.h"

namespace {

// Layer III reader over the reservoir: a bit position; the reservoir's zero
// tail keeps every 4-byte load inside the record.
struct Bits {
  // The byte at pos >> 3 and the three after it are loaded big-endian, so reading n bits is valid
  // only for n from 1 to 25. Up to 7 bits are shifted out first: pos 13 reads from byte 1 shifted
  // left by 5.
  const uint8_t* base;
  size_t pos;
  uint32_t peek(int n) const {
    const uint8_t* p = base + (pos >> 3);
    uint32_t v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                 static_cast<uint32_t>(p[2]) << 8 | p[3];
    return (v << (pos & 7)) >> (32 - n);
  }
  // n == 0 is handled apart because peek would otherwise shift a 32-bit value by 32.
  uint32_t get(int n) {
    if (n == 0) return 0;
    uint32_t v = peek(n);
    pos += static_cast<size_t>(n);
    return v;
  }
};

// Indexed by the 4-bit MPEG-1 scalefac_compress, giving {slen1, slen2}. Index 12, for example,
// reads 3-bit and 2-bit scale factors.
constexpr int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                              {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};

// Band counts of the four scale-factor groups: [table][long, short, mixed].
constexpr int kLsfCounts[6][3][4] = {
    {{6, 5, 5, 5}, {3, 3, 3, 3}, {6, 3, 3, 3}},  {{6, 5, 7, 3}, {3, 3, 4, 2}, {6, 3, 4, 2}},
    {{11, 10, 0, 0}, {6, 6, 0, 0}, {6, 3, 6, 0}}, {{7, 7, 7, 0}, {4, 4, 4, 0}, {6, 5, 4, 0}},
    {{6, 6, 6, 3}, {4, 3, 3, 2}, {6, 4, 3, 2}},  {{8, 8, 5, 0}, {5, 4, 3, 0}, {6, 6, 3, 0}}};

// Short-block scale factors follow the 22 long ones, 13 per window. Window 2, band 12 lands at 22
// + 26 + 12 = 60, inside the 62 slots.
inline int32_t* short_sf(int32_t* sf, int w, int b) { return sf + 22 + 13 * w + b; }

// Reads MPEG-1 scale factors into d->scalefac[g][ch]. Short blocks read three windows per band,
// with slen1 for bands 0 to 5 and slen2 for bands 6 to 11. Mixed blocks first read 8 long bands
// with slen1 and then start short bands at 3.
void scalefactors_mpeg1(MpaDecoder* d, Bits& b, int g, int ch) {
  const MpaGranuleInfo& gi = d->gr[g][ch];
  int32_t* sf = d->scalefac[g][ch];
  const int slen1 = kSlen[gi.scalefac_compress][0], slen2 = kSlen[gi.scalefac_compress][1];
  if (gi.window_switching_flag && gi.block_type == 2) {
    int first = 0;
    if (gi.mixed_block_flag) {
      for (int band = 0; band < 8; ++band) sf[band] = static_cast<int32_t>(b.get(slen1));
      first = 3;
    }
    for (int band = first; band < 12; ++band)
      for (int w = 0; w < 3; ++w) *short_sf(sf, w, band) = static_cast<int32_t>(b.get(band < 6 ? slen1 : slen2));
    return;
  }
  // Long bands are read in four groups: 0-5 and 6-10 use slen1, 11-15 and 16-20 use slen2.
  static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
  for (int grp = 0; grp < 4; ++grp) {
    const int len = grp < 2 ? slen1 : slen2;
    // In granule 1, a set scfsi bit copies that group's factors from granule 0 and reads no bits.
    // Group 0 is bit 3, the highest.
    const bool reuse = g == 1 && ((d->scfsi3[ch] >> (3 - grp)) & 1);
    for (int band = kGroups[grp]; band < kGroups[grp + 1]; ++band)
      sf[band] = reuse ? d->scalefac[0][ch][band] : static_cast<int32_t>(b.get(len));
  }
}

// Reads MPEG-2 and MPEG-2.5 scale factors. scalefac_compress is split into up to four field
// lengths by range, which picks one of six band-count tables. For the intensity-coded right
// channel, s is halved and its low bit becomes the intensity scale. For example, s = 250 gives
// table 0 with lengths 3, 0, 2, 2. On the right channel, s2 = 200 gives table 4 with lengths 1, 1,
// 0.
void scalefactors_mpeg2(MpaDecoder* d, Bits& b, int g, int ch) {
  MpaGranuleInfo& gi = d->gr[g][ch];
  int32_t* sf = d->scalefac[g][ch];
  const int s = gi.scalefac_compress;
  const bool is_right = d->i_stereo && ch == 1;
  int table, slen[4];
  // preflag is set only by the third range, table 2.
  gi.preflag = 0;
  if (is_right) {
    const int s2 = s >> 1;
    d->intensity.intensity_scale = s & 1;
    if (s2 < 180) {
      table = 3, slen[0] = s2 / 36, slen[1] = (s2 % 36) / 6, slen[2] = s2 % 6, slen[3] = 0;
    } else if (s2 < 244) {
      table = 4, slen[0] = (s2 - 180) / 16, slen[1] = ((s2 - 180) / 4) % 4, slen[2] = (s2 - 180) % 4, slen[3] = 0;
    } else {
      table = 5, slen[0] = (s2 - 244) / 3, slen[1] = (s2 - 244) % 3, slen[2] = 0, slen[3] = 0;
    }
  } else if (s < 400) {
    table = 0, slen[0] = (s / 16) / 5, slen[1] = (s / 16) % 5, slen[2] = (s % 16) / 4, slen[3] = s % 4;
  } else if (s < 500) {
    table = 1, slen[0] = ((s - 400) / 4) / 5, slen[1] = ((s - 400) / 4) % 5, slen[2] = (s - 400) % 4, slen[3] = 0;
  } else {
    table = 2, slen[0] = (s - 500) / 3, slen[1] = (s - 500) % 3, slen[2] = 0, slen[3] = 0;
    gi.preflag = 1;
  }
  const bool shortb = gi.window_switching_flag && gi.block_type == 2;
  // kind selects the column of kLsfCounts: 0 for long blocks, 1 for short, 2 for mixed.
  const int kind = shortb ? (gi.mixed_block_flag ? 2 : 1) : 0;
  const int* counts = kLsfCounts[table][kind];
  int lens[4] = {slen[0], slen[1], slen[2], slen[3]};
  // Mixed blocks under table 2 reuse slen[0] for the first two groups and slen[1] for the third.
  if (kind == 2 && table == 2) lens[0] = slen[0], lens[1] = slen[0], lens[2] = slen[1], lens[3] = 0;
  // The intensity stage later needs the band counts and lengths of the first three groups of the
  // right channel.
  if (is_right) {
    for (int i = 0; i < 3; ++i) {
      d->intensity.band_count[i] = counts[i];
      d->intensity.slen[i] = lens[i];
    }
  }
  if (kind == 0) {
    int band = 0;
    for (int grp = 0; grp < 4; ++grp)
      for (int n = 0; n < counts[grp] && band < 22; ++n) sf[band++] = static_cast<int32_t>(b.get(lens[grp]));
    return;
  }
  int band = 0, grp = 0;
  // Mixed blocks read 6 long bands with lens[0], then continue with short band 3 and group 1.
  if (kind == 2) {
    for (; band < 6; ++band) sf[band] = static_cast<int32_t>(b.get(lens[0]));
    band = 3;
    grp = 1;
  }
  for (; grp < 4; ++grp)
    for (int n = 0; n < counts[grp] && band < 13; ++n, ++band)
      for (int w = 0; w < 3; ++w) *short_sf(sf, w, band) = static_cast<int32_t>(b.get(lens[grp]));
}

// Up to 57 bits from bit position pos on, most significant first, as one
// big-endian load (the reservoir's zero tail keeps it inside the record).
inline uint64_t window64(const uint8_t* base, size_t pos) {
  // The eight bytes at pos >> 3 are loaded and swapped on little-endian hosts, so the first stream
  // byte is the top byte. Shifting by pos & 7 leaves at least 57 valid bits.
  uint64_t v;
  std::memcpy(&v, base + (pos >> 3), 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v << (pos & 7);
}

// Takes n bits (1 to 24) from the top of w, counting them in used.
inline uint32_t take(uint64_t& w, int n, int& used) {
  // The top n bits of w; n must be between 1 and 24 so that the shift stays in range.
  const uint32_t v = static_cast<uint32_t>(w >> (64 - n));
  w <<= n;
  used += n;
  return v;
}

// A magnitude with its sign bit from the top of w when it is not zero
// (1: negative), without a branch on the data.
inline int signed_value(uint64_t& w, int magnitude, int& used) {
  // When magnitude is 0, nz is 0: no bit is consumed and the result stays 0. When negative is 1,
  // (m ^ -1) + 1 equals -m, so 5 becomes -5.
  const int nz = magnitude != 0;
  const int negative = static_cast<int>(w >> 63) & nz;
  w <<= nz;
  used += nz;
  return (magnitude ^ -negative) + negative;
}

// Big-values pairs; returns false when the reader ran past the channel's data.
// A pair (its code, up to 13 extension bits and a sign per value) never
// takes more than 48 bits, so one load serves it.
bool huffman_pairs(const MpaDerivedTables& T, Bits& b, size_t stop, int32_t* lines, int count, int table) {
  // A table with no codes contributes all-zero lines and reads no bits.
  const MpaHuffTree& tree = T.big[table];
  if (tree.words.empty()) {
    std::fill(lines, lines + count, 0);
    return true;
  }
  const int linbits = mpa_l3_huff_select[table].linbits;
  const uint32_t* words = tree.words.data();
  // The most bits one pair of this table can take; the window is reloaded
  // only when it holds fewer.
  const int need = tree.max_len + 2 * linbits + 2;
  // held counts the valid bits left in w. The window is reloaded from pos whenever held drops
  // below need.
  size_t pos = b.pos;
  uint64_t w = window64(b.base, pos);
  int held = 64 - static_cast<int>(pos & 7);
  int i = 0;
  for (; i + 1 < count; i += 2) {
    if (held < need) {
      w = window64(b.base, pos);
      held = 64 - static_cast<int>(pos & 7);
    }
    // pairs8 is a lookup on the top 8 bits. A nonzero entry packs the bits used in its low byte
    // and the two signed 8-bit values in the next two bytes, so short codes skip the tree walk.
    const uint32_t whole = tree.pairs8[w >> 56];
    if (whole) {
      const int used = static_cast<int>(whole & 0xFF);
      lines[i] = static_cast<int8_t>(whole >> 8);
      lines[i + 1] = static_cast<int8_t>(whole >> 16);
      w <<= used;
      pos += static_cast<size_t>(used);
      held -= used;
      // Going past stop, which lies 32 bits after the channel's end, fails the whole channel;
      // read_channel then clears it.
      if (pos > stop) {
        b.pos = pos;
        return false;
      }
      continue;
    }
    int used = 0;
    size_t level = 0;
    uint32_t e;
    for (;;) {
      // Each tree level starts with its index width n, followed by entries. An entry with a
      // nonzero top byte is a leaf holding the code length and the two values. Any other entry is
      // the offset to the next level.
      const int n = static_cast<int>(words[level]);
      e = words[level + 1 + (w >> (64 - n))];
      if (e >> 24) {
        const int len = static_cast<int>(e >> 24);
        w <<= len;
        used += len;
        break;
      }
      w <<= n;
      used += n;
      level += e;
    }
    int x = static_cast<int>((e >> 8) & 0xFF), y = static_cast<int>((e >> 16) & 0xFF);
    // A value of 15 in a table with linbits is an escape: linbits more bits are added before the
    // sign.
    if (linbits && x == 15) x += static_cast<int>(take(w, linbits, used));
    x = signed_value(w, x, used);
    if (linbits && y == 15) y += static_cast<int>(take(w, linbits, used));
    y = signed_value(w, y, used);
    lines[i] = x;
    lines[i + 1] = y;
    pos += static_cast<size_t>(used);
    held -= used;
    if (pos > stop) {
      b.pos = pos;
      return false;
    }
  }
  b.pos = pos;
  // An odd count leaves one line unpaired; it is set to zero.
  if (i < count) lines[i] = 0;
  return true;
}

// Count1 quadruples; returns the lines up to the last non-zero value and
// stores in written the lines it wrote.
int huffman_quads(const MpaDerivedTables& T, Bits& b, size_t stop, int32_t* lines, int max_lines, long bits_left,
                  int table, int* written) {
  // last is the index of the last quadruple that has a nonzero value, or -1 if there is none.
  int quads = 0, last = -1;
  const int limit = max_lines / 4;
  while (quads < limit) {
    // Decoding stops when the remaining part2_3 bits cannot hold even the shortest code (1 bit for
    // table A, 4 bits for table B), or when the reader is past stop.
    if (bits_left < (table ? 4 : 1) || b.pos > stop) break;
    uint64_t w = window64(b.base, b.pos);
    int used = 0;
    int value;
    if (table == 0) {
      // Table A is a 64-entry lookup on 6 bits: the high byte is the code length and the low 4
      // bits are the flags.
      const uint16_t e = T.count1_a[w >> 58];
      const int len = e >> 8;
      w <<= len;
      used = len;
      value = e & 15;
    } else {
      // Table B codes are the four flag bits inverted.
      value = static_cast<int>(take(w, 4, used)) ^ 15;
    }
    int32_t* q = lines + 4 * quads;
    // Each flag bit, highest first, is the magnitude 0 or 1 of one line, followed by a sign bit
    // when it is set.
    for (int k = 0; k < 4; ++k) q[k] = signed_value(w, (value >> (3 - k)) & 1, used);
    b.pos += static_cast<size_t>(used);
    bits_left -= used;
    if (value) last = quads;
    ++quads;
  }
  *written = 4 * quads;
  // A negative bits_left means the last quadruple overran part2_3_length. Its lines are zeroed,
  // and last is searched again if that quadruple was the last nonzero one.
  if (bits_left < 0 && quads > 0) {
    int32_t* q = lines + 4 * (quads - 1);
    q[0] = q[1] = q[2] = q[3] = 0;
    if (last == quads - 1) {
      last = -1;
      for (int i = quads - 2; i >= 0; --i)
        if (lines[4 * i] | lines[4 * i + 1] | lines[4 * i + 2] | lines[4 * i + 3]) {
          last = i;
          break;
        }
    }
  }
  if (last < 0) return 0;
  const int32_t* q = lines + 4 * last;
  // The count is trimmed by two when the last quadruple ends in two zeros. For example, last = 2
  // with q[2] = q[3] = 0 returns 10.
  return 4 * (last + 1) - ((q[2] == 0 && q[3] == 0) ? 2 : 0);
}

// Reads one channel of one granule into integer lines; returns the nonzero count.
int read_channel(MpaDecoder* d, int g, int ch, bool lsf, int32_t* ix) {
  const MpaDerivedTables& T = mpa_tables();
  const MpaGranuleInfo& gi = d->gr[g][ch];
  // main_bit_pos moves by part2_3_length before decoding, so the next channel starts at its coded
  // position wherever this one's reading stops.
  const size_t start = d->main_bit_pos;
  d->main_bit_pos += static_cast<size_t>(gi.part2_3_length);
  const size_t end = d->main_bit_pos;
  // The reservoir's zero tail must cover everything this channel may read.
  if (end / 8 + 64 > sizeof d->reservoir) {
    std::fill(ix, ix + 576, 0);
    return 0;
  }
  Bits b{d->reservoir, start};
  // The Huffman readers may overrun the channel's end by up to 32 bits before it counts as
  // corrupt.
  const size_t stop = end + 32;
  if (lsf) scalefactors_mpeg2(d, b, g, ch);
  else scalefactors_mpeg1(d, b, g, ch);

  const int limit = d->line_limit;
  const int big = std::min(2 * gi.big_values, limit);
  // Region boundaries come from band_end. r2_index above 21 means to the end of the spectrum. Both
  // boundaries are clamped into [0, big] in order. With counts 7 and 13, r2 = band_end[21].
  int r1 = d->band_end[std::min(gi.region0_count, 21)];
  int r2_index = gi.region0_count + gi.region1_count + 1;
  int r2 = r2_index > 21 ? 576 : d->band_end[r2_index];
  r1 = std::min(r1, big);
  r2 = std::min(std::max(r2, r1), big);
  bool ok = huffman_pairs(T, b, stop, ix, r1, gi.table_select[0]) &&
            huffman_pairs(T, b, stop, ix + r1, r2 - r1, gi.table_select[1]) &&
            huffman_pairs(T, b, stop, ix + r2, big - r2, gi.table_select[2]);
  if (!ok) {
    std::fill(ix, ix + 576, 0);
    return 0;
  }
  // These are the bits still owed to count1 after the scale factors and big values; huffman_quads
  // may end with this negative.
  const long left = static_cast<long>(gi.part2_3_length) - static_cast<long>(b.pos - start);
  int written = 0;
  const int nonzero = big + huffman_quads(T, b, stop, ix + big, limit - big, left, gi.count1table_select, &written);
  if (b.pos > stop) {
    std::fill(ix, ix + 576, 0);
    return 0;
  }
  // Lines from the nonzero count to the end of what was written are zero
  // already; clear from there, or from the block's zero limit if lower.
  const bool shortb = gi.window_switching_flag && gi.block_type == 2;
  // Long blocks and short blocks each have their own zero limit; every line from clear_from to 576
  // is zeroed.
  const int clear_from = std::min(nonzero, shortb ? d->short_zero_limit : d->long_zero_limit);
  std::fill(ix + clear_from, ix + 576, 0);
  return nonzero;
}

// Header fields in stream order, after the 12-bit sync.
struct Head {
  int id, layer, protection, bitrate_index, frequency_index, padding, mode, extension;
};

MpaFrameResult l3_frame(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out, bool lsf) {
  MpaBitReader* br = &d->br3;
  mpa_bits_start(br, frame, avail);
  const uint32_t sync = mpa_get_bits(br, 12);
  // 0xFFE, the MPEG-2.5 sync, is accepted only on the lsf path.
  if (sync != 0xFFF && !(lsf && sync == 0xFFE)) return {0, 0};
  Head h;
  h.id = static_cast<int>(mpa_get_bits(br, 1));
  h.layer = static_cast<int>(mpa_get_bits(br, 2));
  h.protection = static_cast<int>(mpa_get_bits(br, 1));
  h.bitrate_index = static_cast<int>(mpa_get_bits(br, 4));
  h.frequency_index = static_cast<int>(mpa_get_bits(br, 2));
  h.padding = static_cast<int>(mpa_get_bits(br, 1));
  // The private bit, which is not kept.
  mpa_get_bits(br, 1);
  h.mode = static_cast<int>(mpa_get_bits(br, 2));
  h.extension = static_cast<int>(mpa_get_bits(br, 2));
  // With protection 0, the 16 CRC bits follow the last 4 header bits, so 20 bits are skipped
  // instead of 4.
  mpa_get_bits(br, h.protection ? 4 : 20);
  // Another format in mid-stream would desynchronise the decoder: stop there.
  const int sync_code = sync == 0xFFF ? 1 : 2;
  // The layer code 1 here is layer III. Bitrate index 15 is rejected, and so is a switch between
  // single channel and two channels.
  if (sync_code != d->stream.sync || h.id != d->stream.id || h.layer != 1 ||
      h.frequency_index != d->stream.frequency_index || h.bitrate_index == 15 ||
      (h.mode == 3) != (d->stream.mode == 3))
    return {0, 0};
  d->mode = h.mode;
  // The mode extension is used only in joint stereo (mode 1). Bit 1 selects mid/side stereo and
  // bit 0 selects intensity stereo.
  d->mode_extension = h.mode == 1 ? h.extension : 0;
  d->ms_stereo = (d->mode_extension >> 1) & 1;
  d->i_stereo = d->mode_extension & 1;
  // Bitrate index 0 (free format) takes the frame size from d->frame_bytes.
  if (h.bitrate_index > 0) {
    MpaHeader own = d->stream;
    own.bitrate_index = h.bitrate_index;
    d->frame_size = mpa_frame_size(&own);
  } else {
    d->frame_size = d->frame_bytes;
  }
  d->frame_padding = h.padding;
  d->crc_bytes = h.protection ? 0 : 2;
  const int channels = h.mode == 3 ? 1 : 2;
  d->frame_channels = channels;
  // main_data_begin takes 9 bits in MPEG-1 and 8 in lsf. The private bits take 5 or 3 bits in
  // MPEG-1 and 1 or 2 in lsf, for one or two channels.
  d->main_data_begin = static_cast<int32_t>(mpa_get_bits(br, lsf ? 8 : 9));
  d->private_bits = static_cast<int32_t>(mpa_get_bits(br, lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3)));
  for (int ch = 0; ch < 2; ++ch) d->scfsi3[ch] = (!lsf && ch < channels) ? static_cast<int32_t>(mpa_get_bits(br, 4)) : 0;
  // MPEG-1 frames carry granules 0 and 1. An lsf frame carries one granule, stored in slot
  // granule_toggle, which alternates between frames.
  const int g_first = lsf ? d->granule_toggle : 0, g_count = lsf ? 1 : 2;
  for (int g = g_first; g < g_first + g_count; ++g)
    for (int ch = 0; ch < channels; ++ch) {
      MpaGranuleInfo& gi = d->gr[g][ch];
      gi.part2_3_length = static_cast<int32_t>(mpa_get_bits(br, 12));
      gi.big_values = static_cast<int32_t>(mpa_get_bits(br, 9));
      // 2 * 288 = 576 lines is the most one granule can hold.
      if (gi.big_values > 288) return {0, 0};
      // The gain is shifted by gain_offset, and by a further 2 in mid/side frames.
      gi.global_gain = static_cast<int32_t>(mpa_get_bits(br, 8)) + d->gain_offset - (d->ms_stereo ? 2 : 0);
      gi.scalefac_compress = static_cast<int32_t>(mpa_get_bits(br, lsf ? 9 : 4));
      gi.window_switching_flag = static_cast<int32_t>(mpa_get_bits(br, 1));
      if (gi.window_switching_flag) {
        gi.block_type = static_cast<int32_t>(mpa_get_bits(br, 2));
        gi.mixed_block_flag = static_cast<int32_t>(mpa_get_bits(br, 1));
        gi.table_select[0] = static_cast<int32_t>(mpa_get_bits(br, 5));
        gi.table_select[1] = static_cast<int32_t>(mpa_get_bits(br, 5));
        gi.table_select[2] = 0;
        for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = static_cast<int32_t>(mpa_get_bits(br, 3));
        // Window-switching granules carry no region counts: lsf short blocks use 5 and 15, all
        // other cases use 7 and 13. Both sum to region index 21.
        if (lsf && gi.block_type == 2) {
          gi.region0_count = 5, gi.region1_count = 15;
        } else {
          gi.region0_count = 7, gi.region1_count = 13;
        }
      } else {
        gi.block_type = 0;
        gi.mixed_block_flag = 0;
        for (int r = 0; r < 3; ++r) gi.table_select[r] = static_cast<int32_t>(mpa_get_bits(br, 5));
        for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = 0;
        gi.region0_count = static_cast<int32_t>(mpa_get_bits(br, 4));
        gi.region1_count = static_cast<int32_t>(mpa_get_bits(br, 3));
      }
      gi.preflag = lsf ? 0 : static_cast<int32_t>(mpa_get_bits(br, 1));
      gi.scalefac_scale = static_cast<int32_t>(mpa_get_bits(br, 1));
      gi.count1table_select = static_cast<int32_t>(mpa_get_bits(br, 1));
    }
  // Four header bytes plus side information: 17 or 32 bytes in MPEG-1, 9 or 17 in lsf.
  d->side_bytes = 4 + (lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32));
  const int32_t length = d->frame_size + d->frame_padding;

  // Once the reservoir is past this fill, only its last main_data_begin bytes are moved to the
  // front. These are the most the current frame reaches back.
  if (d->reservoir_fill > 6692) {
    const int32_t keep = std::min(d->main_data_begin, d->reservoir_fill);
    std::memmove(d->reservoir, d->reservoir + d->reservoir_fill - keep, static_cast<size_t>(keep));
    d->reservoir_fill = keep;
  }
  const int32_t main_bytes = length - d->crc_bytes - d->side_bytes;
  // The frame is rejected if its main-data size is negative or would overflow the reservoir.
  if (main_bytes < 0 || main_bytes > kMpaReservoirBytes - d->reservoir_fill) return {0, 0};
  // This frame's data starts main_data_begin bytes before the end of the earlier data. A negative
  // start means those bytes were never received.
  d->reservoir_start = d->reservoir_fill - d->main_data_begin;
  // Copy the frame's main data; bytes past the end of the input read as zero.
  const size_t from = static_cast<size_t>(d->crc_bytes + d->side_bytes);
  const size_t have = avail > from ? std::min(avail - from, static_cast<size_t>(main_bytes)) : 0;
  std::memcpy(d->reservoir + d->reservoir_fill, frame + from, have);
  std::memset(d->reservoir + d->reservoir_fill + have, 0, static_cast<size_t>(main_bytes) - have);
  d->reservoir_fill += main_bytes;

  const int g_slot = g_first;
  // Toggled after this frame's slot is taken, so the next lsf frame uses the other slot.
  if (lsf) d->granule_toggle ^= 1;
  if (d->reservoir_start < 0) {
    // A frame whose reservoir back-reference cannot be met still outputs one frame of silence. Its
    // bytes still enter the reservoir for later frames.
    std::memset(out, d->silence_byte, static_cast<size_t>(d->out_bytes_per_frame));
    return {length, d->out_bytes_per_frame};
  }
  d->main_bit_pos = static_cast<size_t>(d->reservoir_start) * 8;
  // Each granule writes its own bytes_per_granule block of out, in order. main_bit_pos carries on
  // across them.
  for (int i = 0; i < g_count; ++i)
    mpa_l3_decode_granule(d, out + static_cast<size_t>(i) * static_cast<size_t>(d->bytes_per_granule), g_slot + i,
                          lsf);
  // Returns the input bytes consumed (size plus padding) and the output bytes written.
  return {length, d->out_bytes_per_frame};
}

int row_of(const MpaHeader& h) {
  if (h.id == 1) return h.frequency_index;
  return (h.sync == 2 ? 6 : 3) + h.frequency_index;
}

}  // namespace

MpaFrameResult mpa_l3_frame_mpeg1(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  return l3_frame(d, frame, avail, out, false);
}

MpaFrameResult mpa_l3_frame_mpeg2(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  return l3_frame(d, frame, avail, out, true);
}

// Dispatches to the MPEG-1 or lsf routine that mpa_l3_init stored.
MpaFrameResult mpa_decode_layer3(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  return d->l3_frame(d, frame, avail, out);
}

// One stack buffer serves each channel in turn: it is read, then reconstructed, before the granule
// is finished into out.
void mpa_l3_decode_granule(MpaDecoder* d, uint8_t* out, int g, bool lsf) {
  int32_t ix[576];
  for (int ch = 0; ch < d->frame_channels; ++ch) {
    const int nz = read_channel(d, g, ch, lsf, ix);
    mpa_l3_reconstruct_channel(d, g, ch, ix, nz);
  }
  mpa_l3_finish_granule(d, out, g, lsf);
}

// Returns 0 unless the layer code is 1 (layer III) and the frequency index is not the reserved 3.
// The reservoir is reset first either way.
int32_t mpa_l3_init(MpaDecoder* d, const MpaHeader* h) {
  d->reservoir_fill = d->reservoir_start = 0;
  if (h->layer != 1 || h->frequency_index == 3) return 0;
  d->mixed_long_bands = h->id ? 8 : 6;
  const int row = row_of(*h);
  // band_end holds 22 long-band ends, followed by 13 short-band ends multiplied by 3 (spanning
  // three windows). read_channel indexes it by region count.
  for (int b = 0; b < 22; ++b) {
    d->band_start_long[b] = mpa_l3_sfb_long[row][1 + b];
    d->band_width_long[b] = mpa_l3_sfb_long[row][2 + b] - mpa_l3_sfb_long[row][1 + b];
    d->band_end[b] = mpa_l3_sfb_long[row][2 + b];
  }
  // Sentinels: 576 lines for long bands and 192 (576 / 3) for short bands.
  d->band_start_long[22] = 576;
  for (int b = 0; b < 13; ++b) {
    d->band_start_short[b] = mpa_l3_sfb_short[row][1 + b];
    d->band_width_short[b] = mpa_l3_sfb_short[row][2 + b] - mpa_l3_sfb_short[row][1 + b];
    d->band_end[22 + b] = 3 * mpa_l3_sfb_short[row][2 + b];
  }
  d->band_start_short[13] = 192;
  // lsf streams stop at the start of long band 21. The line limit is also capped at 18 lines per
  // subband in use; for example, a line limit of 576 gives subband_count (576 + 17) / 18 = 32.
  const int X = h->id ? 576 : d->band_start_long[21];
  d->line_limit = std::min(X + 8, 18 * d->subband_limit);
  d->long_zero_limit = std::min(X, d->line_limit);
  d->short_zero_limit = std::min(h->id ? 576 : 3 * d->band_start_short[12], d->line_limit);
  d->subband_count = (d->line_limit + 17) / 18;
  const bool two = h->mode != 3;
  // The gain offset is -4 only for two-channel streams with convert & 3 equal to 1.
  d->gain_offset = (two && (d->convert & 3) == 1) ? -4 : 0;
  // MPEG-1 frames hold two granules, so each granule gets half of the frame's output bytes.
  d->bytes_per_granule = d->out_bytes_per_frame / (h->id ? 2 : 1);
  // With convert bit 8 set, silence is written as byte 128 instead of 0.
  d->silence_byte = (d->convert & 8) ? 128 : 0;
  std::memset(d->polyphase, 0, sizeof d->polyphase);
  std::memset(d->samples, 0, sizeof d->samples);
  std::memset(d->nonzero, 0, sizeof d->nonzero);
  std::memset(d->reservoir, 0, sizeof d->reservoir);
  d->l3_frame = h->id ? mpa_l3_frame_mpeg1 : mpa_l3_frame_mpeg2;
  mpa_l3_choose_output(d, two);
  return 1;
}
