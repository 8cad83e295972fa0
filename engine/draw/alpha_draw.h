// Drawing an alpha-run image onto a direct-colour destination, over raw
// views: the kernel table (one entry per destination format, storage,
// branch, operation and colour-data format), the selector and the entry that
// clips and calls one kernel. imgAlpha::DrawEx locks its destination,
// describes both images with these views and forwards here.
#pragma once

#include <cstdint>

#include "engine/draw/alpha_run.h"
#include "engine/draw/draw.h"

namespace draw {

// What one kernel call sees. The destination pointer is where source pixel
// (rect.x, rect.y) lands (scaled pixel (rect.x, rect.y) for the stretched
// kernels); rect lies inside the image, or inside the scaled image with
// every product rect * step below 2^32, and the destination holds rect.w x
// rect.h pixels from there.
struct AlphaFrame {
  const AlphaRunView* src = nullptr;
  uint8_t* dst = nullptr;
  int32_t dstPitch = 0;  // in pixels
  rectCTy rect{};
  uint32_t stepX = 65536, stepY = 65536;  // 16.16 source steps of the stretched kernels
  int32_t alpha = 256;                    // constant alpha of opBlendAlpha, 0..256
};

using AlphaKernel = void (*)(const AlphaFrame&);

struct AlphaKernelEntry {
  const char* name = nullptr;  // imgAlphaDraw[Stretch]<Op>[Pm]_<Dst>_<Data>
  AlphaKernel fn = nullptr;
  // The same kernel in portable code only (fn itself where fn has no SSE2
  // code); it gives the same bits, and the tests hold both to the model.
  AlphaKernel portable = nullptr;
};

// The operations of the table, in its order.
enum class AlphaOp : uint32_t { Copy = 0, Blend = 1, Add = 2, BlendAlpha = 3 };

// Table index of a combination: destination format 1..6, premultiplied,
// stretched, operation, colour-data format (2, 1, 4, 5 in table order).
// -1 when a key is outside the table.
int AlphaKernelIndex(uint32_t dstFmt, bool pm, bool stretched, AlphaOp op, uint32_t dataFmt);
inline constexpr int kAlphaKernelCount = 6 * 2 * 2 * 4 * 4;
// The entry at an index of AlphaKernelIndex.
const AlphaKernelEntry& AlphaKernelAt(int index);
// The entry of a name, or null.
const AlphaKernelEntry* FindAlphaKernel(const char* name);

// The kernel of a draw: its table index (-1: nothing is drawn) and whether
// it is a stretched one. Modes opCopy, opAdd, opBlend, opBlendAlpha and
// opStretch (a stretched opBlend) draw.
struct AlphaChoice {
  int index = -1;
  bool stretched = false;
};
AlphaChoice ChooseAlpha(uint32_t dstFmt, uint32_t premultiplied, uint32_t colorFormat, const DrawArgs& args);

// The 16.16 step of a stretch factor: 65536 / scale in double precision,
// truncated; 0 for the scale 0, which samples pixel 0 only. False when the
// scale is negative, not finite or the step does not fit in 31 bits.
bool alphaStretchStep(float scale, uint32_t& step);

// Draws rect of src (null: the image's bound rectangle, in scaled pixels for
// a stretched draw) with the image's origin at (x, y) of dst, clipped to both
// images. dst is the whole destination, locked. The alpha is taken as 0..256.
DrawStatus DrawAlphaImage(const AlphaRunView& src, const ImageView& dst, int32_t x, int32_t y,
                          const rectCTy* srcRect, const DrawArgs& args);

// The rectangle DrawAlphaImage hands its kernel (before clipping) for a
// null source rectangle: the bound, scaled for stretched draws (empty when a
// step is 0).
rectCTy AlphaDefaultRect(const AlphaRunView& src, bool stretched, uint32_t stepX, uint32_t stepY);

}  // namespace draw
