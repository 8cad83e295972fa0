// The alpha-run storage: the pixels of a whole image, row after row, cut into
// runs of transparent, translucent and opaque pixels. Only translucent pixels
// keep an alpha byte and only visible pixels keep a colour, stored in the
// colour-data format of the display so that drawing converts nothing.
//
//   run entry  u16 (length << 2) | kind, length 1..16383; kind 0 transparent,
//              1 translucent, 2 opaque. A run may go on into the next row.
//   alpha      one byte per translucent pixel: alpha (plain storage) or
//              255 - alpha (premultiplied storage, the weight the
//              destination keeps).
//   colour     one entry per translucent or opaque pixel in the colour-data
//              format 1 (b, g, r), 2 (b, g, r, x), 4 (R5G6B5) or 5 (X1R5G5B5).
//              Premultiplied storage keeps translucent channels as
//              (c * alpha) >> 8; opaque colours are never premultiplied.
//
// Everything here works on plain buffers; imgAlpha owns the arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/image/pel.h"

namespace draw {

inline constexpr uint32_t kAlphaRunMax = 16383;

enum AlphaKind : uint32_t { kRunClear = 0, kRunTranslucent = 1, kRunOpaque = 2 };

inline uint32_t runLength(uint16_t e) { return uint32_t(e) >> 2; }
inline uint32_t runKind(uint16_t e) { return uint32_t(e) & 3; }

// Bytes of one colour entry; 0 for a format that cannot hold colours.
constexpr uint32_t alphaColorBytes(uint32_t fmt) {
  return fmt == pel_FMT_R8G8B8 ? 3 : fmt == pel_FMT_X8R8G8B8 ? 4 : (fmt == pel_FMT_R5G6B5 || fmt == pel_FMT_X1R5G5B5) ? 2 : 0;
}

// A place in the storage: the run entry, how many of its pixels lie behind,
// and the alpha byte and colour entry of the pixel there.
struct AlphaCursor {
  uint32_t run = 0;
  uint32_t offset = 0;
  uint32_t alpha = 0;
  uint32_t color = 0;  // in entries
};

// The storage as drawing and decoding read it. A view is valid when the run
// lengths add up to width * height, every kind is 0 to 2, the counts match
// the runs and the colour format is 1, 2, 4 or 5 (AlphaValidate); imgAlpha
// keeps its storage valid, and nothing here is called on anything else.
struct AlphaRunView {
  int32_t width = 0;
  int32_t height = 0;
  const uint16_t* runs = nullptr;
  uint32_t runCount = 0;
  const uint8_t* alphas = nullptr;
  uint32_t alphaCount = 0;
  const uint8_t* colors = nullptr;
  uint32_t colorCount = 0;
  uint32_t colorFormat = pel_FMT_R8G8B8;
  uint32_t premultiplied = 0;
  rectCTy bound{};                          // the box of the visible pixels
  // Cursors at every 32nd column of every row (alphaMarkCount of them, row
  // by row), so that a rectangle anywhere in the image is reached in a few
  // run steps; or null, and every seek walks from the first run.
  const AlphaCursor* rowStarts = nullptr;
};

// True when the view is valid (see above).
bool AlphaValidate(const AlphaRunView& v);

// Moves the cursor n pixels on (n >= 0). Landing on the end of a run puts it
// at the start of the next one.
inline void alphaAdvance(const uint16_t* runs, AlphaCursor& c, uint32_t n) {
  while (n > 0) {
    const uint16_t e = runs[c.run];
    const uint32_t len = runLength(e);
    uint32_t used;
    if (c.offset + n < len) {
      used = n;
      c.offset += n;
      n = 0;
    } else {
      used = len - c.offset;
      c.offset = 0;
      ++c.run;
      n -= used;
    }
    const uint32_t k = runKind(e);
    if (k == kRunTranslucent) c.alpha += used;
    if (k == kRunTranslucent || k == kRunOpaque) c.color += used;
  }
}

inline constexpr uint32_t kAlphaMarkShift = 5;  // marks every 32 columns
inline uint32_t alphaMarksPerRow(int32_t width) {
  return width > 0 ? (uint32_t(width) + (1u << kAlphaMarkShift) - 1) >> kAlphaMarkShift : 0;
}
inline size_t alphaMarkCount(int32_t width, int32_t height) {
  return height > 0 ? size_t(alphaMarksPerRow(width)) * size_t(height) : 0;
}

// The cursor at pixel (x, y): from the nearest mark on its left when the view
// has them, else from the first run.
inline AlphaCursor alphaSeek(const AlphaRunView& v, int32_t x, int32_t y) {
  AlphaCursor c;
  if (v.rowStarts) {
    c = v.rowStarts[size_t(y) * alphaMarksPerRow(v.width) + (uint32_t(x) >> kAlphaMarkShift)];
    alphaAdvance(v.runs, c, uint32_t(x) & ((1u << kAlphaMarkShift) - 1));
  } else {
    alphaAdvance(v.runs, c, uint32_t(y) * uint32_t(v.width) + uint32_t(x));
  }
  return c;
}

// The marks of a valid view (alphaMarkCount(width, height) cursors).
void AlphaRowStarts(const AlphaRunView& v, AlphaCursor* out);

// The smallest rectangle holding every visible pixel; {0, 0, 1, 1} when no
// pixel is visible, {0, 0, 0, 0} for an image without pixels.
rectCTy AlphaBound(const AlphaRunView& v);

// What the encoder needs besides the pixels.
struct AlphaEncodeParams {
  uint32_t colorFormat = pel_FMT_R8G8B8;
  uint32_t premultiplied = 0;
  uint32_t unblend = 0;  // recover translucent colours blended over the first transparent pixel's colour
  uint32_t keyOn = 0;    // pixels whose b, g, r equal the key are transparent
  clrCTy keyColor{};
};

// The encoder's output lists, kept by their owner so that their capacity
// serves the next encoding.
struct AlphaLists {
  std::vector<uint16_t> runs;
  std::vector<uint8_t> alphas;
  std::vector<uint8_t> colors;
  void clear() {
    runs.clear();
    alphas.clear();
    colors.clear();
  }
};

// Cuts count 32-bit pixels (bytes b, g, r, a) into runs, replacing what the
// lists held. False for a colour format that cannot hold colours.
bool AlphaEncode(const uint8_t* pixels, size_t count, const AlphaEncodeParams& p, AlphaLists& out);

// Decodes a valid view into width * height 32-bit pixels: transparent pixels
// take the key's b, g, r and alpha 0, translucent ones their colour and
// alpha, opaque ones their colour and 255. A premultiplied pixel whose
// stored weight is 255 (alpha 0, never encoded) decodes as transparent.
void AlphaDecode(const AlphaRunView& v, const clrCTy& key, uint8_t* out);

// Converts count colour entries from one colour format into another (1, 2,
// 4 or 5). The fourth byte of format 2 and bit 15 of format 5 are written
// as 0 when the source has none. False for other formats.
bool AlphaConvertColors(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t count);

}  // namespace draw
