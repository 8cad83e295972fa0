// Polyphase synthesis: subband samples to interleaved PCM at full, half or
// quarter rate, signed 16-bit or unsigned 8-bit, with every channel
// conversion as its own entry so the per-slot loops test no stream format.
//
// Each slot's cosine transform (Lee's factorisation) keeps its N distinct
// outputs in a ring of 16 blocks; the window folds the symmetric halves of
// the standard's 64-value matrixing back in with fixed signs.
//
// The work is written once over lane types (mpa_lanes.h): the transforms of
// four slots run side by side, one slot per lane, and the window sums two
// outputs per register, each output adding its products in the same order
// as a plain loop would. Beside each float ring block the synthesis keeps
// the values the window reads, widened to double and in the order it reads
// them (the upper half forward, the lower half backward, then value 0).
#include <cstring>
#include <type_traits>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_lanes.h"
#include "sound/mpa/mpa_tables.h"

namespace {

using mpa_lanes::F1;
using mpa_lanes::lane_count;

enum class Pick { Contig, Chan, Mix };

constexpr int coef_offset(int L) { return L == 32 ? 0 : L == 16 ? 16 : L == 8 ? 24 : L == 4 ? 28 : 30; }

// One folding stage of block length L over all N values.
template <int N, int L, class V>
inline void fold(const float* coefs, const V* src, V* dst) {
  const float* c = coefs + coef_offset(L);
  for (int blk = 0; blk < N; blk += L)
    for (int i = 0; i < L / 2; ++i) {
      dst[blk + i] = src[blk + i] + src[blk + L - 1 - i];
      dst[blk + L / 2 + i] = (src[blk + i] - src[blk + L - 1 - i]) * V::splat(c[i]);
    }
}

// One recombining stage of block length L: even outputs copy, odd outputs
// add neighbouring odd-half values.
template <int N, int L, class V>
inline void unfold(const V* src, V* dst) {
  constexpr int g = L / 2;
  for (int blk = 0; blk < N; blk += L) {
    for (int i = 0; i < g; ++i) dst[blk + 2 * i] = src[blk + i];
    for (int i = 0; i < g - 1; ++i) dst[blk + 2 * i + 1] = src[blk + g + i] + src[blk + g + i + 1];
    dst[blk + L - 1] = src[blk + L - 1];
  }
}

template <int N, int L, class V>
inline void up(const V* src, V* dst) {
  if constexpr (L == N) {
    unfold<N, L>(src, dst);
  } else {
    V t[N];
    unfold<N, L>(src, t);
    up<N, 2 * L>(t, dst);
  }
}

template <int N, int L, class V>
inline void down(const float* coefs, const V* src, V* dst) {
  V t[N];
  fold<N, L>(coefs, src, t);
  if constexpr (L == 2)
    up<N, 4>(t, dst);
  else
    down<N, L / 2>(coefs, t, dst);
}

// Input n of a slot under each pick (CH: the channel a one-channel pick takes).
template <Pick P, int CH>
inline float pick(const float* in, int n) {
  if constexpr (P == Pick::Contig) return in[n];
  else if constexpr (P == Pick::Chan) return in[2 * n + CH];
  else return (in[2 * n] + in[2 * n + 1]) * 0.5f;
}

// Transform inputs of consecutive slots (stride floats apart), one per lane.
template <int N, Pick P, int CH>
inline void gather(const float* in, int, F1* x) {
  for (int n = 0; n < N; ++n) x[n].v = pick<P, CH>(in, n);
}

template <int N, Pick P, int CH>
inline void gather(const float* in, int stride, mpa_lanes::F4Portable* x) {
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < N; ++n) x[n].v[i] = pick<P, CH>(in + i * stride, n);
}

#if defined(__SSE2__)
template <int N, Pick P, int CH>
inline void gather(const float* in, int stride, mpa_lanes::F4Sse* x) {
  if constexpr (P == Pick::Contig) {
    mpa_lanes::F4Sse::load_rows(in, stride, N, x);
  } else {
    for (int n0 = 0; n0 < N; n0 += 4) {
      __m128 r[4];
      for (int i = 0; i < 4; ++i) {
        const float* p = in + i * stride + 2 * n0;
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        const __m128 even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        if constexpr (P == Pick::Chan) r[i] = CH ? odd : even;
        else r[i] = _mm_mul_ps(_mm_add_ps(even, odd), _mm_set1_ps(0.5f));
      }
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      for (int i = 0; i < 4; ++i) x[n0 + i].v = r[i];
    }
  }
}
#endif

// Unnormalised DCT-II of N inputs of lane_count<V>() slots, written slot by
// slot (N floats each) to dst.
template <int N, Pick P, class V, int CH = 0>
inline void dct(const float* coefs, const float* in, int stride, float* dst) {
  V x[N], X[N];
  gather<N, P, CH>(in, stride, x);
  if constexpr (N == 16) x[15] = V::splat(0.0f);  // subband 15 is not read at half rate
  down<N, N>(coefs, x, X);
  V::store_rows(dst, N, N, X);
}

constexpr int kFoldBlock = 34;  // doubles per folded block: 16 + 16 + 1, padded

template <class D>
constexpr bool kVec =
#if defined(__SSE2__)
    std::is_same_v<D, mpa_lanes::D2Sse>;
#else
    false;
#endif

// Stores a transform's N outputs as ring block b (at float offset I) and as
// its folded block.
template <int N, bool VEC>
inline void put_block(float* ring, double* folded, uint32_t I, const float* X) {
  constexpr int h = N / 2;
  std::memcpy(ring + I, X, sizeof(float) * N);
  double* f = folded + (I / N) * kFoldBlock;
#if defined(__SSE2__)
  if constexpr (VEC) {
    for (int j = 0; j < h; j += 4) {
      const __m128 up = _mm_loadu_ps(X + h + j);
      const __m128 down = _mm_shuffle_ps(_mm_loadu_ps(X + h - j - 3), _mm_loadu_ps(X + h - j - 3),
                                         _MM_SHUFFLE(0, 1, 2, 3));
      _mm_storeu_pd(f + j, _mm_cvtps_pd(up));
      _mm_storeu_pd(f + j + 2, _mm_cvtps_pd(_mm_movehl_ps(up, up)));
      _mm_storeu_pd(f + h + j, _mm_cvtps_pd(down));
      _mm_storeu_pd(f + h + j + 2, _mm_cvtps_pd(_mm_movehl_ps(down, down)));
    }
    f[2 * h] = X[0];
    return;
  }
#endif
  for (int j = 0; j < h; ++j) f[j] = X[h + j];
  for (int j = 0; j < h; ++j) f[h + j] = X[h - j];
  f[2 * h] = X[0];
}

// PCM value of a sum: truncated toward zero, clipped to 16 bits, NaN as 0.
inline int32_t pcm1(double y) {
  if (y >= 32767.0) return 32767;
  if (y <= -32768.0) return -32768;
  return y == y ? static_cast<int32_t>(y) : 0;
}

// PCM writers: n samples (n a multiple of 8) from v, contiguous, or at every
// other sample position leaving the others as they are, or two channels
// interleaved. VEC selects the SSE2 forms; both store the same bytes.
template <bool U8>
inline void put_sample(uint8_t* out, int index, int32_t v) {
  if constexpr (U8) {
    out[index] = static_cast<uint8_t>((v >> 8) + 128);
  } else {
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[2 * index] = static_cast<uint8_t>(u & 0xFF);
    out[2 * index + 1] = static_cast<uint8_t>(u >> 8);
  }
}

#if defined(__SSE2__)
// Eight samples as 16-bit values (already clipped, so packing saturates nothing).
inline __m128i pack8(const int32_t* v) {
  return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4)));
}
// Eight 8-bit samples in the low half: (v >> 8) + 128.
inline __m128i pack8_u8(const int32_t* v) {
  const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), 8);
  const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4)), 8);
  return _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), _mm_set1_epi8(-128));
}
#endif

template <bool U8, bool VEC>
inline void write_pcm(uint8_t* out, const int32_t* v, int n) {
#if defined(__SSE2__)
  if constexpr (VEC) {
    for (int i = 0; i < n; i += 8) {
      if constexpr (U8) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), pack8_u8(v + i));
      else _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pack8(v + i));
    }
    return;
  }
#endif
  for (int i = 0; i < n; ++i) put_sample<U8>(out, i, v[i]);
}

template <bool U8, bool VEC>
inline void write_pcm_pair(uint8_t* out, const int32_t* l, const int32_t* r, int n) {
#if defined(__SSE2__)
  if constexpr (VEC) {
    for (int i = 0; i < n; i += 8) {
      if constexpr (U8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(pack8_u8(l + i), pack8_u8(r + i)));
      } else {
        const __m128i a = pack8(l + i), b = pack8(r + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(a, b));
      }
    }
    return;
  }
#endif
  for (int i = 0; i < n; ++i) {
    put_sample<U8>(out, 2 * i, l[i]);
    put_sample<U8>(out, 2 * i + 1, r[i]);
  }
}

// Samples at positions 2 i + c of an interleaved pair, the other channel's
// positions left as they are.
template <bool U8, bool VEC>
inline void write_pcm_every_other(uint8_t* out, const int32_t* v, int n, int c) {
#if defined(__SSE2__)
  if constexpr (VEC && !U8) {
    // One 32-bit lane per position pair: the low half is channel 0, the high half channel 1.
    const __m128i keep = c ? _mm_set1_epi32(0xFFFF) : _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    for (int i = 0; i < n; i += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(out + 4 * i);
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      const __m128i put = c ? _mm_slli_epi32(x, 16) : _mm_andnot_si128(keep, x);
      _mm_storeu_si128(p, _mm_or_si128(put, _mm_and_si128(keep, _mm_loadu_si128(p))));
    }
    return;
  }
#endif
  for (int i = 0; i < n; ++i) put_sample<U8>(out, 2 * i + c, v[i]);
}

// The window rows a rate reads, transposed so one coefficient index runs over
// consecutive outputs: T[k][j] is coefficient k of output j (and of output
// N - j). Held as doubles: the products and sums are the same as widening
// each float at use.
template <int N>
struct WindowT {
  alignas(16) double T[16][N / 2];
  double M[8];
};

template <int N>
const WindowT<N>& window_t() {
  static const WindowT<N> t = [] {
    WindowT<N> w{};
    const float* W = mpa_tables().synth_window;
    for (int k = 0; k < 16; ++k)
      for (int j = 0; j < N / 2; ++j) w.T[k][j] = W[16 * (32 / N) * j + k];
    for (int p = 0; p < 8; ++p) w.M[p] = W[256 + p];
    return w;
  }();
  return t;
}

// Forms the N output samples of the slot whose block is b from the folded
// ring, written at out with the given sample stride. Outputs j below the
// middle sum B_2p[h + j] W[j][2p] - B_2p+1[h - j] W[j][2p + 1], outputs
// N - r above it B_2p[h + r] W[r][15 - 2p] + B_2p+1[h - r] W[r][14 - 2p], for
// p rising; eight outputs at a time so their sums stay in registers.
template <int N, class D>
inline void window(const WindowT<N>& WT, const double* folded, uint32_t b, int32_t* v) {
  constexpr int h = N / 2;
  constexpr int J = h < 8 ? h : 8;
  int32_t lo[h], hi[h];
  const double* blk[16];
  for (int t = 0; t < 16; ++t) blk[t] = folded + ((b + t) & 15) * kFoldBlock + (t & 1) * h;
  for (int j0 = 0; j0 < h; j0 += J) {
    D a[J / 2], c[J / 2];
    for (int q = 0; q < J / 2; ++q) a[q] = c[q] = D::zero();
    for (int p = 0; p < 8; ++p) {
      const double* f0 = blk[2 * p] + j0;
      const double* f1 = blk[2 * p + 1] + j0;
      const double* w0 = WT.T[2 * p] + j0;
      const double* w1 = WT.T[2 * p + 1] + j0;
      const double* w2 = WT.T[15 - 2 * p] + j0;
      const double* w3 = WT.T[14 - 2 * p] + j0;
      for (int q = 0; q < J / 2; ++q) {
        const D x0 = D::load(f0 + 2 * q), x1 = D::load(f1 + 2 * q);
        a[q] = a[q] + x0 * D::load_aligned(w0 + 2 * q);
        a[q] = a[q] - x1 * D::load_aligned(w1 + 2 * q);
        c[q] = c[q] + x0 * D::load_aligned(w2 + 2 * q);
        c[q] = c[q] + x1 * D::load_aligned(w3 + 2 * q);
      }
    }
    for (int q = 0; q < J / 2; ++q) {
      a[q].pcm(lo + j0 + 2 * q);
      c[q].pcm(hi + j0 + 2 * q);
    }
  }
  double mid = 0.0;
  for (int p = 0; p < 8; ++p) mid += folded[((b + 2 * p + 1) & 15) * kFoldBlock + 2 * h] * WT.M[p];
  for (int j = 0; j < h; ++j) v[j] = lo[j];
  v[h] = pcm1(mid);
  for (int r = 1; r < h; ++r) v[N - r] = hi[r];
}


// Layers I and II: variant 0 one-channel stream, 1 both channels, 2 mix,
// 3 first channel, 4 second channel. Slots go lane_count<F>() at a time
// through the transform; each then enters the ring and is windowed in turn.
template <int N, bool U8, int VARIANT, class F, class D>
inline void synth12_group(MpaDecoder* d, const float* in, uint8_t*& out) {
  constexpr int L = lane_count<F>();
  constexpr uint32_t mask = 16 * N - 1;
  constexpr int bytes = U8 ? 1 : 2;
  const MpaDerivedTables& T = mpa_tables();
  const WindowT<N>& WT = window_t<N>();
  float X0[L * N], X1[VARIANT == 1 ? L * N : 1];
  if constexpr (VARIANT == 0) dct<N, Pick::Contig, F>(T.dct_coefs, in, 64, X0);
  else if constexpr (VARIANT == 1) {
    dct<N, Pick::Chan, F, 0>(T.dct_coefs, in, 64, X0);
    dct<N, Pick::Chan, F, 1>(T.dct_coefs, in, 64, X1);
  } else if constexpr (VARIANT == 2) dct<N, Pick::Mix, F>(T.dct_coefs, in, 64, X0);
  else dct<N, Pick::Chan, F, VARIANT == 4 ? 1 : 0>(T.dct_coefs, in, 64, X0);
  for (int i = 0; i < L; ++i) {
    const uint32_t I = d->synth_index[0];
    put_block<N, kVec<D>>(d->synth_ring[0], d->synth_fold[0], I, X0 + N * i);
    int32_t v0[N];
    window<N, D>(WT, d->synth_fold[0], I / N, v0);
    if constexpr (VARIANT == 1) {
      int32_t v1[N];
      put_block<N, kVec<D>>(d->synth_ring[1], d->synth_fold[1], I, X1 + N * i);
      window<N, D>(WT, d->synth_fold[1], I / N, v1);
      write_pcm_pair<U8, kVec<D>>(out, v0, v1, N);
      out += 2 * N * bytes;
    } else {
      write_pcm<U8, kVec<D>>(out, v0, N);
      out += N * bytes;
    }
    d->synth_index[0] = (I - N) & mask;
  }
}

template <int N, bool U8, int VARIANT, class F, class D>
void synth12(MpaDecoder* d, const float* in, uint8_t* out, int slots) {
  constexpr int L = lane_count<F>();
  int slot = 0;
  for (; slot + L <= slots; slot += L) synth12_group<N, U8, VARIANT, F, D>(d, in + 64 * slot, out);
  for (; slot < slots; ++slot) synth12_group<N, U8, VARIANT, F1, D>(d, in + 64 * slot, out);
}

// Layer III: 18 slots of one granule and one channel.
template <int N, bool U8, bool STEREO, class F, class D>
inline void synth3_group(MpaDecoder* d, const float* in, uint8_t*& out, int c) {
  constexpr int L = lane_count<F>();
  constexpr uint32_t mask = 16 * N - 1;
  constexpr int bytes = U8 ? 1 : 2;
  const MpaDerivedTables& T = mpa_tables();
  const WindowT<N>& WT = window_t<N>();
  float X[L * N];
  dct<N, Pick::Contig, F>(T.dct_coefs, in, 32, X);
  for (int i = 0; i < L; ++i) {
    const uint32_t I = d->synth_index[c];
    put_block<N, kVec<D>>(d->synth_ring[c], d->synth_fold[c], I, X + N * i);
    int32_t v[N];
    window<N, D>(WT, d->synth_fold[c], I / N, v);
    if constexpr (STEREO) write_pcm_every_other<U8, kVec<D>>(out, v, N, c);
    else write_pcm<U8, kVec<D>>(out, v, N);
    out += N * bytes * (STEREO ? 2 : 1);
    d->synth_index[c] = (I - N) & mask;
  }
}

template <int N, bool U8, bool STEREO, class F, class D>
void synth3(MpaDecoder* d, const float* in, uint8_t* out, int ch) {
  constexpr int L = lane_count<F>();
  const int c = STEREO && ch != 0 ? 1 : 0;
  int slot = 0;
  for (; slot + L <= 18; slot += L) synth3_group<N, U8, STEREO, F, D>(d, in + 32 * slot, out, c);
  for (; slot < 18; ++slot) synth3_group<N, U8, STEREO, F1, D>(d, in + 32 * slot, out, c);
}

using mpa_lanes::D2;
using mpa_lanes::D2Portable;
using mpa_lanes::F4;
using mpa_lanes::F4Portable;

}  // namespace

#define MPA_SYNTH_ROW(rate, n, pcm, u8)                                                                   \
  void mpa_synth_##rate##_##pcm##_mono(MpaDecoder* d, const float* in, uint8_t* out, int slots) {         \
    synth12<n, u8, 0, F4, D2>(d, in, out, slots);                                                         \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_stereo(MpaDecoder* d, const float* in, uint8_t* out, int slots) {       \
    synth12<n, u8, 1, F4, D2>(d, in, out, slots);                                                         \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_mix(MpaDecoder* d, const float* in, uint8_t* out, int slots) {          \
    synth12<n, u8, 2, F4, D2>(d, in, out, slots);                                                         \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_left(MpaDecoder* d, const float* in, uint8_t* out, int slots) {         \
    synth12<n, u8, 3, F4, D2>(d, in, out, slots);                                                         \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_right(MpaDecoder* d, const float* in, uint8_t* out, int slots) {        \
    synth12<n, u8, 4, F4, D2>(d, in, out, slots);                                                         \
  }                                                                                                       \
  void mpa_synth3_##rate##_##pcm##_mono(MpaDecoder* d, const float* in, uint8_t* out, int ch) {           \
    synth3<n, u8, false, F4, D2>(d, in, out, ch);                                                         \
  }                                                                                                       \
  void mpa_synth3_##rate##_##pcm##_stereo(MpaDecoder* d, const float* in, uint8_t* out, int ch) {         \
    synth3<n, u8, true, F4, D2>(d, in, out, ch);                                                          \
  }

MPA_SYNTH_ROW(full, 32, s16, false)
MPA_SYNTH_ROW(half, 16, s16, false)
MPA_SYNTH_ROW(quarter, 8, s16, false)
MPA_SYNTH_ROW(full, 32, u8, true)
MPA_SYNTH_ROW(half, 16, u8, true)
MPA_SYNTH_ROW(quarter, 8, u8, true)

#define MPA_ROW5(rate, pcm)                                                                     \
  mpa_synth_##rate##_##pcm##_mono, mpa_synth_##rate##_##pcm##_stereo, mpa_synth_##rate##_##pcm##_mix, \
      mpa_synth_##rate##_##pcm##_left, mpa_synth_##rate##_##pcm##_right

const MpaSynthFn mpa_synth_table[30] = {MPA_ROW5(full, s16), MPA_ROW5(half, s16), MPA_ROW5(quarter, s16),
                                        MPA_ROW5(full, u8),  MPA_ROW5(half, u8),  MPA_ROW5(quarter, u8)};

const MpaSynth3Fn mpa_synth3_table[12] = {
    mpa_synth3_full_s16_mono, mpa_synth3_full_s16_stereo, mpa_synth3_half_s16_mono, mpa_synth3_half_s16_stereo,
    mpa_synth3_quarter_s16_mono, mpa_synth3_quarter_s16_stereo, mpa_synth3_full_u8_mono, mpa_synth3_full_u8_stereo,
    mpa_synth3_half_u8_mono, mpa_synth3_half_u8_stereo, mpa_synth3_quarter_u8_mono, mpa_synth3_quarter_u8_stereo};

#define MPA_PORTABLE_ROW5(n, u8)                                                                             \
  synth12<n, u8, 0, F4Portable, D2Portable>, synth12<n, u8, 1, F4Portable, D2Portable>,                    \
      synth12<n, u8, 2, F4Portable, D2Portable>, synth12<n, u8, 3, F4Portable, D2Portable>,                \
      synth12<n, u8, 4, F4Portable, D2Portable>
#define MPA_PORTABLE_PAIR(n, u8) synth3<n, u8, false, F4Portable, D2Portable>, synth3<n, u8, true, F4Portable, D2Portable>

const MpaSynthFn mpa_synth_table_portable[30] = {MPA_PORTABLE_ROW5(32, false), MPA_PORTABLE_ROW5(16, false),
                                                 MPA_PORTABLE_ROW5(8, false),  MPA_PORTABLE_ROW5(32, true),
                                                 MPA_PORTABLE_ROW5(16, true),  MPA_PORTABLE_ROW5(8, true)};
const MpaSynth3Fn mpa_synth3_table_portable[12] = {MPA_PORTABLE_PAIR(32, false), MPA_PORTABLE_PAIR(16, false),
                                                   MPA_PORTABLE_PAIR(8, false),  MPA_PORTABLE_PAIR(32, true),
                                                   MPA_PORTABLE_PAIR(16, true),  MPA_PORTABLE_PAIR(8, true)};

void mpa_synth_reset(MpaDecoder* d) {
  std::memset(d->synth_ring, 0, sizeof d->synth_ring);
  std::memset(d->synth_fold, 0, sizeof d->synth_fold);
  d->synth_index[0] = d->synth_index[1] = 0;
}
