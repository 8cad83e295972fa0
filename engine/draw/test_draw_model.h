// A slow reference model of the drawing arithmetic, written plainly and apart
// from the kernel templates: per-channel formulas, conversions, key tests and
// the two walks. Tests compare every operator and every table entry with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/pel.h"

namespace model {

struct Ch {
  int r = 0, g = 0, b = 0;
};

// 8-bit channels of a pixel of format fmt (1 to 6), widened by shifting.
Ch unpack(uint32_t fmt, const uint8_t* p);
// Writes channels into a pixel as the operators do: bytes 0-2 only, or fields
// narrowed by truncation with bit 15 of 5-5-5 formats kept.
void packOp(uint32_t fmt, uint8_t* p, Ch c);

// Formula of a combine mode (4 to 11) on one 8-bit channel pair.
int combine(uint32_t mode, int d, int s);

enum class Round { Split, Once, Delta };

// Whole-pixel operators on formats.
void opCombine(uint32_t mode, uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s);
void opAlpha(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s, int a, Round r);
void opPremul(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s, int a);
// Copy conversion of a direct-colour source. Byte 3 of a 4-byte destination:
// a 4-byte source's own, an A1R5G5B5 source's bit 15 as 255 or 0, else 255.
// Bit 15 of A1R5G5B5: a 4-byte source's byte 3 >> 7, an A1 source's own, else
// 1; of X1R5G5B5: an X1 source's own, else the destination's.
void copyConvert(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s);

// The stretch step for a scale: (int)((1.0 / scale) * 65536.0).
int32_t stretchStep(float scale);

// A kernel as its name describes it.
enum class Var { Stretch, StretchAlpha, StretchAdd, Copy, Alpha, Premul, Mask, Combine };
struct Member {
  Var var = Var::Copy;
  uint32_t mode = 0;  // combine mode (4..11) for Var::Combine
  bool key = false;
  bool z = false;
  std::string dstTok, srcTok;
};
// Parses "imgDraw<Variant>[Key][Z]_<Dst>_<Src>"; returns false when malformed.
bool parseName(const std::string& name, Member& m);

// An image buffer: pixels at the origin, pitch in pixels, `guard` bytes
// before the first row (and the caller's choice after the last).
struct Img {
  uint32_t fmt = 0;
  int w = 0, h = 0, pitch = 0;
  size_t guard = 0;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return px.data() + guard + (size_t(y) * pitch + x) * pelBytes(fmt); }
  const uint8_t* at(int x, int y) const { return px.data() + guard + (size_t(y) * pitch + x) * pelBytes(fmt); }
};

// An image of w x h pixels with the given pitch and 16 guard bytes on both
// sides, every byte (guards and row gaps included) set to fill.
Img makeImg(uint32_t fmt, int w, int h, int pitch, uint8_t fill = 0xA5);

// Everything one kernel call sees, in whole-image coordinates: the unscaled
// walk starts at (sx0, sy0) in the source, mask and depth images and at
// (dx0, dy0) in the destination; the stretched walk samples the whole source.
struct Call {
  Member m;
  uint32_t srcFmt = 0, dstFmt = 0;  // actual formats (P8 = 9 for palette sources; P8 onto P8 copies indices)
  const Img* src = nullptr;
  Img* dst = nullptr;
  const Img* mask = nullptr;
  const Img* zs = nullptr;
  Img* zd = nullptr;
  const uint8_t* table = nullptr;  // palette table in the destination layout (256 entries)
  rectCTy rect{};
  int sx0 = 0, sy0 = 0, dx0 = 0, dy0 = 0;
  float scaleX = 1, scaleY = 1;
  int alpha = 256;
  uint32_t key = 0;  // key value in the compared layout (low bytes)
};
void run(const Call& c);

// Palette entry b, g, r, a converted to the table entry of a destination format.
void tableEntry(uint32_t dstFmt, const uint8_t* bgra, uint8_t* out);

}  // namespace model

// ---- RLE8 sources ----
namespace model {

// An RLE8 kernel as its name describes it:
// "imgRle8Draw[Mirror]<Op>[Key][Z]_<class token>", Op Copy, Alpha, Stretch
// or a combine mode.
struct Rle8Member {
  Var var = Var::Copy;  // Copy, Alpha, Combine or Stretch
  uint32_t mode = 0;    // combine mode (4..11) for Var::Combine
  bool mirror = false, key = false, z = false;
  std::string cls;
};
bool parseRle8Name(const std::string& name, Rle8Member& m);

// The pixels of a row of w pixels, read plainly control byte by control
// byte: an index each, or -1 for a transparent pixel.
std::vector<int> decodeRle8Row(const uint8_t* row, int w);

// Everything one RLE8 kernel call sees. lines holds the decoded rows of the
// bound rectangle (an empty line stands for a null row); the kernel's locked
// pointers are dst at (dx0, dy0) and both depth images at (zx0, zy0).
struct Rle8Call {
  Rle8Member m;
  uint32_t dstFmt = 0;
  std::vector<std::vector<int>> lines;
  Img* dst = nullptr;
  int dx0 = 0, dy0 = 0;
  const Img* zs = nullptr;
  Img* zd = nullptr;
  int zx0 = 0, zy0 = 0;
  const uint8_t* table = nullptr;  // 256 entries in the destination's layout
  rectCTy rect{};                  // the kernel rectangle
  float scaleX = 1, scaleY = 1;
  int alpha = 256;
  uint32_t key = 0;
};
void runRle8(const Rle8Call& c);

}  // namespace model
