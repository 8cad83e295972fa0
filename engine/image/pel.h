// Shared value types of the engine's images and drawing code: pixel formats,
// colours, rectangles and drawing modes.
#pragma once

#include <cstdint>

// Pixel formats of engine images. 1 to 9 are the same numbers as the image
// library's format ids, so a decoded image takes its id unchanged.
enum pel_FMT : uint32_t {
  pel_FMT_UNKNOWN = 0,
  pel_FMT_R8G8B8 = 1,    // bytes b, g, r
  pel_FMT_X8R8G8B8 = 2,  // bytes b, g, r, x
  pel_FMT_A8R8G8B8 = 3,  // bytes b, g, r, a
  pel_FMT_R5G6B5 = 4,    // red 15-11, green 10-5, blue 4-0
  pel_FMT_X1R5G5B5 = 5,  // bit 15 no colour, red 14-10, green 9-5, blue 4-0
  pel_FMT_A1R5G5B5 = 6,  // as 5 with bit 15 the alpha bit
  pel_FMT_X4R4G4B4 = 7,
  pel_FMT_A4R4G4B4 = 8,
  pel_FMT_P8 = 9,        // palette index
  pel_FMT_D32 = 10,      // signed depth, 16.16 fixed point
};

inline constexpr uint32_t pel_FMT_COUNT = 11;

// Bytes per pixel by format; format 0 counts 4. Every routine that sizes a
// buffer, steps a row or copies pixels takes its pixel size from here.
inline constexpr uint32_t pelFmtBytes[pel_FMT_COUNT] = {4, 3, 4, 4, 2, 2, 2, 2, 2, 1, 4};

// Bytes per pixel of any format number; unknown numbers count as format 0.
constexpr uint32_t pelBytes(uint32_t fmt) {
  return fmt < pel_FMT_COUNT ? pelFmtBytes[fmt] : pelFmtBytes[0];
}

// A colour as four bytes b, g, r, a. Read as one little-endian 32-bit value it
// is 0xAARRGGBB, the layout of an X8R8G8B8 or A8R8G8B8 pixel.
struct clrCTy {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
};
static_assert(sizeof(clrCTy) == 4);

// The colour as the 32-bit value of a format-2 pixel.
constexpr uint32_t clrValue(const clrCTy& c) {
  return uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16) | (uint32_t(c.a) << 24);
}

// A rectangle: top-left pixel and size, signed 32-bit each.
struct rectCTy {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
};

constexpr bool operator==(const rectCTy& a, const rectCTy& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// How a draw combines the source with the destination. d is a destination
// channel, s the source channel, a the alpha.
enum DrawMode : uint32_t {
  opCopy = 0,         // s replaces d; keyed pixels skipped
  opAlpha = 1,        // (d * (256 - a) >> 8) + (s * a >> 8), a = constant alpha
  // 2 has no name and draws nothing.
  opMask = 3,         // as opAlpha with a = the mask image's byte
  opMultiply = 4,     // d * s >> 8
  opMultiply2x = 5,   // min(255, d * s >> 7)
  opMultiply4x = 6,   // min(255, d * s >> 6)
  opAdd = 7,          // min(255, d + s)
  opAddSigned = 8,    // d + s - 128, clamped to 0..255
  opAddSigned2x = 9,  // (d + s) * 2 - 256, clamped to 0..255
  opSubtract = 10,    // max(0, d - s)
  opScreen = 11,      // min(255, d + ((256 - d) * s >> 8))
  opPremul = 12,      // min(255, (d * (256 - a) >> 8) + s), premultiplied source
  opStretch = 13,     // stretched copy even when not flagged as scaled
  opBlend = 14,       // per-pixel alpha of alpha-run images; plain images copy
  opBlendAlpha = 15,  // per-pixel alpha times constant; plain images as opAlpha
};
