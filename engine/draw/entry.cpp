// The drawing entry over raw image views: route by palettes, select one
// kernel, clip against every image that kernel reads, and run it once.
#include <algorithm>

#include "engine/draw/draw.h"
#include "engine/draw/span.h"

namespace draw {

namespace {

uint8_t* at(const ImageView& v, int64_t x, int64_t y) { return v.pixels + (y * v.pitch + x) * pelBytes(v.fmt); }

}  // namespace

rectCTy ClipDraw(const Choice& c, const ImageView& src, const ImageView& dst, const ImageView* mask,
                 const ImageView* srcDepth, const ImageView* dstDepth, int32_t x, int32_t y, const rectCTy& rect,
                 const DrawArgs& args) {
  Span sx = spanOf(rect.x, rect.w);
  Span sy = spanOf(rect.y, rect.h);
  // The destination receives the rectangle moved by (x, y).
  sx.clip(-int64_t(x), int64_t(dst.width) - x);
  sy.clip(-int64_t(y), int64_t(dst.height) - y);
  if (c.stretched) {
    int32_t stepX = 0, stepY = 0;
    if (!stretchStep(args.scaleX, stepX) || !stretchStep(args.scaleY, stepY)) return {rect.x, rect.y, 0, 0};
    sx.clip(0, stretchLimit(src.width, stepX));
    sy.clip(0, stretchLimit(src.height, stepY));
  } else {
    sx.clip(0, src.width);
    sy.clip(0, src.height);
    const ImageView* aligned[3] = {c.mask ? mask : nullptr, c.depth ? srcDepth : nullptr,
                                   c.depth ? dstDepth : nullptr};
    for (const ImageView* v : aligned)
      if (v) {
        sx.clip(0, v->width);
        sy.clip(0, v->height);
      }
  }
  if (sx.hi <= sx.lo || sy.hi <= sy.lo) return {rect.x, rect.y, 0, 0};
  return {int32_t(sx.lo), int32_t(sy.lo), int32_t(sx.hi - sx.lo), int32_t(sy.hi - sy.lo)};
}

DrawStatus DrawImage(const ImageView& src, const ImageView& dst, const ImageView* mask, const ImageView* srcDepth,
                     const ImageView* dstDepth, int32_t x, int32_t y, const rectCTy* srcRect, const DrawArgs& args) {
  const rectCTy rect = srcRect ? *srcRect : rectCTy{0, 0, src.width, src.height};
  if (!src.pal && dst.pal) return DrawStatus::NotImplemented;
  const bool paletted = src.pal && !dst.pal;
  // The table is built first, whatever the mode, as a palette image always does.
  if (paletted && !BuildPalTable(*src.pal, dst.fmt)) return DrawStatus::Nothing;

  // One selection per draw: the kernel, and what of the draw it reads. The
  // kernels read a mask as one byte a pixel and depth values as four: an
  // image of another format is not read at all, as if it were not given, so
  // the draw goes untested and opMask draws nothing.
  const bool hasMask = mask && mask->pixels && mask->fmt == pel_FMT_P8;
  const bool hasZs = srcDepth && srcDepth->pixels && srcDepth->fmt == pel_FMT_D32;
  const bool hasZd = dstDepth && dstDepth->pixels && dstDepth->fmt == pel_FMT_D32;
  const Choice c = paletted ? ChoosePaletted(dst.fmt, args, hasMask, hasZs, hasZd, src.keyOn != 0)
                            : ChooseDirect(src.fmt, dst.fmt, args, hasMask, hasZs, hasZd, src.keyOn != 0);
  if (!c.kernel || !src.pixels || !dst.pixels) return DrawStatus::Nothing;
  const rectCTy r = ClipDraw(c, src, dst, mask, srcDepth, dstDepth, x, y, rect, args);
  if (r.w <= 0 || r.h <= 0) return DrawStatus::Nothing;

  // The kernel's frame: every image at the first pixel it draws (the
  // source's origin for stretched draws), which the clipping keeps inside.
  BlitFrame f;
  f.src = {c.stretched ? src.pixels : at(src, r.x, r.y), src.pitch};
  f.dst = {at(dst, int64_t(r.x) + x, int64_t(r.y) + y), dst.pitch};
  if (c.mask) f.mask = {at(*mask, r.x, r.y), mask->pitch};
  if (c.depth) {
    f.srcDepth = {at(*srcDepth, r.x, r.y), srcDepth->pitch};
    f.dstDepth = {at(*dstDepth, r.x, r.y), dstDepth->pitch};
  }
  if (paletted) f.palTable = src.pal->table;
  f.rect = r;
  f.scaleX = args.scaleX;
  f.scaleY = args.scaleY;
  // The kernels' arithmetic holds for 0..256 only.
  f.alpha = args.alpha < 0 ? 0 : (args.alpha > 256 ? 256 : args.alpha);
  // The key in the form the kernel compares: the source's pixel form, or the
  // destination's for the table entries of a palette source.
  if (c.key) f.key = paletted ? PalettedKey(dst.fmt, src.keyColor) : DirectKey(src.fmt, src.keyColor);
  c.kernel->fn(f);
  return DrawStatus::Drawn;
}

}  // namespace draw
