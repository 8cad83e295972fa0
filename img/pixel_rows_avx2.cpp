// The AVX2 forms of the row kernels. This file alone is built for AVX2
// (see CMakeLists.txt) and includes nothing that other files share
// inline; pixel_rows.cpp calls it only on processors that have AVX2.
#if defined(__AVX2__)

#include <immintrin.h>

#include "img/pixel_rows.h"
#include "img/pixel_rows_simd.h"

namespace vorel::g::rows {

namespace {

// Uses the same operation names as Sse2, but over 256-bit registers, so the templates of
// pixel_rows_simd.h compile unchanged. With kBytes = 32, a step covers 16 Rgb565 or blended pixels
// and 8 halved destination pixels.
struct Avx2 {
  using reg = __m256i;
  static constexpr int32_t kBytes = 32;
  static reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(uint8_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static reg set16(int16_t v) { return _mm256_set1_epi16(v); }
  static reg set32(int32_t v) { return _mm256_set1_epi32(v); }
  static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
  static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
  static reg mullo16(reg a, reg b) { return _mm256_mullo_epi16(a, b); }
  static reg mulhi_u16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
  static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
  static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
  template <int K>
  static reg srli16(reg a) { return _mm256_srli_epi16(a, K); }
  template <int K>
  static reg slli16(reg a) { return _mm256_slli_epi16(a, K); }
  template <int K>
  static reg srli32(reg a) { return _mm256_srli_epi32(a, K); }
  // Packs and interleaves work within each 128-bit half.
  static reg packs32(reg a, reg b) { return _mm256_packs_epi32(a, b); }
  static reg unpacklo16(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
  static reg unpackhi16(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
  static reg unpacklo8_zero(reg a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
  static reg unpackhi8_zero(reg a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
  static reg unpacklo64(reg a, reg b) { return _mm256_unpacklo_epi64(a, b); }
  static reg unpackhi64(reg a, reg b) { return _mm256_unpackhi_epi64(a, b); }
  static reg packus16(reg a, reg b) { return _mm256_packus_epi16(a, b); }
  static reg cmpeq16(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
  // The byte mask has 32 bits. All of them set reads as -1 when taken as an int.
  static bool all(reg mask) { return _mm256_movemask_epi8(mask) == -1; }
  // Quarters 0 2 1 3: puts back in order what the halves' interleaves and
  // packs leave split between them.
  static reg pair_halves(reg a) { return _mm256_permute4x64_epi64(a, 0xD8); }
};

}  // namespace

// Each AVX2 form passes the matching SSE2 form as its tail handler, so a leftover that is too
// short for a 256-bit step can still use 128-bit steps before the portable loop. For example, n =
// 29 takes one 16-pixel AVX2 step, then one 8-pixel SSE2 step, and the portable loop does the last
// 5.
void rgb565_to_rgbx8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n) {
  rgb565_to_8888_rows<Avx2, true>(dst, src, n, rgb565_to_rgbx8888_sse2);
}
void rgb565_to_rgba8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n) {
  rgb565_to_8888_rows<Avx2, false>(dst, src, n, rgb565_to_rgba8888_sse2);
}
void blend_rgba8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n) {
  blend_8888_rows<Avx2>(dst, src, n, blend_rgba8888_sse2);
}
void halve_rgbx8888_avx2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_rows<Avx2, false>(dst, top, bottom, n, halve_rgbx8888_sse2);
}
void halve_rgba8888_avx2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n) {
  halve_8888_rows<Avx2, true>(dst, top, bottom, n, halve_rgba8888_sse2);
}
// Runs shorter than 32 bytes go to fill_sse2. That form uses 16-byte stores for runs of 16 bytes
// or more, and passes anything shorter to fill_portable.
void fill_avx2(uint8_t* dst, uint32_t pattern, size_t bytes) { fill_bytes<Avx2>(dst, pattern, bytes, fill_sse2); }

}  // namespace vorel::g::rows

#endif
