// Polyphase synthesis: subband samples to interleaved PCM at full, half or
// quarter rate, signed 16-bit or unsigned 8-bit, with every channel
// conversion as its own entry so the per-slot loops test no stream format.
//
// Each slot's cosine transform (Lee's factorisation) keeps its N distinct
// outputs in a ring of 16 blocks; the window folds the symmetric halves of
// the standard's 64-value matrixing back in with fixed signs.
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_tables.h"

namespace {

enum class Pick { Contig, Chan, Mix };

constexpr int coef_offset(int L) { return L == 32 ? 0 : L == 16 ? 16 : L == 8 ? 24 : L == 4 ? 28 : 30; }

// One folding stage of block length L over all N values.
template <int N, int L>
inline void fold(const float* coefs, const float* src, float* dst) {
  const float* c = coefs + coef_offset(L);
  for (int blk = 0; blk < N; blk += L)
    for (int i = 0; i < L / 2; ++i) {
      dst[blk + i] = src[blk + i] + src[blk + L - 1 - i];
      dst[blk + L / 2 + i] = (src[blk + i] - src[blk + L - 1 - i]) * c[i];
    }
}

// One recombining stage of block length L: even outputs copy, odd outputs
// add neighbouring odd-half values.
template <int N, int L>
inline void unfold(const float* src, float* dst) {
  constexpr int g = L / 2;
  for (int blk = 0; blk < N; blk += L) {
    for (int i = 0; i < g; ++i) dst[blk + 2 * i] = src[blk + i];
    for (int i = 0; i < g - 1; ++i) dst[blk + 2 * i + 1] = src[blk + g + i] + src[blk + g + i + 1];
    dst[blk + L - 1] = src[blk + L - 1];
  }
}

template <int N, int L>
inline void up(const float* src, float* dst) {
  if constexpr (L == N) {
    unfold<N, L>(src, dst);
  } else {
    float t[N];
    unfold<N, L>(src, t);
    up<N, 2 * L>(t, dst);
  }
}

// Every stage writes a fresh local array, so the compiler sees no aliasing
// and every loop bound is a constant.
template <int N, int L>
inline void down(const float* coefs, const float* src, float* dst) {
  float t[N];
  fold<N, L>(coefs, src, t);
  if constexpr (L == 2)
    up<N, 4>(t, dst);
  else
    down<N, L / 2>(coefs, t, dst);
}

// Unnormalised DCT-II of N inputs selected from in by P, written to dst.
template <int N, Pick P>
inline void dct(const float* coefs, const float* in, float* dst) {
  // Subband 15 is not read at half rate.
  constexpr int read = N == 16 ? 15 : N;
  float x[N];
  for (int n = 0; n < N; ++n) {
    if (n >= read) {
      x[n] = 0.0f;
    } else if constexpr (P == Pick::Contig) {
      x[n] = in[n];
    } else if constexpr (P == Pick::Chan) {
      x[n] = in[2 * n];
    } else {
      x[n] = (in[2 * n] + in[2 * n + 1]) * 0.5f;
    }
  }
  if constexpr (N == 2) {
    dst[0] = x[0] + x[1];
    dst[1] = (x[0] - x[1]) * coefs[coef_offset(2)];
  } else {
    down<N, N>(coefs, x, dst);
  }
}

template <bool U8>
inline void store(double y, uint8_t* out, int index) {
  int v;
  if (y >= 32767.0) v = 32767;
  else if (y <= -32768.0) v = -32768;
  else if (y == y) v = static_cast<int>(y);
  else v = 0;
  if constexpr (U8) {
    out[index] = static_cast<uint8_t>((v >> 8) + 128);
  } else {
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[2 * index] = static_cast<uint8_t>(u & 0xFF);
    out[2 * index + 1] = static_cast<uint8_t>(u >> 8);
  }
}

// The window rows a rate reads, transposed so one coefficient index runs over
// consecutive outputs: T[k][j] is coefficient k of output j (and of output
// N - j). Held as doubles: the products and sums are the same as widening
// each float at use.
template <int N>
struct WindowT {
  double T[16][N / 2];
};

template <int N>
const WindowT<N>& window_t() {
  static const WindowT<N> t = [] {
    WindowT<N> w{};
    const float* W = mpa_tables().synth_window;
    for (int k = 0; k < 16; ++k)
      for (int j = 0; j < N / 2; ++j) w.T[k][j] = W[16 * (32 / N) * j + k];
    return w;
  }();
  return t;
}

// Forms N output samples from the ring at position I, written at out with
// the given sample stride. Each output sums its sixteen products in the same
// order as a plain per-output loop would; the loops just run across outputs
// so they vectorise.
template <int N, bool U8, int STRIDE>
inline void window(const WindowT<N>& WT, const float* M, const float* ring, uint32_t I, uint8_t* out) {
  constexpr int h = N / 2;
  constexpr uint32_t mask = 16 * N - 1;
  // lo[j] is output j; hi[r] is output N - r (hi[0] unused).
  double lo[h], hi[h];
  for (int j = 0; j < h; ++j) lo[j] = hi[j] = 0.0;
  double mid = 0.0;
  for (int p = 0; p < 8; ++p) {
    const float* b0 = ring + ((I + static_cast<uint32_t>(2 * p * N)) & mask) + h;
    const float* b1 = ring + ((I + static_cast<uint32_t>((2 * p + 1) * N)) & mask) + h;
    const double* w0 = WT.T[2 * p];
    const double* w1 = WT.T[2 * p + 1];
    const double* w2 = WT.T[15 - 2 * p];
    const double* w3 = WT.T[14 - 2 * p];
    for (int j = 0; j < h; ++j) {
      const double x0 = b0[j], x1 = b1[-j];
      lo[j] += x0 * w0[j];
      lo[j] -= x1 * w1[j];
      hi[j] += x0 * w2[j];
      hi[j] += x1 * w3[j];
    }
    mid += static_cast<double>(b1[-h]) * M[p];
  }
  for (int j = 0; j < h; ++j) store<U8>(lo[j], out, j * STRIDE);
  store<U8>(mid, out, h * STRIDE);
  for (int r = 1; r < h; ++r) store<U8>(hi[r], out, (N - r) * STRIDE);
}

// Layers I and II: variant 0 one-channel stream, 1 both channels, 2 mix,
// 3 first channel, 4 second channel.
template <int N, bool U8, int VARIANT>
void synth12(MpaDecoder* d, const float* in, uint8_t* out, int slots) {
  const MpaDerivedTables& T = mpa_tables();
  const WindowT<N>& WT = window_t<N>();
  const float* M = T.synth_window + 256;
  constexpr uint32_t mask = 16 * N - 1;
  constexpr int bytes = U8 ? 1 : 2;
  float* r0 = d->synth_ring[0];
  float* r1 = d->synth_ring[1];
  for (int slot = 0; slot < slots; ++slot, in += 64) {
    const uint32_t I = d->synth_index[0];
    if constexpr (VARIANT == 0) {
      dct<N, Pick::Contig>(T.dct_coefs, in, r0 + I);
      window<N, U8, 1>(WT, M, r0, I, out);
      out += N * bytes;
    } else if constexpr (VARIANT == 1) {
      dct<N, Pick::Chan>(T.dct_coefs, in, r0 + I);
      dct<N, Pick::Chan>(T.dct_coefs, in + 1, r1 + I);
      window<N, U8, 2>(WT, M, r0, I, out);
      window<N, U8, 2>(WT, M, r1, I, out + bytes);
      out += 2 * N * bytes;
    } else if constexpr (VARIANT == 2) {
      dct<N, Pick::Mix>(T.dct_coefs, in, r0 + I);
      window<N, U8, 1>(WT, M, r0, I, out);
      out += N * bytes;
    } else {
      dct<N, Pick::Chan>(T.dct_coefs, in + (VARIANT == 4 ? 1 : 0), r0 + I);
      window<N, U8, 1>(WT, M, r0, I, out);
      out += N * bytes;
    }
    d->synth_index[0] = (I - N) & mask;
  }
}

// Layer III: 18 slots of one granule and one channel.
template <int N, bool U8, bool STEREO>
void synth3(MpaDecoder* d, const float* in, uint8_t* out, int ch) {
  const MpaDerivedTables& T = mpa_tables();
  const WindowT<N>& WT = window_t<N>();
  const float* M = T.synth_window + 256;
  constexpr uint32_t mask = 16 * N - 1;
  constexpr int bytes = U8 ? 1 : 2;
  const int c = STEREO && ch != 0 ? 1 : 0;
  float* ring = d->synth_ring[c];
  uint32_t I = d->synth_index[c];
  if (STEREO) out += c * bytes;
  for (int slot = 0; slot < 18; ++slot, in += 32) {
    dct<N, Pick::Contig>(T.dct_coefs, in, ring + I);
    window<N, U8, STEREO ? 2 : 1>(WT, M, ring, I, out);
    out += N * bytes * (STEREO ? 2 : 1);
    I = (I - N) & mask;
  }
  d->synth_index[c] = I;
}

}  // namespace

#define MPA_SYNTH_ROW(rate, n, pcm, u8)                                                                   \
  void mpa_synth_##rate##_##pcm##_mono(MpaDecoder* d, const float* in, uint8_t* out, int slots) {         \
    synth12<n, u8, 0>(d, in, out, slots);                                                                 \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_stereo(MpaDecoder* d, const float* in, uint8_t* out, int slots) {       \
    synth12<n, u8, 1>(d, in, out, slots);                                                                 \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_mix(MpaDecoder* d, const float* in, uint8_t* out, int slots) {          \
    synth12<n, u8, 2>(d, in, out, slots);                                                                 \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_left(MpaDecoder* d, const float* in, uint8_t* out, int slots) {         \
    synth12<n, u8, 3>(d, in, out, slots);                                                                 \
  }                                                                                                       \
  void mpa_synth_##rate##_##pcm##_right(MpaDecoder* d, const float* in, uint8_t* out, int slots) {        \
    synth12<n, u8, 4>(d, in, out, slots);                                                                 \
  }                                                                                                       \
  void mpa_synth3_##rate##_##pcm##_mono(MpaDecoder* d, const float* in, uint8_t* out, int ch) {           \
    synth3<n, u8, false>(d, in, out, ch);                                                                 \
  }                                                                                                       \
  void mpa_synth3_##rate##_##pcm##_stereo(MpaDecoder* d, const float* in, uint8_t* out, int ch) {         \
    synth3<n, u8, true>(d, in, out, ch);                                                                  \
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

void mpa_synth_reset(MpaDecoder* d) {
  std::memset(d->synth_ring, 0, sizeof d->synth_ring);
  d->synth_index[0] = d->synth_index[1] = 0;
}
