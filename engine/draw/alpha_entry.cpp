// The alpha-run kernel table, its selector and the drawing entry over raw
// views: choose, clip against both images, call one kernel.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/draw/alpha_draw.h"
#include "engine/draw/span.h"

namespace draw {

// Twelve groups of 64 kernels, one group per destination format, each ordered by premultiplied,
// stretched, operation and data as AlphaKernelIndex computes; the portable groups follow the same
// order.
extern const std::array<AlphaKernel, 64> kAlphaKernelsR8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaKernelsX8R8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaKernelsA8R8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaKernelsR5G6B5;
extern const std::array<AlphaKernel, 64> kAlphaKernelsX1R5G5B5;
extern const std::array<AlphaKernel, 64> kAlphaKernelsA1R5G5B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsR8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsX8R8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsA8R8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsR5G6B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsX1R5G5B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsA1R5G5B5;

namespace {

const char* const kDstTokens[6] = {"R8G8B8", "X8R8G8B8", "A8R8G8B8", "R5G6B5", "X1R5G5B5", "A1R5G5B5"};
const char* const kDataTokens[4] = {"X8R8G8B8", "R8G8B8", "R5G6B5", "X1R5G5B5"};
const char* const kOpWords[4] = {"Copy", "Blend", "Add", "BlendAlpha"};

// Gives the slot 0..3 in the order of kDataTokens; -1 for any other format makes AlphaKernelIndex
// reject the combination.
int dataSlot(uint32_t fmt) {
  switch (fmt) {
    case pel_FMT_X8R8G8B8: return 0;
    case pel_FMT_R8G8B8: return 1;
    case pel_FMT_R5G6B5: return 2;
    case pel_FMT_X1R5G5B5: return 3;
    default: return -1;
  }
}

// Built once. It holds the name strings itself so that each entry's name pointer stays valid for
// the table's lifetime.
struct Table {
  std::array<std::string, kAlphaKernelCount> names;
  std::array<AlphaKernelEntry, kAlphaKernelCount> entries;

  Table() {
    const std::array<AlphaKernel, 64>* groups[6] = {&kAlphaKernelsR8G8B8, &kAlphaKernelsX8R8G8B8,
                                                     &kAlphaKernelsA8R8G8B8, &kAlphaKernelsR5G6B5,
                                                     &kAlphaKernelsX1R5G5B5, &kAlphaKernelsA1R5G5B5};
    const std::array<AlphaKernel, 64>* portable[6] = {
        &kAlphaPortableKernelsR8G8B8, &kAlphaPortableKernelsX8R8G8B8, &kAlphaPortableKernelsA8R8G8B8,
        &kAlphaPortableKernelsR5G6B5, &kAlphaPortableKernelsX1R5G5B5, &kAlphaPortableKernelsA1R5G5B5};
    for (int i = 0; i < kAlphaKernelCount; ++i) {
      // Decodes the index the way AlphaKernelIndex builds it. For example, i = 200 gives dst 3
      // (R5G6B5), pm 0, st 0, op 2 (Add) and data 0, so the name is
      // "imgAlphaDrawAdd_R5G6B5_X8R8G8B8".
      const int dst = i / 64, pm = (i / 32) % 2, st = (i / 16) % 2, op = (i / 4) % 4, data = i % 4;
      AlphaKernel fn = (*groups[dst])[size_t(i % 64)];
      AlphaKernel plain = (*portable[dst])[size_t(i % 64)];
      std::string name = std::string("imgAlphaDraw") + (st ? "Stretch" : "") + kOpWords[op] + (pm ? "Pm" : "") + "_" +
                         kDstTokens[dst] + "_" + kDataTokens[data];
      // The plain copy of a 16-bit colour onto its own layout is one straight
      // copy, R5G6B5 onto R5G6B5 and X1R5G5B5 onto X1R5G5B5 alike.
      if (!pm && op == int(AlphaOp::Copy) && dst == 4 && data == 3) {
        // shared % 64 is the slot of the R5G6B5 copy within its own group, so this entry reuses
        // those kernels and that name.
        const int shared = AlphaKernelIndex(pel_FMT_R5G6B5, false, st != 0, AlphaOp::Copy, pel_FMT_R5G6B5);
        fn = (*groups[3])[size_t(shared % 64)];
        plain = (*portable[3])[size_t(shared % 64)];
        name = st ? "imgAlphaDrawStretchCopy_R5G6B5_R5G6B5" : "imgAlphaDrawCopy_R5G6B5_R5G6B5";
      }
      names[size_t(i)] = std::move(name);
      entries[size_t(i)] = {nullptr, fn, plain};
    }
    // The pointers are taken only after every string is stored, and names is never changed
    // afterwards.
    for (int i = 0; i < kAlphaKernelCount; ++i) entries[size_t(i)].name = names[size_t(i)].c_str();
  }
};

const Table& table() {
  // A function-local static is built on the first call, and the language makes that initialisation
  // thread-safe.
  static const Table t;
  return t;
}

// The first scaled coordinate sampling source coordinate v or later (step > 0).
int64_t scaledAt(int64_t v, uint32_t step) {
  // This is a ceiling division in 16.16. With v = 3 and step = 32768 (scale 2), the result is
  // 229375 / 32768 = 6, and 6 * 32768 >> 16 = 3.
  return ((v << 16) + int64_t(step) - 1) / int64_t(step);
}

// Saturates the value to the int32 range instead of wrapping.
int32_t toI32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// For example, R5G6B5 (group 3), premultiplied, unscaled, Blend, with R8G8B8 data gives 3*64 + 32
// + 0 + 4 + 1 = 229.
int AlphaKernelIndex(uint32_t dstFmt, bool pm, bool stretched, AlphaOp op, uint32_t dataFmt) {
  const int data = dataSlot(dataFmt);
  if (dstFmt < pel_FMT_R8G8B8 || dstFmt > pel_FMT_A1R5G5B5 || data < 0 || uint32_t(op) > 3) return -1;
  return int(dstFmt - 1) * 64 + (pm ? 32 : 0) + (stretched ? 16 : 0) + int(op) * 4 + data;
}

// The index must be in 0..kAlphaKernelCount-1, such as a non-negative AlphaKernelIndex result; it
// is not checked.
const AlphaKernelEntry& AlphaKernelAt(int index) { return table().entries[size_t(index)]; }

// A linear search that returns the first match. The shared 16-bit copy names therefore find the
// R5G6B5 entry, which comes before X1R5G5B5.
const AlphaKernelEntry* FindAlphaKernel(const char* name) {
  for (const AlphaKernelEntry& e : table().entries)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

AlphaChoice ChooseAlpha(uint32_t dstFmt, uint32_t premultiplied, uint32_t colorFormat, const DrawArgs& args) {
  AlphaChoice c;
  c.stretched = args.scaled != 0 || args.mode == opStretch;
  AlphaOp op;
  switch (args.mode) {
    case opCopy: op = AlphaOp::Copy; break;
    case opAdd: op = AlphaOp::Add; break;
    // opStretch draws as Blend, and it is always stretched.
    case opStretch:
    case opBlend: op = AlphaOp::Blend; break;
    case opBlendAlpha: op = AlphaOp::BlendAlpha; break;
    // An unknown mode leaves the index as AlphaChoice sets it by default.
    default: return c;
  }
  c.index = AlphaKernelIndex(dstFmt, premultiplied != 0, c.stretched, op, colorFormat);
  return c;
}

bool alphaStretchStep(float scale, uint32_t& step) {
  // Scale 0 shrinks the picture to its first pixel: 65536 / 0 is infinite,
  // and its truncation gives the step 0 that every kernel walks with.
  if (scale == 0.0f) {
    step = 0;
    return true;
  }
  // Negative, NaN and infinite scales are rejected.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return false;
  // The step is one destination pixel in 16.16 source units, so scale 2 gives 32768 and scale 0.5
  // gives 131072.
  const double v = 65536.0 / double(scale);
  // The step must stay below 2^31, which rejects any scale of 1/32768 or less.
  if (!(v < 2147483648.0)) return false;
  step = uint32_t(v);
  return true;
}

rectCTy AlphaDefaultRect(const AlphaRunView& src, bool stretched, uint32_t stepX, uint32_t stepY) {
  const rectCTy b = src.bound;
  // Without stretching, or with an empty bound, the bound is already in the coordinates the
  // kernels use.
  if (!stretched || b.w <= 0 || b.h <= 0) return b;
  // Scaled by 0 the picture has no pixels, nor has its bound.
  if (stepX == 0 || stepY == 0) return {0, 0, 0, 0};
  // The scaled pixels whose samples fall inside the bound.
  const int64_t x0 = scaledAt(b.x, stepX), x1 = scaledAt(int64_t(b.x) + b.w, stepX);
  const int64_t y0 = scaledAt(b.y, stepY), y1 = scaledAt(int64_t(b.y) + b.h, stepY);
  // With bound x = 3, w = 2 and step 32768, x0 is 6 and x1 is 10, so the scaled width is 4.
  return {toI32(x0), toI32(y0), toI32(std::max<int64_t>(0, x1 - x0)), toI32(std::max<int64_t>(0, y1 - y0))};
}

DrawStatus DrawAlphaImage(const AlphaRunView& src, const ImageView& dst, int32_t x, int32_t y,
                          const rectCTy* srcRect, const DrawArgs& args) {
  // Paletted destinations are not drawn.
  if (dst.pal) return DrawStatus::NotImplemented;
  DrawArgs a = args;
  // Alpha is kept in the 0..256 range that the kernels use as a weight.
  a.alpha = std::clamp(args.alpha, 0, 256);
  const AlphaChoice c = ChooseAlpha(dst.fmt, src.premultiplied, src.colorFormat, a);
  if (c.index < 0 || !dst.pixels || src.width <= 0 || src.height <= 0 || !src.spans) return DrawStatus::Nothing;
  // 65536 is a step of one source pixel per destination pixel.
  uint32_t stepX = 65536, stepY = 65536;
  if (c.stretched && (!alphaStretchStep(a.scaleX, stepX) || !alphaStretchStep(a.scaleY, stepY)))
    return DrawStatus::Nothing;
  // A rectangle given by the caller is used as is; in stretched mode it is in scaled coordinates.
  const rectCTy rect = srcRect ? *srcRect : AlphaDefaultRect(src, c.stretched, stepX, stepY);

  Span sx = spanOf(rect.x, rect.w);
  Span sy = spanOf(rect.y, rect.h);
  // The destination receives the rectangle moved by (x, y).
  sx.clip(-int64_t(x), int64_t(dst.width) - x);
  sy.clip(-int64_t(y), int64_t(dst.height) - y);
  if (c.stretched) {
    // A stretched rectangle is in scaled coordinates, so its limit comes from stretchLimit rather
    // than from the source size itself.
    sx.clip(0, stretchLimit(src.width, stepX));
    sy.clip(0, stretchLimit(src.height, stepY));
  } else {
    sx.clip(0, src.width);
    sy.clip(0, src.height);
  }
  // Nothing is drawn when the clipping leaves no pixels.
  if (sx.hi <= sx.lo || sy.hi <= sy.lo) return DrawStatus::Nothing;

  AlphaFrame f;
  f.src = &src;
  f.rect = {int32_t(sx.lo), int32_t(sy.lo), int32_t(sx.hi - sx.lo), int32_t(sy.hi - sy.lo)};
  // The pitch is in pixels and the sum is computed in 64 bits. For example, rect (2,1), x = 10, y
  // = 5, pitch 640 and 4-byte pixels give (6*640 + 12) * 4 = 15408.
  f.dst = dst.pixels + ((int64_t(f.rect.y) + y) * dst.pitch + (int64_t(f.rect.x) + x)) * pelBytes(dst.fmt);
  f.dstPitch = dst.pitch;
  f.stepX = stepX;
  f.stepY = stepY;
  f.alpha = a.alpha;
  // fn comes from the SSE2 groups, while plain holds the portable kernel.
  AlphaKernelAt(c.index).fn(f);
  return DrawStatus::Drawn;
}

}  // namespace draw
