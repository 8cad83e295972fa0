/*
 * Row kernels in three forms and the entries the library calls. The portable forms run the same
 * pixel operations as the per-pixel path, so they are the model that every other form must match.
 * The SSE2 forms bind the shared vector templates to a 128-bit register type; each vector form
 * hands its last, shorter-than-a-step pixels to the portable form. On x86-64 the public entries go
 * through a table of function pointers that is filled on first use. Elsewhere they call the
 * portable forms directly.
 */
#include "img/pixel_rows.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "img/op_draw.h"
#include "img/pixel_rows_simd.h"

namespace vorel::g::rows {

namespace {

// Loads the destination pixel before applying PixelOp, because blending reads it and assign keeps
// its filler bits. An n of 0 or less writes nothing.
template <class D, class S, class PixelOp>
void pixel_loop(uint8_t* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i, dst += D::bytes, src += S::bytes) {
    D d = load<D>(dst);
    PixelOp()(d, load<S>(src));
    store(dst, d);
  }
}

// The widening arithmetic of the vector kernels against the tables.
constexpr bool widening_matches_tables() {
  // Every 5-bit and 6-bit value is tried. For example, v = 31 gives (16337 + 23) >> 6 = 16360 >> 6
  // = 255, and v = 1 gives 550 >> 6 = 8, which matches round(255 / 31) = 8.
  for (uint32_t v = 0; v < 32; ++v)
    if ((v * 527 + 23) >> 6 != rescale<5, 8>(v)) return false;
  for (uint32_t v = 0; v < 64; ++v)
    if ((v * 259 + 33) >> 6 != rescale<6, 8>(v)) return false;
  return true;
}
// If a table or a constant changes so that they no longer agree, the build fails instead of the
// vector forms quietly drifting from the portable ones.
static_assert(widening_matches_tables());

}  // namespace

void rgb565_to_rgbx8888_portable(uint8_t* dst, const uint8_t* src, int32_t n) {
  pixel_loop<Rgbx8888, Rgb565, AssignPixel<Rgbx8888, Rgb565>>(dst, src, n);
}
void rgb565_to_rgba8888_portable(uint8_t* dst, const uint8_t* src, int32_t n) {
  pixel_loop<Rgba8888, Rgb565, AssignPixel<Rgba8888, Rgb565>>(dst, src, n);
}
void blend_rgba8888_portable(uint8_t* dst, const uint8_t* src, int32_t n) {
  // One instance serves both destinations: they blend alike.
  pixel_loop<Rgba8888, Rgba8888, BlendPixel<Rgba8888, Rgba8888>>(dst, src, n);
}

namespace {

// Each output pixel uses two source pixels, so top and bottom move 8 bytes per step while dst
// moves 4. A sum of four bytes is at most 1020 and is computed in int, and the shift truncates.
// For example, 10 + 11 + 12 + 13 = 46, and 46 >> 2 = 11.
template <bool Keep>
void halve_8888_portable(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  for (int32_t i = 0; i < n; ++i, dst += 4, top += 8, bottom += 8) {
    for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>((top[k] + top[k + 4] + bottom[k] + bottom[k + 4]) >> 2);
    dst[3] = Keep ? static_cast<uint8_t>((top[3] + top[7] + bottom[3] + bottom[7]) >> 2) : 0;
  }
}

}  // namespace

void halve_rgbx8888_portable(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_portable<false>(dst, top, bottom, n);
}
void halve_rgba8888_portable(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_portable<true>(dst, top, bottom, n);
}

// The pattern is split low byte first. Whole 4-byte copies are done first, then the remainder
// takes p[i & 3]. Because i counts from dst, the byte phase carries on where the copies stopped:
// with 6 bytes, bytes 4 and 5 get p[0] and p[1].
void fill_portable(uint8_t* dst, uint32_t pattern, size_t bytes) {
  uint8_t p[4];
  for (uint32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(pattern >> (8 * i));
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) std::memcpy(dst + i, p, 4);
  for (; i < bytes; ++i) dst[i] = p[i & 3];
}

#if defined(__SSE2__)

namespace {

// Gives the shared templates of pixel_rows_simd.h the operation names they call. With 16 bytes per
// register, a step covers 8 Rgb565 or blended pixels and 4 halved pixels. pair_halves does nothing
// here, since a 128-bit register has no halves to put back in order.
struct Sse2 {
  using reg = __m128i;
  static constexpr int32_t kBytes = 16;
  static reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static reg set16(int16_t v) { return _mm_set1_epi16(v); }
  static reg set32(int32_t v) { return _mm_set1_epi32(v); }
  static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
  static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
  static reg mullo16(reg a, reg b) { return _mm_mullo_epi16(a, b); }
  static reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
  static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
  static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
  template <int K>
  static reg srli16(reg a) { return _mm_srli_epi16(a, K); }
  template <int K>
  static reg slli16(reg a) { return _mm_slli_epi16(a, K); }
  template <int K>
  static reg srli32(reg a) { return _mm_srli_epi32(a, K); }
  static reg packs32(reg a, reg b) { return _mm_packs_epi32(a, b); }
  static reg unpacklo16(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
  static reg unpackhi16(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }
  static reg unpacklo8_zero(reg a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
  static reg unpackhi8_zero(reg a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
  static reg unpacklo64(reg a, reg b) { return _mm_unpacklo_epi64(a, b); }
  static reg unpackhi64(reg a, reg b) { return _mm_unpackhi_epi64(a, b); }
  static reg packus16(reg a, reg b) { return _mm_packus_epi16(a, b); }
  static reg cmpeq16(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
  static bool all(reg mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
  static reg pair_halves(reg a) { return a; }
};

}  // namespace

// The portable form is passed as the tail handler. For example, n = 13 takes one 8-pixel step, and
// the portable loop does the last 5.
void rgb565_to_rgbx8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n) {
  rgb565_to_8888_rows<Sse2, true>(dst, src, n, rgb565_to_rgbx8888_portable);
}
void rgb565_to_rgba8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n) {
  rgb565_to_8888_rows<Sse2, false>(dst, src, n, rgb565_to_rgba8888_portable);
}
void blend_rgba8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n) {
  blend_8888_rows<Sse2>(dst, src, n, blend_rgba8888_portable);
}
void halve_rgbx8888_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_rows<Sse2, false>(dst, top, bottom, n, halve_rgbx8888_portable);
}
void halve_rgba8888_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_rows<Sse2, true>(dst, top, bottom, n, halve_rgba8888_portable);
}
void fill_sse2(uint8_t* dst, uint32_t pattern, size_t bytes) {
  fill_bytes<Sse2>(dst, pattern, bytes, fill_portable);
}

#endif

#if defined(__x86_64__)

namespace {

// Holds one pointer for each public entry, so that one choice covers all of them.
struct Best {
  RowFn rgb565_to_rgbx8888, rgb565_to_rgba8888, blend_rgba8888;
  HalveFn halve_rgbx8888, halve_rgba8888;
  FillFn fill;
};

// Chosen once: the AVX2 kernels when the processor and the system run them.
const Best& best() {
  // The function-local static is initialised once, even under concurrent first calls, and the
  // choice then holds for the rest of the process.
  static const Best b = [] {
    if (have_avx2())
      return Best{rgb565_to_rgbx8888_avx2, rgb565_to_rgba8888_avx2, blend_rgba8888_avx2, halve_rgbx8888_avx2,
                  halve_rgba8888_avx2, fill_avx2};
    return Best{rgb565_to_rgbx8888_sse2, rgb565_to_rgba8888_sse2, blend_rgba8888_sse2, halve_rgbx8888_sse2,
                halve_rgba8888_sse2, fill_sse2};
  }();
  return b;
}

}  // namespace

bool have_avx2() {
  __builtin_cpu_init();  // also when asked during static initialisation
  return __builtin_cpu_supports("avx2");
}

// Each entry calls through best(). The first call, from any entry, makes the choice.
void rgb565_to_rgbx8888(uint8_t* dst, const uint8_t* src, int32_t n) { best().rgb565_to_rgbx8888(dst, src, n); }
void rgb565_to_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n) { best().rgb565_to_rgba8888(dst, src, n); }
void blend_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n) { best().blend_rgba8888(dst, src, n); }
void halve_rgbx8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  best().halve_rgbx8888(dst, top, bottom, n);
}
void halve_rgba8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  best().halve_rgba8888(dst, top, bottom, n);
}
void fill(uint8_t* dst, uint32_t pattern, size_t bytes) { best().fill(dst, pattern, bytes); }

#else

// There are no AVX2 forms on this target, so callers and tests that ask skip them.
bool have_avx2() { return false; }

// The public entries call the portable loops directly, with no table in between.
void rgb565_to_rgbx8888(uint8_t* dst, const uint8_t* src, int32_t n) { rgb565_to_rgbx8888_portable(dst, src, n); }
void rgb565_to_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n) { rgb565_to_rgba8888_portable(dst, src, n); }
void blend_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n) { blend_rgba8888_portable(dst, src, n); }
void halve_rgbx8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_rgbx8888_portable(dst, top, bottom, n);
}
void halve_rgba8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_rgba8888_portable(dst, top, bottom, n);
}
void fill(uint8_t* dst, uint32_t pattern, size_t bytes) { fill_portable(dst, pattern, bytes); }

#endif

}  // namespace vorel::g::rows
