// Layer III reconstruction: dequantisation with the short-block reordering,
// mid/side and intensity stereo, alias reduction, the hybrid filter bank,
// frequency inversion and the hand-over to the synthesis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_imdct.h"
#include "sound/mpa/mpa_l3.h"
#include "sound/mpa/mpa_tables.h"

namespace {

// Indexed by long band 0..21 only when preflag is set; the value picks the middle index of
// sf_mult, so a band with 0 here gets the same factor as without preflag.
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// factor is never negative, so zero lines come out of the table as +0.
inline float dequant(const MpaDerivedTables& T, int32_t x, float factor) {
  // Adding 32 in unsigned arithmetic maps -32..31 to 0..63, so one compare covers both signs. For
  // example, x = -5 gives 27 and uses the table, while x = 40 gives 72 and x = -40 wraps to a huge
  // value; both of those fall through.
  const uint32_t small = static_cast<uint32_t>(x) + 32u;
  if (small < 64u) return factor * T.pow43_small[small];
  const double ax = std::fabs(static_cast<double>(x));
  // The fallback forms x·|x|^(1/3), which is sign(x)·|x|^(4/3), in double and rounds to float once
  // after applying factor.
  return static_cast<float>(factor * (x * std::cbrt(ax)));
}

// Keeps a scale factor usable as the last index of sf_mult, whatever the stream held.
inline int sf_index(int32_t v) { return std::clamp(v, 0, 31); }

// Sign-folded long window of a block type; the long part of a mixed block uses type 0.
const float* long_window(const MpaDerivedTables& T, const MpaGranuleInfo& gi) {
  // Types 0, 1 and 3 pick their own window. Type 2 (whose long part only exists in mixed blocks)
  // picks window 0.
  return T.window[gi.block_type == 2 ? 0 : gi.block_type & 3];
}

using mpa_lanes::F1;
using mpa_lanes::F4;
using mpa_lanes::lane_count;

// Long blocks of lane_count<V>() subbands from x on (each 18 lines, windowed
// and overlapped): slot t of subband sb goes to pp[32 t + sb]. x receives the
// new overlap half; ov holds the previous one. ADD adds the output into pp
// and the overlap half into ov_target instead.
template <class V, bool ADD>
inline void long_blocks(const MpaDerivedTables& T, float* x, const float* ov, float* pp, const float* W,
                        float* ov_target) {
  V X[18], y[18], o[18];
  V::load_rows(x, 18, 18, X);
  // Transforms all lanes' 18 lines at once; y is then only read through the folded index patterns
  // below.
  mpa_imdct::imdct36(T, X, y);
  // With ADD the running overlap sum in ov_target is extended; otherwise the previous granule's
  // overlap comes from ov.
  if constexpr (ADD) V::load_rows(ov_target, 18, 18, o);
  else V::load_rows(ov, 18, 18, o);
  for (int t = 0; t < 18; ++t) {
    // The first window half is applied to the folded outputs: t = 0 and t = 17 both read y[9], and
    // t = 9 reads y[17].
    const V v = V::splat(W[t]) * (t < 9 ? y[9 + t] : y[26 - t]);
    // The second window half becomes the next overlap: t = 0 reads y[8], t = 8 and t = 9 read
    // y[0], and t = 17 reads y[8] again.
    const V n = V::splat(W[18 + t]) * (t < 9 ? y[8 - t] : y[t - 9]);
    if constexpr (ADD) {
      (V::load(pp + 32 * t) + v).store(pp + 32 * t);
      o[t] = o[t] + n;
    } else {
      (v + o[t]).store(pp + 32 * t);
      o[t] = n;
    }
  }
  // Writing the overlap over x is possible because x was fully loaded into X before the transform.
  V::store_rows(ADD ? ov_target : x, 18, 18, o);
}

// Short blocks: three 12-point transforms of the interleaved windows, each
// windowed and placed at 6 + 6 w of a 36-value block; the block's first half
// plus the overlap is the output, its second half the new overlap.
template <class V, bool ADD>
inline void short_blocks(const MpaDerivedTables& T, float* x, const float* ov, float* pp, float* ov_target) {
  const float* Ws = T.window[2];
  V X[18], k[3][6];
  V::load_rows(x, 18, 18, X);
  for (int w = 0; w < 3; ++w) {
    V in[6];
    // Reconstruction stores window w's coefficient i at 3·i + w, so this gathers one window's six
    // coefficients.
    for (int i = 0; i < 6; ++i) in[i] = X[3 * i + w];
    mpa_imdct::imdct12(T, in, k[w]);
  }
  // Windowed value i of window w: the transform's outputs in the order the
  // window's signs were folded for.
  auto win = [&](int w, int i) {
    // Folded index order: i = 0..2 reads k[3..5], i = 3..8 reads k[5] down to k[0], and i = 9..11
    // reads k[0..2].
    const V& v = i < 3 ? k[w][3 + i] : i < 9 ? k[w][8 - i] : k[w][i - 9];
    return V::splat(Ws[i]) * v;
  };
  V z[36];
  const V zero = V::splat(0.0f);
  for (int i = 0; i < 6; ++i) {
    // Window w covers values 6 + 6w to 17 + 6w, so the first and last six values never receive
    // anything.
    z[i] = z[30 + i] = zero;
    z[6 + i] = win(0, i);
    // Consecutive short windows overlap by six values; here the tail of window 0 meets the head of
    // window 1.
    z[12 + i] = win(0, 6 + i) + win(1, i);
    z[18 + i] = win(1, 6 + i) + win(2, i);
    z[24 + i] = win(2, 6 + i);
  }
  V o[18];
  if constexpr (ADD) V::load_rows(ov_target, 18, 18, o);
  else V::load_rows(ov, 18, 18, o);
  for (int t = 0; t < 18; ++t) {
    if constexpr (ADD) {
      (V::load(pp + 32 * t) + z[t]).store(pp + 32 * t);
      // The block's second half, values 18..35, is what carries over into the next granule.
      o[t] = o[t] + z[18 + t];
    } else {
      (z[t] + o[t]).store(pp + 32 * t);
      o[t] = z[18 + t];
    }
  }
  V::store_rows(ADD ? ov_target : x, 18, 18, o);
}

// Filter bank of one channel: returns the lines it produced (18 per subband handled).
template <bool ADD>
int hybrid(MpaDecoder* d, float* x, const float* ov, const MpaGranuleInfo& gi, int long_lines, int lines,
           int prev_lines, float* ov_target) {
  const MpaDerivedTables& T = mpa_tables();
  float* pp = d->polyphase;
  const int count = d->subband_count;
  // Lines are rounded up to whole subbands and capped at the subband count; for example, 19 long
  // lines gives 2 subbands.
  const int n_long = std::min((long_lines + 17) / 18, count);
  // Subbands from n_long up to n_lines get short-block processing.
  const int n_lines = std::min((lines + 17) / 18, count);
  // Subbands the previous granule left an overlap in; with ADD the first channel's pass has
  // already emitted them.
  const int n_prev = ADD ? 0 : std::min((prev_lines + 17) / 18, count);
  const float* W = long_window(T, gi);
  constexpr int L = lane_count<F4>();
  float* ovt = ADD ? ov_target : x;  // unused without ADD, but kept in range
  // Four-lane groups run while a whole group fits, and the remainder runs one subband at a time.
  // The stride of 18 matches one subband's lines.
  int sb = 0;
  for (; sb + L <= n_long; sb += L)
    long_blocks<F4, ADD>(T, x + 18 * sb, ov + 18 * sb, pp + sb, W, ovt + 18 * sb);
  for (; sb < n_long; ++sb) long_blocks<F1, ADD>(T, x + 18 * sb, ov + 18 * sb, pp + sb, W, ovt + 18 * sb);
  for (; sb + L <= n_lines; sb += L) short_blocks<F4, ADD>(T, x + 18 * sb, ov + 18 * sb, pp + sb, ovt + 18 * sb);
  for (; sb < n_lines; ++sb) short_blocks<F1, ADD>(T, x + 18 * sb, ov + 18 * sb, pp + sb, ovt + 18 * sb);
  // No new lines reach these subbands, so their output is just the stored overlap.
  for (; sb < n_prev; ++sb)
    for (int t = 0; t < 18; ++t) pp[32 * t + sb] = ov[18 * sb + t];
  // Reported back through nonzero so the next granule knows how far its overlap reaches.
  const int handled = sb;
  // Only the first pass clears the rest of the polyphase buffer; an ADD pass must keep what the
  // first pass wrote.
  if (!ADD)
    for (; sb < count; ++sb)
      for (int t = 0; t < 18; ++t) pp[32 * t + sb] = 0.0f;
  return 18 * handled;
}

void frequency_inversion(float* pp, int lines) {
  // Subbands are rounded up to an even count. For example, 40 lines gives 3 subbands, rounded to
  // 4, which negates odd slots of subbands 1 and 3.
  int sbs = (lines + 17) / 18;
  sbs = (sbs + 1) & ~1;
  for (int t = 1; t < 18; t += 2)
    for (int sb = 1; sb < sbs && sb < 32; sb += 2) pp[32 * t + sb] = -pp[32 * t + sb];
}

int long_lines_of(const MpaDecoder* d, const MpaGranuleInfo& gi, int nonzero) {
  int n;
  // Pure short blocks have no long lines; a mixed block's long part ends where its last long band
  // does.
  if (gi.window_switching_flag && gi.block_type == 2)
    n = gi.mixed_block_flag ? d->band_end[d->mixed_long_bands - 1] : 0;
  else
    n = nonzero;
  return std::min(n, d->line_limit);
}

// Runs the filter bank of channel ch for slot g and returns its line count.
int filter_channel(MpaDecoder* d, int g, int ch) {
  const MpaGranuleInfo& gi = d->gr[g][ch];
  const int nz = d->nonzero[g][ch];
  const int lines = std::min(nz, d->line_limit);
  // Slot g's lines become this granule's overlap output, while slot g^1 still holds the previous
  // granule's overlap, so the two slots alternate roles.
  float* x = mpa_l3_lines(d, ch, g);
  const int n = hybrid<false>(d, x, mpa_l3_lines(d, ch, g ^ 1), gi, long_lines_of(d, gi, nz), lines,
                              d->nonzero[g ^ 1][ch], nullptr);
  // The stored extent is read as prev_lines when slot g^1 is filtered next.
  d->nonzero[g][ch] = n;
  return n;
}

// Single-channel output: channel 0 (mono stream or first channel) or channel 1.
void output_first(MpaDecoder* d, uint8_t* out, int g) {
  const int n = filter_channel(d, g, 0);
  frequency_inversion(d->polyphase, n);
  d->synth3(d, d->polyphase, out, 0);
}

void output_second(MpaDecoder* d, uint8_t* out, int g) {
  const int n = filter_channel(d, g, 1);
  frequency_inversion(d->polyphase, n);
  d->synth3(d, d->polyphase, out, 0);
}

void output_both(MpaDecoder* d, uint8_t* out, int g) {
  for (int ch = 0; ch < d->frame_channels; ++ch) {
    const int n = filter_channel(d, g, ch);
    frequency_inversion(d->polyphase, n);
    // Each channel is filtered and synthesised separately, and its index tells synth3 where its
    // samples go.
    d->synth3(d, d->polyphase, out, ch);
  }
}

void output_mix(MpaDecoder* d, uint8_t* out, int g) {
  if (d->frame_channels < 2) {
    output_first(d, out, g);
    return;
  }
  const MpaGranuleInfo& g0 = d->gr[g][0];
  const MpaGranuleInfo& g1 = d->gr[g][1];
  float* x0 = mpa_l3_lines(d, 0, g);
  float* x1 = mpa_l3_lines(d, 1, g);
  const float* ov = mpa_l3_lines(d, 0, g ^ 1);
  const int prev = d->nonzero[g ^ 1][0];
  int extent;
  const bool short0 = g0.window_switching_flag && g0.block_type == 2;
  const bool short1 = g1.window_switching_flag && g1.block_type == 2;
  // When both channels use the same windows over every subband, the filter bank is linear and
  // their lines can be summed first, so only one bank runs.
  if (g0.block_type == g1.block_type && short0 == short1 && !(short0 && g0.mixed_block_flag) &&
      !(short1 && g1.mixed_block_flag)) {
    // The sum must reach the longer of the two channels' extents.
    const int n = std::min(std::max(d->nonzero[g][0], d->nonzero[g][1]), d->line_limit);
    for (int i = 0; i < n; ++i) x0[i] += x1[i];
    extent = hybrid<false>(d, x0, ov, g0, short0 ? 0 : n, n, prev, nullptr);
  } else {
    const int n0 = std::min(d->nonzero[g][0], d->line_limit);
    const int n1 = std::min(d->nonzero[g][1], d->line_limit);
    // Channel 0 runs first: it fills polyphase and leaves its overlap in x0, which the ADD pass
    // then accumulates into.
    const int e0 = hybrid<false>(d, x0, ov, g0, long_lines_of(d, g0, d->nonzero[g][0]), n0, prev, nullptr);
    // Channel 1 adds its output to polyphase and its overlap into x0, so the mixed overlap lives
    // only in channel 0's slot.
    const int e1 = hybrid<true>(d, x1, ov, g1, long_lines_of(d, g1, d->nonzero[g][1]), n1, 0, x0);
    extent = std::max(e0, e1);
  }
  // Only channel 0's extent matters here, since that slot holds the shared overlap.
  d->nonzero[g][0] = extent;
  frequency_inversion(d->polyphase, extent);
  d->synth3(d, d->polyphase, out, 0);
}

}  // namespace

void mpa_l3_choose_output(MpaDecoder* d, bool two_channels) {
  if (!two_channels) {
    d->l3_output = output_first;
    return;
  }
  // The two low bits of convert select one of four outputs; a stream with one channel always uses
  // output_first.
  switch (d->convert & 3) {
    case 0: d->l3_output = output_both; break;
    case 1: d->l3_output = output_mix; break;
    case 2: d->l3_output = output_first; break;
    default: d->l3_output = output_second; break;
  }
}

void mpa_l3_reconstruct_channel(MpaDecoder* d, int g, int ch, const int32_t* ix, int nonzero) {
  const MpaDerivedTables& T = mpa_tables();
  const MpaGranuleInfo& gi = d->gr[g][ch];
  const int32_t* sf = d->scalefac[g][ch];
  float* xr = mpa_l3_lines(d, ch, g);
  MpaBandInfo& bi = d->band_info[g][ch];
  // global_gain + 6 is clamped to the gain table's 0..261 range.
  const float gain = T.gain[std::clamp(gi.global_gain + 6, 0, 261)];
  const int s = gi.scalefac_scale & 1;
  const bool shortb = gi.window_switching_flag && gi.block_type == 2;
  // Long bands dequantised before the short part: all 22 for long blocks, mixed_long_bands for
  // mixed blocks, none for pure short blocks.
  const int nlong = shortb ? (gi.mixed_block_flag ? d->mixed_long_bands : 0) : 22;
  int line = 0, last_long = 0;
  // Stops at the first band reaching nonzero, but a started band is always completed to its end.
  for (int b = 0; b < nlong && line < nonzero; ++b) {
    const int p = gi.preflag ? kPretab[b] : 0;
    const float f = gain * T.sf_mult[s][p][sf_index(sf[b])];
    const int end = d->band_end[b];
    bool any = false;
    for (; line < end; ++line) {
      xr[line] = dequant(T, ix[line], f);
      any |= ix[line] != 0;
    }
    // Remains 0 when no long band holds a nonzero value; intensity stereo starts after this band.
    if (any) last_long = b;
  }
  if (!shortb) {
    // Long blocks need no reordering: every line past the last band written is cleared.
    std::fill(xr + line, xr + 576, 0.0f);
    bi = MpaBandInfo{0, last_long, 12, 22, {0, 0, 0}};
    d->nonzero[g][ch] = nonzero;
    return;
  }
  // In a mixed block the first three short bands' frequencies belong to the long part.
  const int first = gi.mixed_block_flag ? 3 : 0;
  float wf[3];
  for (int w = 0; w < 3; ++w) wf[w] = gain * T.subblock_gain[gi.subblock_gain[w] & 7];
  int last_w[3] = {first, first, first};
  // Coded short data runs band by band, each holding width values of window 0, then window 1, then
  // window 2.
  int in = 3 * d->band_start_short[first];
  const int region = in;
  for (int b = first; b < 13 && in < nonzero; ++b) {
    const int width = d->band_width_short[b], start = d->band_start_short[b];
    for (int w = 0; w < 3; ++w) {
      const float f = wf[w] * T.sf_mult[s][0][sf_index(sf[22 + 13 * w + b])];
      bool any = false;
      for (int i = 0; i < width; ++i) {
        const int32_t x = ix[in + w * width + i];
        // Interleaves the three windows per frequency. For example, start 4, width 4, window 1, i
        // = 2 lands at 3·6 + 1 = 19.
        d->reorder[3 * (start + i) + w] = dequant(T, x, f);
        any |= x != 0;
      }
      if (any) last_w[w] = b;
    }
    in += 3 * width;
  }
  // Lines of a mixed block's long part below the short region were written above.
  std::memcpy(xr + region, d->reorder + region, sizeof(float) * static_cast<size_t>(std::max(in - region, 0)));
  // Clears everything past both the long and short parts; the second fill clears any gap between
  // the long lines and the short region.
  std::fill(xr + std::max(in, line), xr + 576, 0.0f);
  if (line < region) std::fill(xr + line, xr + region, 0.0f);
  bi = MpaBandInfo{1, std::max({last_w[0], last_w[1], last_w[2]}), first, nlong, {last_w[0], last_w[1], last_w[2]}};
  // Extent covers whichever part reached further.
  d->nonzero[g][ch] = std::max(in, line);
}

void mpa_l3_ms_stereo(float* left, int count) {
  // Channel 1's lines sit 1152 floats after channel 0's.
  float* right = left + 1152;
  for (int i = 0; i < count; ++i) {
    const float l = left[i], r = right[i];
    // Sum and difference are formed with no scaling in this loop.
    left[i] = l + r;
    right[i] = l - r;
  }
}

void mpa_l3_intensity_mpeg1(MpaDecoder* d, int g) {
  const MpaDerivedTables& T = mpa_tables();
  float* L = mpa_l3_lines(d, 0, g);
  float* R = mpa_l3_lines(d, 1, g);
  const MpaBandInfo& bi = d->band_info[g][1];
  const int32_t* sf = d->scalefac[g][1];
  // Bands starting at or past channel 0's extent have only zero left lines and are skipped.
  const int limit = d->nonzero[g][0];
  const int row = d->ms_stereo;
  if (bi.kind == 0) {
    // Intensity starts after the right channel's last nonzero band; band 21 is never processed.
    for (int b = bi.last_band + 1; b <= 20; ++b) {
      const int start = d->band_start_long[b];
      if (start >= limit) break;
      // k[0] scales the left line and k[1] produces the right line; R is written first because
      // both read the unchanged L.
      const float* k = T.is_mpeg1[row][std::min(sf[b], 7)];
      for (int i = start; i < d->band_end[b]; ++i) {
        R[i] = k[1] * L[i];
        L[i] = k[0] * L[i];
      }
    }
    return;
  }
  for (int b = bi.last_band + 1; b <= 11; ++b) {
    const int start = d->band_start_short[b], width = d->band_width_short[b];
    if (3 * start >= limit) break;
    for (int w = 0; w < 3; ++w) {
      const float* k = T.is_mpeg1[row][std::min(sf[22 + 13 * w + b], 7)];
      for (int i = 0; i < width; ++i) {
        const int at = 3 * (start + i) + w;
        R[at] = k[1] * L[at];
        L[at] = k[0] * L[at];
      }
    }
  }
}

void mpa_l3_intensity_mpeg2(MpaDecoder* d, int g) {
  const MpaDerivedTables& T = mpa_tables();
  float* L = mpa_l3_lines(d, 0, g);
  float* R = mpa_l3_lines(d, 1, g);
  const MpaBandInfo& bi = d->band_info[g][1];
  const MpaBandInfo& li = d->band_info[g][0];
  const int32_t* sf = d->scalefac[g][1];
  const MpaIntensityInfo& is = d->intensity;
  const int limit = d->nonzero[g][0];
  const int row = d->ms_stereo, scale = is.intensity_scale & 1;
  // Bit length of the group holding a band (0 beyond the three groups).
  auto slen_of = [&](int band, int first) {
    // Group boundaries accumulate band_count; for example, with counts {6, 6, 6}, band 8 lies in
    // group 1.
    int at = first;
    for (int grp = 0; grp < 3; ++grp) {
      at += is.band_count[grp];
      if (band < at) return is.slen[grp];
    }
    return 0;
  };
  auto pair = [&](int slen, int32_t value) {
    const int illegal = (1 << slen) - 1;
    // Offsets the value by (1 << slen) - 1; for example, slen 3 with value 2 gives index 9,
    // clamped to the table.
    const int index = std::clamp(illegal + value, 0, 63);
    return T.is_mpeg2[row][scale][index];
  };
  if (bi.kind == 0) {
    for (int b = bi.last_band + 1; b <= 20; ++b) {
      const int start = d->band_start_long[b];
      if (start >= limit) break;
      const float* k = pair(slen_of(b, 0), sf[b]);
      for (int i = start; i < d->band_end[b]; ++i) {
        R[i] = k[1] * L[i];
        L[i] = k[0] * L[i];
      }
    }
    return;
  }
  // In a mixed block the short bands start at 3, so the first group's boundary is moved back by
  // its count.
  const int first_group_start = bi.first_short_band == 3 ? 3 - is.band_count[0] : 0;
  for (int w = 0; w < 3; ++w)
    for (int b = bi.last_short[w] + 1; b <= li.last_short[w] && b < 12; ++b) {
      const int start = d->band_start_short[b], width = d->band_width_short[b];
      const float* k = pair(slen_of(b, first_group_start), sf[22 + 13 * w + b]);
      for (int i = 0; i < width; ++i) {
        const int at = 3 * (start + i) + w;
        R[at] = k[1] * L[at];
        L[at] = k[0] * L[at];
      }
    }
}

void mpa_l3_antialias(float* lines, int boundaries) {
  const MpaDerivedTables& T = mpa_tables();
  for (int i = 0; i < boundaries; ++i) {
    // p is the first line of subband i + 1; eight mirrored pairs straddle the boundary.
    float* p = lines + 18 * i + 18;
    for (int k = 0; k < 8; ++k) {
      const float a = p[-1 - k], b = p[k];
      p[-1 - k] = a * T.alias_cs[k] - b * T.alias_ca[k];
      p[k] = b * T.alias_cs[k] + a * T.alias_ca[k];
    }
  }
}

void mpa_l3_finish_granule(MpaDecoder* d, uint8_t* out, int g, bool lsf) {
  const int channels = d->frame_channels;
  if (channels == 2 && d->ms_stereo) {
    int K;
    if (d->i_stereo) {
      const MpaBandInfo& bi = d->band_info[g][1];
      // The end of the right channel's last band, with short-band ends stored 22 entries into
      // band_end.
      K = d->band_end[bi.kind * 22 + bi.last_band];
    } else {
      K = std::max(d->nonzero[g][0], d->nonzero[g][1]);
    }
    // Mid/side runs before intensity, which then reads the converted left lines.
    mpa_l3_ms_stereo(mpa_l3_lines(d, 0, g), std::min(K, 576));
  }
  if (channels == 2 && d->i_stereo) {
    if (lsf) mpa_l3_intensity_mpeg2(d, g);
    else mpa_l3_intensity_mpeg1(d, g);
  }
  if (channels == 2 && d->mode_extension) {
    const int m = std::max(d->nonzero[g][0], d->nonzero[g][1]);
    // Intensity may fill lines past the right channel's old extent, so both channels take the
    // larger one.
    d->nonzero[g][0] = d->nonzero[g][1] = m;
  }
  for (int ch = 0; ch < channels; ++ch) {
    const MpaBandInfo& bi = d->band_info[g][ch];
    if (bi.long_band_count == 0) continue;
    const MpaGranuleInfo& gi = d->gr[g][ch];
    const bool mixed = gi.window_switching_flag && gi.block_type == 2 && gi.mixed_block_flag;
    // Mixed blocks alias-reduce only the boundary between subbands 0 and 1. Otherwise, for
    // example, 30 lines gives (30 + 7) / 18 = 2 boundaries.
    const int boundaries = mixed ? 1 : std::min((d->nonzero[g][ch] + 7) / 18, 31);
    mpa_l3_antialias(mpa_l3_lines(d, ch, g), boundaries);
    // Butterflies write up to 8 lines past the last boundary; for example, 2 boundaries gives 44,
    // so the extent grows to cover them.
    d->nonzero[g][ch] = std::min(std::max(d->nonzero[g][ch], 18 * boundaries + 8), 576);
  }
  d->l3_output(d, out, g);
}
