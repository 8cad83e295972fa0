// Whole-row forms of the pixel operations that pictures meet most: 16-bit
// pixels widened to 32 bits, 32-bit pixels with alpha blended over 32-bit
// ones, and 32-bit pixels halved both ways. Each gives exactly what the pixel operation gives pixel by
// pixel; the SSE2 and AVX2 forms take several pixels a step. The portable
// forms are the pixel loops themselves, kept callable so that every form
// can be compared with one model.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorel::g::rows {

// n pixels of a row: dst and src point at their first pixels and do not
// overlap.
using RowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t n);

// Rgb565 onto Rgbx8888 (the spare top byte kept) and onto Rgba8888
// (alpha 255): each channel widened by its table.
void rgb565_to_rgbx8888_portable(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb565_to_rgba8888_portable(uint8_t* dst, const uint8_t* src, int32_t n);

// Rgba8888 blended by its alpha over Rgbx8888 or Rgba8888 (alike): alpha 0
// keeps the pixel, 255 replaces it whole, others mix each colour byte as
// ((d (256 - a)) >> 8) + ((s a) >> 8) and keep the top byte.
void blend_rgba8888_portable(uint8_t* dst, const uint8_t* src, int32_t n);

// Halving rows of 32-bit pixels: destination pixel i is the mean of pixels
// 2i and 2i + 1 of rows top and bottom, each byte's sum of four shifted
// right by 2. Rgbx8888: the top byte is 0; Rgba8888: it is averaged too.
using HalveFn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void halve_rgbx8888_portable(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void halve_rgba8888_portable(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);

// Fills: `bytes` bytes from dst take the four bytes of pattern, low byte
// first, over and over (a 16-bit pixel value v is the pattern v | v << 16).
// dst needs no alignment and bytes may be any count.
using FillFn = void (*)(uint8_t* dst, uint32_t pattern, size_t bytes);
void fill_portable(uint8_t* dst, uint32_t pattern, size_t bytes);

// The forms the library uses: on x86-64 the AVX2 ones where the processor
// has AVX2, else the SSE2 ones; elsewhere the portable ones.
void rgb565_to_rgbx8888(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb565_to_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n);
void blend_rgba8888(uint8_t* dst, const uint8_t* src, int32_t n);
void halve_rgbx8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void halve_rgba8888(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void fill(uint8_t* dst, uint32_t pattern, size_t bytes);

#if defined(__SSE2__)
void rgb565_to_rgbx8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb565_to_rgba8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n);
void blend_rgba8888_sse2(uint8_t* dst, const uint8_t* src, int32_t n);
void halve_rgbx8888_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void halve_rgba8888_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void fill_sse2(uint8_t* dst, uint32_t pattern, size_t bytes);
#endif

#if defined(__x86_64__)
// Only to be called when have_avx2().
void rgb565_to_rgbx8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n);
void rgb565_to_rgba8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n);
void blend_rgba8888_avx2(uint8_t* dst, const uint8_t* src, int32_t n);
void halve_rgbx8888_avx2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void halve_rgba8888_avx2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n);
void fill_avx2(uint8_t* dst, uint32_t pattern, size_t bytes);
#endif

// Whether the processor and the system run AVX2 code.
bool have_avx2();

}  // namespace vorel::g::rows
