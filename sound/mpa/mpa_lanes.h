// Four single-precision lanes for the decoder's filter banks: SSE2 registers
// where the target has them, a plain array elsewhere. Every operation is the
// same IEEE operation lane by lane, so a routine written once over a lane
// type gives, in each lane, exactly the bits of its one-value (float) form.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpa_lanes {

struct F4Portable {
  float v[4];
  static F4Portable splat(float c) { return {{c, c, c, c}}; }
  static F4Portable load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  void store(float* p) const {
    for (int i = 0; i < 4; ++i) p[i] = v[i];
  }
  friend F4Portable operator+(F4Portable a, F4Portable b) {
    for (int i = 0; i < 4; ++i) a.v[i] += b.v[i];
    return a;
  }
  friend F4Portable operator-(F4Portable a, F4Portable b) {
    for (int i = 0; i < 4; ++i) a.v[i] -= b.v[i];
    return a;
  }
  friend F4Portable operator*(F4Portable a, F4Portable b) {
    for (int i = 0; i < 4; ++i) a.v[i] *= b.v[i];
    return a;
  }
  // Rows r[0..3] at the given stride: value k of row i goes to lane i of out[k].
  static void load_rows(const float* p, int stride, int n, F4Portable* out) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 4; ++i) out[k].v[i] = p[i * stride + k];
  }
  static void store_rows(float* p, int stride, int n, const F4Portable* in) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 4; ++i) p[i * stride + k] = in[k].v[i];
  }
};

#if defined(__SSE2__)
struct F4Sse {
  __m128 v;
  static F4Sse splat(float c) { return {_mm_set1_ps(c)}; }
  static F4Sse load(const float* p) { return {_mm_loadu_ps(p)}; }
  void store(float* p) const { _mm_storeu_ps(p, v); }
  friend F4Sse operator+(F4Sse a, F4Sse b) { return {_mm_add_ps(a.v, b.v)}; }
  friend F4Sse operator-(F4Sse a, F4Sse b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend F4Sse operator*(F4Sse a, F4Sse b) { return {_mm_mul_ps(a.v, b.v)}; }
  // n a multiple of 2, at least 4: whole 4 x 4 blocks, the last one moved back to end at n.
  static void load_rows(const float* p, int stride, int n, F4Sse* out) {
    for (int k0 = 0; k0 < n; k0 += 4) {
      const int k = k0 + 4 <= n ? k0 : n - 4;
      __m128 r0 = _mm_loadu_ps(p + k), r1 = _mm_loadu_ps(p + stride + k);
      __m128 r2 = _mm_loadu_ps(p + 2 * stride + k), r3 = _mm_loadu_ps(p + 3 * stride + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      out[k].v = r0, out[k + 1].v = r1, out[k + 2].v = r2, out[k + 3].v = r3;
    }
  }
  static void store_rows(float* p, int stride, int n, const F4Sse* in) {
    for (int k0 = 0; k0 < n; k0 += 4) {
      const int k = k0 + 4 <= n ? k0 : n - 4;
      __m128 r0 = in[k].v, r1 = in[k + 1].v, r2 = in[k + 2].v, r3 = in[k + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(p + k, r0);
      _mm_storeu_ps(p + stride + k, r1);
      _mm_storeu_ps(p + 2 * stride + k, r2);
      _mm_storeu_ps(p + 3 * stride + k, r3);
    }
  }
};
using F4 = F4Sse;
#else
using F4 = F4Portable;
#endif

// Two double-precision lanes (the synthesis window's sums).
struct D2Portable {
  double v[2];
  static D2Portable zero() { return {{0.0, 0.0}}; }
  static D2Portable load(const double* p) { return {{p[0], p[1]}}; }
  static D2Portable load_aligned(const double* p) { return {{p[0], p[1]}}; }
  friend D2Portable operator+(D2Portable a, D2Portable b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  friend D2Portable operator-(D2Portable a, D2Portable b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  friend D2Portable operator*(D2Portable a, D2Portable b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
  // PCM value of each lane: truncated toward zero, clipped to 16 bits, NaN as 0.
  void pcm(int32_t* out) const {
    for (int i = 0; i < 2; ++i) {
      const double y = v[i];
      out[i] = y >= 32767.0 ? 32767 : y <= -32768.0 ? -32768 : y == y ? static_cast<int32_t>(y) : 0;
    }
  }
};

#if defined(__SSE2__)
struct D2Sse {
  __m128d v;
  static D2Sse zero() { return {_mm_setzero_pd()}; }
  static D2Sse load(const double* p) { return {_mm_loadu_pd(p)}; }
  // p on a 16-byte boundary.
  static D2Sse load_aligned(const double* p) { return {_mm_load_pd(p)}; }
  friend D2Sse operator+(D2Sse a, D2Sse b) { return {_mm_add_pd(a.v, b.v)}; }
  friend D2Sse operator-(D2Sse a, D2Sse b) { return {_mm_sub_pd(a.v, b.v)}; }
  friend D2Sse operator*(D2Sse a, D2Sse b) { return {_mm_mul_pd(a.v, b.v)}; }
  void pcm(int32_t* out) const {
    const __m128d ordered = _mm_and_pd(v, _mm_cmpord_pd(v, v));
    const __m128d clipped = _mm_min_pd(_mm_max_pd(ordered, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvttpd_epi32(clipped));
  }
};
using D2 = D2Sse;
#else
using D2 = D2Portable;
#endif

// One lane: the portable form every lane type must match.
struct F1 {
  float v;
  static F1 splat(float c) { return {c}; }
  static F1 load(const float* p) { return {*p}; }
  void store(float* p) const { *p = v; }
  friend F1 operator+(F1 a, F1 b) { return {a.v + b.v}; }
  friend F1 operator-(F1 a, F1 b) { return {a.v - b.v}; }
  friend F1 operator*(F1 a, F1 b) { return {a.v * b.v}; }
  static void load_rows(const float* p, int, int n, F1* out) {
    for (int k = 0; k < n; ++k) out[k].v = p[k];
  }
  static void store_rows(float* p, int, int n, const F1* in) {
    for (int k = 0; k < n; ++k) p[k] = in[k].v;
  }
};

template <class V>
constexpr int lane_count() {
  return sizeof(V) / sizeof(float);
}

}  // namespace mpa_lanes
