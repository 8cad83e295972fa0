// The largest picture any reader in the system accepts (BMP, TGA, JPEG,
// serialised, alpha-run and RLE8 images, font glyph pictures). A header that
// claims more is refused before anything is decoded or allocated, so a small
// broken file can never make a reader claim gigabytes.
//
// 16384 a side is more than any screen or texture the engine draws to;
// 2^26 pixels in all is 256 MB at four bytes a pixel, and keeps every byte
// and pixel offset of a picture within the signed 32-bit values the image
// classes address with (pitch × height < 2^31).
#pragma once

#include <cstdint>

constexpr uint32_t BL_PICTURE_MAX_SIDE = 16384;
constexpr uint64_t BL_PICTURE_MAX_PIXELS = uint64_t{1} << 26;

// The text every reader puts in its error, after its own prefix.
#define BL_PICTURE_LIMIT_TEXT "picture too large (the limit is 16384 pixels a side and 67108864 pixels in all)"

// True when a picture of width × height pixels is within the limit. Callers
// pass magnitudes (a top-down BMP's negative height as its absolute value);
// whether a zero side is acceptable is each reader's own rule.
constexpr bool bl_picture_size_ok(uint64_t width, uint64_t height) {
  return width <= BL_PICTURE_MAX_SIDE && height <= BL_PICTURE_MAX_SIDE &&
         width * height <= BL_PICTURE_MAX_PIXELS;
}

// The same for sides as headers hold them, signed: their magnitudes count.
constexpr bool bl_picture_sides_ok(int64_t width, int64_t height) {
  return bl_picture_size_ok(static_cast<uint64_t>(width < 0 ? -width : width),
                            static_cast<uint64_t>(height < 0 ? -height : height));
}

// Raises -5 with "Data error: " and the limit's text, as the base and engine
// readers do for any bad file; answers what the raise returned.
int32_t bl_raise_picture_too_large();

static_assert(BL_PICTURE_MAX_PIXELS * 4 <= uint64_t{INT32_MAX} + 1, "four-byte pixels fit 32-bit offsets");
static_assert(bl_picture_size_ok(8192, 8192) && !bl_picture_size_ok(16384, 16384) &&
              !bl_picture_size_ok(16385, 1));
