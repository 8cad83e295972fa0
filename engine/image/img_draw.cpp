// The drawing entries of imgCTy: the short slots fill a DrawParams block,
// DrawEx locks the images and hands them to the drawing code.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/error.h"
#include "engine/draw/draw.h"
#include "engine/image/img.h"
#include "engine/image/img_view.h"

draw::ImageView viewOf(const imgCTy& img) {
  draw::ImageView v;
  v.fmt = img.pelFmt.fmt;
  v.width = img.width;
  v.height = img.height;
  v.pitch = img.pitch;
  v.keyOn = img.keyOn;
  v.keyColor = img.keyColor;
  const rectCTy& r = img.lockRect;
  const bool whole = r.x == 0 && r.y == 0 && r.w >= img.width && r.h >= img.height;
  v.pixels = whole ? img.pixels : nullptr;
  return v;
}

namespace {

// The palette of a palette image in the form the drawing code reads: the
// palette's own table, built in dstFmt, read in place.
void tableOf(palCTy* pal, uint32_t dstFmt, bool build, draw::PalTable& out) {
  out.entries = pal->entries;
  out.count = pal->count;
  if (build && pal->BuildTbl(dstFmt) && pal->table) {
    out.table = pal->table;
    out.tableFmt = dstFmt;
  }
}

}  // namespace

void imgCTy::Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  DrawParams p;
  p.mode = opCopy;
  DrawEx(dst, x, y, srcRect, &p);
}

void imgCTy::DrawMasked(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, imgCTy* mask) {
  DrawParams p;
  p.mode = opMask;
  p.mask = mask;
  DrawEx(dst, x, y, srcRect, &p);
}

void imgCTy::DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float alpha) {
  DrawParams p;
  p.mode = opAlpha;
  // Truncated toward zero; callers pass 0.0 to 1.0, and anything else is
  // kept inside the integer's range (the drawing clamps it to 0..256).
  const double a = double(alpha) * 256.0;
  p.alpha = a != a ? 0 : a >= 2147483647.0 ? INT32_MAX : a <= -2147483648.0 ? INT32_MIN : int32_t(a);
  DrawEx(dst, x, y, srcRect, &p);
}

void imgCTy::DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) {
  if (!dst || !params) return;
  const rectCTy rect = srcRect ? *srcRect : GetBoundRect();
  draw::DrawStatus status = draw::DrawStatus::Nothing;
  {
    // Images locked on entry are unlocked first: every one is needed whole
    // (the auxiliary ones too, or a depth test would silently be dropped).
    for (imgCTy* img : {static_cast<imgCTy*>(this), params->srcDepth, params->mask, dst, params->dstDepth})
      if (img && img->pixels) img->Unlock();
    imgLockScope srcLock(this, nullptr, img_LOCK_READ);
    imgLockScope srcDepthLock(params->srcDepth, nullptr, img_LOCK_READ);
    imgLockScope maskLock(params->mask, nullptr, img_LOCK_READ);
    imgLockScope dstLock(dst, nullptr, img_LOCK_RW);
    imgLockScope dstDepthLock(params->dstDepth, nullptr, img_LOCK_RW);

    draw::ImageView src = viewOf(*this), d = viewOf(*dst);
    draw::PalTable srcPal, dstPal;
    const bool srcHasPal = pelFmt.pal != nullptr, dstHasPal = dst->pelFmt.pal != nullptr;
    if (srcHasPal) {
      tableOf(pelFmt.pal, dst->pelFmt.fmt, !dstHasPal, srcPal);
      src.pal = &srcPal;
    }
    if (dstHasPal) {
      dstPal.entries = dst->pelFmt.pal->entries;
      dstPal.count = dst->pelFmt.pal->count;
      d.pal = &dstPal;
    }
    draw::ImageView mask, zs, zd;
    if (params->mask) mask = viewOf(*params->mask);
    if (params->srcDepth) zs = viewOf(*params->srcDepth);
    if (params->dstDepth) zd = viewOf(*params->dstDepth);

    draw::DrawArgs args;
    args.mode = params->mode;
    args.scaled = params->scaled;
    args.alpha = params->alpha;
    args.scaleX = params->scaleX;
    args.scaleY = params->scaleY;
    status = draw::DrawImage(src, d, params->mask ? &mask : nullptr, params->srcDepth ? &zs : nullptr,
                             params->dstDepth ? &zd : nullptr, x, y, &rect, args);
    // The destination goes first, then the source and its helpers, and the
    // destination's depth last.
    dstLock.Release();
    srcLock.Release();
    maskLock.Release();
    srcDepthLock.Release();
    dstDepthLock.Release();
  }
  if (status == draw::DrawStatus::NotImplemented)
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "imgCTy::Draw: This is not impelmetned yet"));
}
