// The drawing entries of imgRle8CTy: rectangles clipped to the rows and to
// every image drawn into, the destination locked at what remains, one kernel
// chosen and run.
//
// Geometry, one axis at a time: u counts destination pixels from the draw
// origin (x or y) and k counts kernel columns (bound-rectangle coordinates,
// scaled ones when stretching); a draw maps u to k = u - off, or k = off - u
// when mirrored. Clipping intersects the u span with the destination, with the
// depth images of a depth-tested draw, and with the k columns the rows hold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/error.h"
#include "engine/draw/rle8.h"
#include "engine/draw/span.h"
#include "engine/image/img_rle8.h"

namespace {

using draw::KernelEntry;
using draw::Span;
using draw::spanOf;

// One axis after clipping: destination offsets [u0, u1) and the kernel
// column of u0 (forward) or of u1 - 1 (mirrored): the kernel's first column.
struct Axis {
  int64_t u0 = 0, u1 = 0, k0 = 0;
};

Axis clipAxis(Span u, int64_t off, bool mirror, int64_t kLimit, int64_t dLo, int64_t dHi) {
  u.clip(dLo, dHi);
  if (mirror)
    u.clip(off - kLimit + 1, off + 1);
  else
    u.clip(off, off + kLimit);
  if (u.empty()) return {};
  return {u.lo, u.hi, mirror ? off - (u.hi - 1) : u.lo - off};
}

// What an entry locks and hands to its kernel.
struct Geo {
  rectCTy dst{};  // destination rectangle, destination coordinates
  rectCTy src{};  // the same pixels in image coordinates (depth images)
  rectCTy k{};    // kernel rectangle
  bool empty() const { return k.w <= 0 || k.h <= 0; }
};

Geo makeGeo(const Axis& ax, const Axis& ay, int32_t x, int32_t y) {
  Geo g;
  if (ax.u1 <= ax.u0 || ay.u1 <= ay.u0) return g;
  const int32_t w = int32_t(ax.u1 - ax.u0), h = int32_t(ay.u1 - ay.u0);
  g.src = {int32_t(ax.u0), int32_t(ay.u0), w, h};
  g.dst = {int32_t(x + ax.u0), int32_t(y + ay.u0), w, h};
  g.k = {int32_t(ax.k0), int32_t(ay.k0), w, h};
  return g;
}

// A double truncated toward zero, when it is a sensible coordinate.
bool truncI64(double v, int64_t& out) {
  if (!(std::fabs(v) < 4.0e15)) return false;
  out = int64_t(v);
  return true;
}

// Depth kernels read four-byte signed values: only the depth format holds them.
bool isDepthImage(const imgCTy* img) { return img && img->pelFmt.fmt == pel_FMT_D32; }

// Unscaled geometry. rect in image coordinates (mirrored ones when mirror);
// null: the bound rectangle. zs, zd: depth images the draw reads, or null.
Geo plainGeo(const imgRle8CTy& s, const imgCTy& dst, int32_t x, int32_t y, const rectCTy* rect, bool mirror,
             const imgCTy* zs, const imgCTy* zd) {
  const rectCTy b = s.bound;
  // Mirrored, source column c shows at u = W - c: one column right of the
  // exact mirror, where a mirrored sprite's bounds put the picture.
  const int64_t offX = mirror ? int64_t(s.width) - b.x : b.x;
  Span ux = rect ? spanOf(rect->x, rect->w) : (mirror ? Span{offX - b.w + 1, offX + 1} : spanOf(b.x, b.w));
  Span uy = rect ? spanOf(rect->y, rect->h) : spanOf(b.y, b.h);
  for (const imgCTy* z : {zs, zd})
    if (z) {
      ux.clip(0, z->width);
      uy.clip(0, z->height);
    }
  const Axis ax = clipAxis(ux, offX, mirror, b.w, -int64_t(x), int64_t(dst.width) - x);
  const Axis ay = clipAxis(uy, b.y, false, b.h, -int64_t(y), int64_t(dst.height) - y);
  return makeGeo(ax, ay, x, y);
}

// Stretched geometry: rect in the scaled image's coordinates (mirrored ones
// when mirror); null: the scaled bound rectangle.
//
// The scaled bound starts on the column that holds its scaled left edge,
// trunc(boundX * scaleX) (mirrored, its right column is trunc(W * scaleX) -
// trunc(boundX * scaleX)), and every rectangle is read against that one
// origin, so a picture drawn in pieces lines up with the picture drawn whole.
// Truncating each rectangle's own distance from the unrounded edge would put
// a rectangle that starts right of a fractional edge one column (or line)
// off.
Geo stretchGeo(const imgRle8CTy& s, const imgCTy& dst, int32_t x, int32_t y, const rectCTy* rect, bool mirror,
               float scaleX, float scaleY) {
  int32_t stepX = 0, stepY = 0;
  if (!draw::stretchStep(scaleX, stepX) || !draw::stretchStep(scaleY, stepY)) return {};
  const rectCTy b = s.bound;
  // Kernel coordinates stay 32-bit.
  const int64_t limW = std::min<int64_t>(draw::rle8StretchLimit(b.w, stepX), INT32_MAX);
  const int64_t limH = std::min<int64_t>(draw::rle8StretchLimit(b.h, stepY), INT32_MAX);
  int64_t bx = 0, by = 0, ws = 0;
  if (!truncI64(double(b.x) * scaleX, bx) || !truncI64(double(b.y) * scaleY, by) ||
      (mirror && !truncI64(double(s.width) * scaleX, ws)))
    return {};
  const int64_t offX = mirror ? ws - bx : bx, offY = by;
  Span ux{}, uy{};
  if (rect) {
    ux = spanOf(rect->x, rect->w);
    uy = spanOf(rect->y, rect->h);
  } else {
    ux = mirror ? Span{offX - limW + 1, offX + 1} : Span{offX, offX + limW};
    uy = {offY, offY + limH};
  }
  const Axis ax = clipAxis(ux, offX, mirror, limW, -int64_t(x), int64_t(dst.width) - x);
  const Axis ay = clipAxis(uy, offY, false, limH, -int64_t(y), int64_t(dst.height) - y);
  Geo g = makeGeo(ax, ay, x, y);
  if (ax.u1 - ax.u0 > INT32_MAX || ay.u1 - ay.u0 > INT32_MAX) return {};
  return g;
}

// True when the locked image can be written for w x h pixels from its pointer.
bool holds(const imgCTy* img, int32_t w, int32_t h) {
  return img && img->pixels && img->lockRect.x >= 0 && img->lockRect.y >= 0 &&
         int64_t(img->lockRect.x) + w <= img->width && int64_t(img->lockRect.y) + h <= img->height;
}

// The key that keyed kernels compare; the unkeyed ones ignore it.
uint32_t keyFor(const imgRle8CTy& s, uint32_t dstFmt) { return s.keyOn ? draw::rle8Key(dstFmt, s.keyColor) : 0; }

int32_t clampAlpha(int32_t a) { return a < 0 ? 0 : (a > 256 ? 256 : a); }

// The chooser of Draw, DrawAlpha and DrawMirrorH: a fixed unkeyed member.
const KernelEntry* fixedMember(uint32_t fmt, const void* member, bool);

// The common tail: the palette table in the destination's layout (built
// before the format is looked at, so an unknown format is reported by the
// palette), the kernel of the destination's class, and a last check that the
// kernel rectangle lies inside what the rows and the locked images hold.
void runKernel(const imgRle8CTy& s, imgCTy* dst, const KernelEntry* (*choose)(uint32_t, const void*, bool),
               const void* choice, const rectCTy& k, bool stretched, float scaleX, float scaleY, int32_t alpha,
               imgCTy* zs, imgCTy* zd) {
  palCTy* pal = s.pelFmt.pal;
  const uint32_t fmt = dst->pelFmt.fmt;
  if (!pal || !pal->BuildTbl(fmt) || !pal->table) return;
  const uint32_t key = keyFor(s, fmt);
  // A key that no entry the rows can hold equals tests nothing: the unkeyed
  // member draws the same pixels. Worth the look at the table only when the
  // draw is large beside it, and only for a chooser that may take a keyed
  // member.
  bool keyed = s.keyOn != 0 && choose != fixedMember;
  if (keyed && int64_t(k.w) * k.h >= 256) keyed = draw::rle8KeyCanMatch(pal->table, fmt, key, s.rowsKey);
  const KernelEntry* kernel = choose(fmt, choice, keyed);
  if (!kernel || !kernel->fn || k.w <= 0 || k.h <= 0) return;
  const rectCTy b = s.bound;
  if (k.x < 0 || k.y < 0 || !s.rows) return;
  if (stretched) {
    int32_t stepX = 0, stepY = 0;
    if (!draw::stretchStep(scaleX, stepX) || !draw::stretchStep(scaleY, stepY)) return;
    if (int64_t(k.x) + k.w > draw::rle8StretchLimit(b.w, stepX) || int64_t(k.y) + k.h > draw::rle8StretchLimit(b.h, stepY))
      return;
  } else if (int64_t(k.x) + k.w > b.w || int64_t(k.y) + k.h > b.h) {
    return;
  }
  if (!holds(dst, k.w, k.h)) return;
  draw::BlitFrame f;
  f.rows = s.rows;
  f.dst = {dst->pixels, dst->pitch};
  if (zs && zd) {
    if (!holds(zs, k.w, k.h) || !holds(zd, k.w, k.h)) return;
    f.srcDepth = {zs->pixels, zs->pitch};
    f.dstDepth = {zd->pixels, zd->pitch};
  }
  f.palTable = pal->table;
  f.rect = k;
  f.scaleX = scaleX;
  f.scaleY = scaleY;
  f.alpha = clampAlpha(alpha);
  f.key = key;
  kernel->fn(f);
}

// Choosers over a member fixed by the entry, or the DrawEx pair's selection;
// `keyed` is false when the key can match no pixel of the rows.
const KernelEntry* fixedMember(uint32_t fmt, const void* member, bool) {
  const int c = draw::rle8Class(fmt);
  return c < 0 ? nullptr : &draw::rle8Group(c)[size_t(*static_cast<const int*>(member))];
}
struct ExChoice {
  uint32_t mode;
  bool key, depth;
};
const KernelEntry* exMember(uint32_t fmt, const void* c, bool keyed) {
  const auto* e = static_cast<const ExChoice*>(c);
  return draw::chooseRle8(fmt, e->mode, e->key && keyed, e->depth);
}
const KernelEntry* exMirrorMember(uint32_t fmt, const void* c, bool keyed) {
  const auto* e = static_cast<const ExChoice*>(c);
  return draw::chooseRle8Mirror(fmt, e->mode, e->key && keyed);
}

bool testsDepth(uint32_t mode) { return mode == opCopy || (mode >= opMultiply && mode <= opScreen); }

void notImplemented(const char* entry) {
  bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "%s: This is not impelmetned yet", entry));
}

// Draw, DrawAlpha and DrawMirrorH: lock the destination at the clipped
// rectangle and run one member of the destination's class.
void simpleEntry(imgRle8CTy& s, imgCTy* dst, int32_t x, int32_t y, const rectCTy* rect, bool mirror, int member,
                 int32_t alpha, const char* name) {
  if (!dst) return;
  const Geo g = plainGeo(s, *dst, x, y, rect, mirror, nullptr, nullptr);
  if (dst->pixels) dst->Unlock();
  imgLockScope lock(g.empty() ? nullptr : dst, &g.dst, img_LOCK_RW);
  if (dst->pelFmt.pal) {
    notImplemented(name);
    return;
  }
  if (g.empty()) return;
  runKernel(s, dst, fixedMember, &member, g.k, false, 1.0f, 1.0f, alpha, nullptr, nullptr);
}

}  // namespace

void imgRle8CTy::Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  simpleEntry(*this, dst, x, y, srcRect, false, draw::rCopy, 256, "imgRle8CTy::Draw");
}

void imgRle8CTy::DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float opacity) {
  // Truncated toward zero; values outside 0..1 are clamped by the kernels' range.
  const double a = double(opacity) * 256.0;
  const int32_t alpha = a != a ? 0 : a >= 2147483647.0 ? INT32_MAX : a <= -2147483648.0 ? INT32_MIN : int32_t(a);
  simpleEntry(*this, dst, x, y, srcRect, false, draw::rAlpha, alpha, "imgRle8CTy::Draw");
}

void imgRle8CTy::DrawMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  simpleEntry(*this, dst, x, y, srcRect, true, draw::rMirrorCopy, 256, "imgRle8CTy::DrawMirrorH");
}

void imgRle8CTy::DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) {
  if (!dst || !params) return;
  // Only opStretch stretches: the scaled flag is not read by this image.
  const bool stretched = params->mode == opStretch;
  imgCTy* zs = params->srcDepth;
  imgCTy* zd = params->dstDepth;
  // A depth test needs both depth images, in the depth format; without them
  // the draw goes on untested.
  const bool depth = testsDepth(params->mode) && isDepthImage(zs) && isDepthImage(zd);
  const Geo g = stretched ? stretchGeo(*this, *dst, x, y, srcRect, false, params->scaleX, params->scaleY)
                          : plainGeo(*this, *dst, x, y, srcRect, false, depth ? zs : nullptr, depth ? zd : nullptr);
  // Images locked on entry are unlocked first: the depth images are needed at
  // this draw's rectangle, and every image named is left unlocked.
  for (imgCTy* img : {zs, params->mask, dst, zd})
    if (img && img->pixels) img->Unlock();
  {
    const bool lockDepth = depth && !g.empty();
    imgLockScope zsLock(lockDepth ? zs : nullptr, &g.src, img_LOCK_READ);
    imgLockScope dstLock(g.empty() ? nullptr : dst, &g.dst, img_LOCK_RW);
    imgLockScope zdLock(lockDepth && zd != zs ? zd : nullptr, &g.src, img_LOCK_RW);
    if (dst->pelFmt.pal) {
      notImplemented("imgRle8CTy::DrawEx");
      return;
    }
    if (g.empty()) return;
    DispatchDrawEx(dst, x, y, &g.k, params);
  }
}

void imgRle8CTy::DrawExMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) {
  if (!dst || !params) return;
  const bool stretched = params->mode == opStretch;
  const Geo g = stretched ? stretchGeo(*this, *dst, x, y, srcRect, true, params->scaleX, params->scaleY)
                          : plainGeo(*this, *dst, x, y, srcRect, true, nullptr, nullptr);
  if (dst->pixels) dst->Unlock();
  imgLockScope dstLock(g.empty() ? nullptr : dst, &g.dst, img_LOCK_RW);
  if (dst->pelFmt.pal) {
    notImplemented("imgRle8CTy::DrawExMirrorH");
    return;
  }
  if (g.empty()) return;
  DispatchDrawExMirrorH(dst, x, y, &g.k, params);
}

void imgRle8CTy::DispatchDrawEx(imgCTy* dst, int32_t, int32_t, const rectCTy* kernelRect, const DrawParams* params) {
  if (!dst || !kernelRect || !params) return;
  imgCTy* zs = params->srcDepth;
  imgCTy* zd = params->dstDepth;
  const bool depth = testsDepth(params->mode) && isDepthImage(zs) && isDepthImage(zd) && zs->pixels && zd->pixels;
  const ExChoice c{params->mode, keyOn != 0, depth};
  runKernel(*this, dst, exMember, &c, *kernelRect, params->mode == opStretch, params->scaleX, params->scaleY,
            params->alpha, depth ? zs : nullptr, depth ? zd : nullptr);
}

void imgRle8CTy::DispatchDrawExMirrorH(imgCTy* dst, int32_t, int32_t, const rectCTy* kernelRect,
                                       const DrawParams* params) {
  if (!dst || !kernelRect || !params) return;
  const ExChoice c{params->mode, keyOn != 0, false};
  runKernel(*this, dst, exMirrorMember, &c, *kernelRect, params->mode == opStretch, params->scaleX, params->scaleY,
            params->alpha, nullptr, nullptr);
}
