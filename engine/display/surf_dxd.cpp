// gSurfDxdCTy: engine images over DirectDraw surfaces.
#include "engine/display/surf_dxd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "engine/display/gdd.h"
#include "platform/window/gdi.h"

namespace {

bool isSurface(const imgCTy* img) { return img && img->kind == img_KIND_SURFACE; }

// Wider arithmetic: a conversion back to LONG never overflows.
RECT toRECT(const rectCTy& r, int32_t dx = 0, int32_t dy = 0) {
  const int64_t left = int64_t(r.x) + dx, top = int64_t(r.y) + dy;
  return RECT{LONG(left), LONG(top), LONG(left + r.w), LONG(top + r.h)};
}

// A scaled size truncated toward zero, kept inside i32 (NaN counts 0).
int32_t scaledSize(int32_t size, float scale) {
  const double v = double(size) * double(scale);
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

DDSURFACEDESC2 newDesc() {
  DDSURFACEDESC2 d{};
  d.dwSize = DDSURFACEDESC2_SIZE_32;
  return d;
}

constexpr DWORD kMemoryCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM;

}  // namespace

// Passes the result to bl_raise and hands the answer from it to bl_break_on_retry, returning that
// value; the retry loops below call it for each failure they report.
int32_t g_dd_raise(HRESULT result) { return bl_break_on_retry(bl_raise(result)); }

// The kind is set here so isSurface recognises this image and Draw and DrawEx route it to the
// blitter instead of the generic pixel code.
gSurfDxdCTy::gSurfDxdCTy() { kind = img_KIND_SURFACE; }

gSurfDxdCTy::~gSurfDxdCTy() {
  // A raise taken by a try frame must not leave a destructor.
  try {
    // FreeData ends any lock and releases the surface only when this image owns it.
    FreeData();
  } catch (...) {
  }
}

// Null or non-RGB formats give pel_FMT_UNKNOWN and any palette-indexed flag gives P8. At 16 bits
// the green mask decides: 0x7E0 (six green bits) is R5G6B5, 0x3E0 is X1R5G5B5, and any other mask
// is unknown.
uint32_t gSurfDxdCTy::FormatFromDDPF(const DDPIXELFORMAT* pf) {
  if (!pf) return pel_FMT_UNKNOWN;
  if (pf->dwFlags & (DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXEDTO8 | DDPF_PALETTEINDEXED8))
    return pel_FMT_P8;
  if (!(pf->dwFlags & DDPF_RGB)) return pel_FMT_UNKNOWN;
  switch (pf->dwRGBBitCount) {
    case 32: return pel_FMT_X8R8G8B8;
    case 24: return pel_FMT_R8G8B8;
    case 16:
      if (pf->dwGBitMask == 0x7E0) return pel_FMT_R5G6B5;
      if (pf->dwGBitMask == 0x3E0) return pel_FMT_X1R5G5B5;
      return pel_FMT_UNKNOWN;
    default: return pel_FMT_UNKNOWN;
  }
}

// ---- The retry rule ----

// `other` is the second surface of a two-surface call (this being the
// source): both are restored, the source first, and the call is repeated
// only when both came back. `treatAsLost` is a result handled like a lost
// surface without a report; with `softwareOnUnsupported` the results that
// send a blit to the software path end the rule at once. Returns DD_OK, or
// the result that ended the operation.
template <class Call>
HRESULT gSurfDxdCTy::Retry(gSurfDxdCTy* other, Call&& call, HRESULT treatAsLost, bool softwareOnUnsupported) {
  // `still` counts consecutive still-drawing results and is reset by any other result. `failures`
  // counts reported errors, and `restores` counts losses, which stay unreported until the limit is
  // passed.
  int still = 0, failures = 0, restores = 0;
  for (;;) {
    const HRESULT hr = call();
    if (hr == DD_OK) return DD_OK;
    if (softwareOnUnsupported && (hr == DDERR_UNSUPPORTED || hr == DDERR_NOSTRETCHHW)) return hr;
    if (hr == DDERR_WASSTILLDRAWING) {
      // With a limit of N, a busy blitter gets the call up to N times before a single report.
      if (++still < G_DD_MAX_STILL_DRAWING) continue;
      g_dd_raise(hr);  // a blitter that never finishes
      return hr;
    }
    still = 0;
    // A loss, or the result that stands for one, is not reported. Only the attempt after
    // G_DD_MAX_RESTORES losses raises.
    if (hr == DDERR_SURFACELOST || (treatAsLost && hr == treatAsLost)) {
      if (++restores > G_DD_MAX_RESTORES) {
        g_dd_raise(hr);
        return hr;
      }
    } else {
      // Every other error is reported each time, but the call is still repeated after the restore
      // step until the failure limit is reached.
      g_dd_raise(hr);
      if (++failures >= G_DD_MAX_FAILURES) return hr;
    }
    // Restore returns 1 at once for a surface that is not lost, so after a plain error the loop
    // simply calls again. A 0 from either surface ends the rule with the last result.
    int32_t usable = Restore();
    if (other && other != this) usable &= other->Restore();
    if (!usable) return hr;
  }
}

// ---- Creation ----

bool gSurfDxdCTy::CreateSurface(DDSURFACEDESC2* desc) {
  // The old surface goes first, so a failed creation leaves the image with no surface rather than
  // the previous one.
  FreeData();
  if (!g_ddraw) {
    g_dd_raise(DDERR_NOTINITIALIZED);
    return false;
  }
  IDirectDrawSurface7* s = nullptr;
  const HRESULT hr = g_ddraw->CreateSurface(desc, &s, nullptr);
  if (hr != DD_OK) {
    // A surface handed back alongside a failure is released before the report.
    if (s) s->Release();
    g_dd_raise(hr);
    return false;
  }
  if (!s) {
    g_dd_raise(DDERR_CURRENTLYNOTAVAIL);
    return false;
  }
  surface = s;
  // Ownership lets FreeData and Recreate release this surface later.
  ownsSurface = 1;
  TakeFormat();
  return true;
}

void gSurfDxdCTy::TakeFormat() {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  const HRESULT hr = surface->GetPixelFormat(&pf);
  if (hr != DD_OK) {
    g_dd_raise(hr);
    return;
  }
  pelFmt.fmt = FormatFromDDPF(&pf);
}

void gSurfDxdCTy::SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) {
  FreeData();
  imgCTy::SetSize(w, h, fmt);
  if (fmt) pelFmt = *fmt;  // only its palette survives: the surface decides the format
  DDSURFACEDESC2 d = newDesc();
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  d.dwHeight = DWORD(h);
  d.dwWidth = DWORD(w);
  // This path always asks for video memory; a refusal is raised by CreateSurface with no
  // system-memory attempt.
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  CreateSurface(&d);
}

void gSurfDxdCTy::CreateOffscreen(int32_t w, int32_t h, uint32_t videoMemory) {
  FreeData();
  imgCTy::SetSize(w, h, nullptr);
  DDSURFACEDESC2 d = newDesc();
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  d.dwHeight = DWORD(h);
  d.dwWidth = DWORD(w);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (videoMemory ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  CreateSurface(&d);
}

void gSurfDxdCTy::CreatePrimary(int32_t w, int32_t h, int32_t backBuffers) {
  FreeData();
  imgCTy::SetSize(w, h, nullptr);
  // Marking the primary before creation makes Restore refuse to re-create it after a mode change.
  isPrimary = 1;
  DDSURFACEDESC2 d = newDesc();
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (backBuffers > 0) {
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = DWORD(backBuffers);
    d.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  }
  const DWORD caps = d.ddsCaps.dwCaps;
  d.ddsCaps.dwCaps = caps | DDSCAPS_VIDEOMEMORY;
  // The video-memory attempt runs inside a try frame. If it raises, the system-memory attempt runs
  // outside the frame, and bl_try_catch then clears the caught error.
  if (bl_try([&] { CreateSurface(&d); }) != 0) {
    d.ddsCaps.dwCaps = caps | DDSCAPS_SYSTEMMEMORY;
    CreateSurface(&d);
    bl_try_catch();
  }
}

gSurfDxdCTy* gSurfDxdCTy::CreateAttached() {
  if (!surface) return nullptr;
  auto* img = new gSurfDxdCTy;
  // The attached back buffer is a non-owning pointer, so FreeData never releases it; it lives as
  // long as the primary's chain.
  img->ownsSurface = 0;
  // The last reported surface is kept; every reference handed out is given
  // back, the kept one's too: the back buffer belongs to this primary.
  auto keep = [](IDirectDrawSurface7* s, DDSURFACEDESC2*, void* context) -> HRESULT {
    auto* target = static_cast<gSurfDxdCTy*>(context);
    // Each reported surface replaces the previous one, releasing the earlier reference, so only
    // the last attached surface remains.
    if (target->surface) target->surface->Release();
    target->surface = s;
    return DDENUMRET_OK;
  };
  const HRESULT hr = Retry(nullptr, [&] { return surface->EnumAttachedSurfaces(img, keep); }, 0, false);
  if (img->surface) img->surface->Release();
  if (hr != DD_OK || !img->surface) {
    // An enumeration that succeeds but reports nothing is raised as DDERR_NOTFOUND, and the
    // half-made image is deleted without releasing anything.
    if (hr == DD_OK) g_dd_raise(DDERR_NOTFOUND);
    img->surface = nullptr;
    delete img;
    return nullptr;
  }
  img->pelFmt = pelFmt;
  img->width = width;
  img->height = height;
  img->isPrimary = 0;
  img->ownsSurface = 0;
  return img;
}

// ---- Pixels and key ----

void gSurfDxdCTy::SetColorKeyPel(uint32_t pel) {
  imgCTy::SetColorKeyPel(pel);
  if (!surface) return;
  // Low and high ends of the key range are both `pel`, so exactly that one value is transparent.
  DDCOLORKEY key{pel, pel};
  for (int failures = 0;;) {
    const HRESULT hr = surface->SetColorKey(DDCKEY_SRCBLT, &key);
    if (hr == DD_OK || hr == DDERR_SURFACELOST) return;  // a restore applies the key again
    g_dd_raise(hr);
    if (++failures >= G_DD_MAX_FAILURES) return;
  }
}

void gSurfDxdCTy::SetColorKey(const clrCTy* colour) {
  imgCTy::SetColorKey(colour);
  SetColorKeyPel(keyPel);
}

void gSurfDxdCTy::Lock(const rectCTy* rect, uint32_t mode) {
  // Already locked or surfaceless: nothing happens, so a second Lock neither nests nor moves the
  // pointer.
  if (pixels || !surface) return;
  imgCTy::Lock(rect, mode);
  DDSURFACEDESC2 d = newDesc();
  const HRESULT hr = Retry(
      nullptr,
      [&] {
        // The descriptor is reset before every attempt so a failed Lock's output never feeds the
        // next one.
        d = newDesc();
        // The whole surface is always locked; the engine's lock rectangle is applied below as a
        // pointer offset.
        return surface->Lock(nullptr, &d, DDLOCK_NOSYSLOCK, nullptr);
      },
      0, false);
  if (hr != DD_OK || !d.lpSurface) return;
  const uint32_t bpp = BytesPerPel();
  // lPitch is in bytes and `pitch` in pels. Example: lPitch 128 with 2 bytes per pel gives pitch
  // 64, and lockRect at (3, 2) moves `pixels` 2*128 + 3*2 = 262 bytes in.
  pitch = int32_t(uint32_t(d.lPitch) / bpp);
  pixels = static_cast<uint8_t*>(d.lpSurface) + int64_t(lockRect.y) * d.lPitch + int64_t(lockRect.x) * bpp;
}

void gSurfDxdCTy::Unlock() {
  if (!pixels) return;
  imgCTy::Unlock();
  if (!surface) return;
  const HRESULT hr = surface->Unlock(nullptr);
  // A lost surface's unlock is not reported; the next Restore deals with the loss.
  if (hr != DD_OK && hr != DDERR_SURFACELOST) g_dd_raise(hr);
}

HDC gSurfDxdCTy::GetDC() {
  Unlock();
  if (!surface) return nullptr;
  HDC dc = nullptr;
  // A DC that cannot be created is treated like a loss: restored and retried silently, then
  // reported once past G_DD_MAX_RESTORES, and null is returned, so callers skip drawing.
  if (Retry(nullptr, [&] { return surface->GetDC(&dc); }, DDERR_CANTCREATEDC, false) != DD_OK) return nullptr;
  // A zero viewport origin makes GDI coordinates map straight to surface pixels.
  SetViewportOrgEx(dc, 0, 0, nullptr);
  return dc;
}

void gSurfDxdCTy::ReleaseDC(HDC dc) {
  Unlock();
  if (!dc || !surface) return;
  Retry(nullptr, [&] { return surface->ReleaseDC(dc); }, 0, false);
}

// ---- Drawing ----

void gSurfDxdCTy::Fill(uint32_t pel, const rectCTy* rect) {
  RECT r{};
  RECT* blit = nullptr;
  // Without a rectangle the RECT pointer stays null and the whole surface is filled.
  if (rect) {
    r = toRECT(*rect);
    blit = &r;
  }
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = pel;
  Unlock();
  if (!surface) return;
  Retry(nullptr, [&] { return surface->Blt(blit, nullptr, nullptr, DDBLT_COLORFILL, &fx); }, 0, false);
}

void gSurfDxdCTy::Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  if (isSurface(dst)) {
    CopyBlit(static_cast<gSurfDxdCTy*>(dst), x, y, srcRect);
    return;
  }
  imgCTy::Draw(dst, x, y, srcRect);
}

void gSurfDxdCTy::CopyBlit(gSurfDxdCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  // A null source rectangle means the whole image. The destination is the same rectangle shifted
  // by (x, y), so sizes match and nothing stretches.
  const rectCTy r = srcRect ? *srcRect : GetBoundRect();
  Unlock();
  dst->Unlock();
  if (!surface || !dst->surface) return;
  RECT to = toRECT(r, x, y);
  RECT from = toRECT(r);
  const DWORD flags = keyOn ? DDBLT_KEYSRC : 0;
  // Passing `dst` as the second surface makes a loss restore both source and destination before
  // the blit is repeated.
  Retry(dst, [&] { return dst->surface->Blt(&to, surface, &from, flags, nullptr); }, 0, false);
}

void gSurfDxdCTy::DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) {
  if (!dst || !params) return;
  const bool scaled = params->mode == opStretch || params->scaled;
  rectCTy b = GetBoundRect();
  // When scaled, the bound rectangle becomes the scaled size. Example: a 32x16 image at scale 2
  // gives {0, 0, 64, 32}.
  if (scaled) b = rectCTy{0, 0, scaledSize(width, params->scaleX), scaledSize(height, params->scaleY)};
  if (isSurface(dst)) {
    auto* to = static_cast<gSurfDxdCTy*>(dst);
    const bool copy = params->mode == opCopy || params->mode == opBlend;
    // Unscaled copy and blend both go to the hardware as a plain copy.
    if (copy && !params->scaled) {
      HardwareBlit(to, x, y, srcRect, params, false);
      return;
    }
    // The stretched hardware path needs no colour key and a source rectangle equal to the scaled
    // bound; with the 32x16 example, srcRect must be {0, 0, 64, 32}.
    if ((copy || params->mode == opStretch) && !keyOn && srcRect && *srcRect == b) {
      HardwareBlit(to, x, y, srcRect, params, true);
      return;
    }
  }
  imgCTy::DrawEx(dst, x, y, srcRect, params);
}

void gSurfDxdCTy::HardwareBlit(gSurfDxdCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect,
                               const DrawParams* params, bool stretched) {
  const rectCTy r = srcRect ? *srcRect : GetBoundRect();
  Unlock();
  dst->Unlock();
  if (!surface || !dst->surface) return;
  RECT to = toRECT(r, x, y);
  // Stretching takes the whole image as the source and the offset rectangle as the destination, so
  // 32x16 pixels are blitted into 64x32.
  RECT from = stretched ? RECT{0, 0, width, height} : toRECT(r);
  const DWORD flags = keyOn ? DDBLT_KEYSRC : 0;
  const HRESULT hr = Retry(dst, [&] { return dst->surface->Blt(&to, surface, &from, flags, nullptr); }, 0, true);
  // Only the two unsupported results fall back to the generic DrawEx; other failures were already
  // reported by the retry rule.
  if (hr == DDERR_UNSUPPORTED || hr == DDERR_NOSTRETCHHW) imgCTy::DrawEx(dst, x, y, &r, params);
}

void gSurfDxdCTy::Flip() {
  Unlock();
  if (!surface) return;
  Retry(nullptr, [&] { return surface->Flip(nullptr, 0); }, 0, false);
}

bool gSurfDxdCTy::SamePixels(gSurfDxdCTy* other) {
  // A null `other` gives false and the same object gives true, without any lock.
  if (!other || other == this) return other == this;
  Unlock();
  other->Unlock();
  if (!surface || !other->surface) return false;
  // Read-only locks of the surfaces themselves: looking at the screen's
  // pixels must not count as drawing on it.
  DDSURFACEDESC2 a = newDesc(), b = newDesc();
  constexpr DWORD kRead = DDLOCK_READONLY | DDLOCK_WAIT | DDLOCK_NOSYSLOCK;
  if (surface->Lock(nullptr, &a, kRead, nullptr) != DD_OK) return false;
  bool same = false;
  if (other->surface->Lock(nullptr, &b, kRead, nullptr) == DD_OK) {
    same = a.lpSurface && b.lpSurface && a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight &&
           a.ddpfPixelFormat.dwRGBBitCount == b.ddpfPixelFormat.dwRGBBitCount;
    // Only the visible bytes of each row are compared, ignoring pitch padding. Example: 64 pels at
    // 16 bits compare 128 bytes per row.
    const size_t row = size_t(a.dwWidth) * ((a.ddpfPixelFormat.dwRGBBitCount + 7) / 8);
    for (DWORD y = 0; same && y < a.dwHeight; ++y)
      same = std::memcmp(static_cast<const uint8_t*>(a.lpSurface) + int64_t(y) * a.lPitch,
                         static_cast<const uint8_t*>(b.lpSurface) + int64_t(y) * b.lPitch, row) == 0;
    other->surface->Unlock(nullptr);
  }
  surface->Unlock(nullptr);
  return same;
}

// ---- Restore ----

int32_t gSurfDxdCTy::Restore() {
  // Restore runs Clear, SetColorKeyPel and Lock, whose retry loops call Restore again; the flag
  // stops that recursion.
  if (!surface || restoring_) return 0;  // a loss met while restoring ends that step
  if (surface->IsLost() == DD_OK) return 1;
  // The guard clears the flag on every return below.
  struct Guard {
    int& flag;
    explicit Guard(int& f) : flag(f) { flag = 1; }
    ~Guard() { flag = 0; }
  } guard(restoring_);

  HRESULT hr = surface->Restore();
  bool recreated = false;
  for (int failures = 0; hr != DD_OK;) {
    if (hr == DDERR_IMPLICITLYCREATED) {
      // A flip chain's back buffer comes back with its primary.
      gDDCTy* device = gDDCTy::Current();
      if (device && device->primary && device->primary != this) device->primary->Restore();
      // The result is whether this back buffer is no longer lost after its primary's restore.
      return surface && surface->IsLost() == DD_OK ? 1 : 0;
    }
    if (hr == DDERR_OUTOFVIDEOMEMORY || hr == DDERR_WRONGMODE) {
      // A primary, or a surface that belongs to another, is never re-created.
      if (isPrimary || !ownsSurface || !Recreate()) return 0;
      recreated = true;
      break;
    }
    g_dd_raise(hr);
    if (++failures >= G_DD_MAX_FAILURES) return 0;
    hr = surface->Restore();
  }

  // Lock state is saved first, because the lost memory must not be written through the old
  // pointer.
  const bool wasLocked = pixels != nullptr;
  const rectCTy rect = lockRect;
  if (wasLocked) {
    // The locked memory is gone; the lock is taken again below.
    pixels = nullptr;
    // After Recreate the new surface was never locked and the old one is gone, so only an in-place
    // restore needs the unlock.
    if (!recreated) surface->Unlock(nullptr);
  }
  TakeFormat();
  if (keyOn) {
    // Keyed surfaces are cleared to the key colour so their lost content reads as transparent, and
    // the key is set on the surface again.
    Clear(keyPel);
    SetColorKeyPel(keyPel);
  }
  // The lock is taken again with the saved rectangle and mode, so a caller holding a lock keeps a
  // valid pointer.
  if (wasLocked) Lock(&rect, lockMode);
  ++g_gfx.surfaces_renewed;  // what was drawn on it is gone
  return 1;
}

bool gSurfDxdCTy::Recreate() {
  DDSURFACEDESC2 old = newDesc();
  // The old description supplies the size and caps for the replacement.
  HRESULT hr = surface->GetSurfaceDesc(&old);
  if (hr != DD_OK) {
    g_dd_raise(hr);
    return false;
  }
  if (ownsSurface) surface->Release();
  surface = nullptr;
  pixels = nullptr;
  // After this point the image owns whatever surface is created; on failure it has none.
  ownsSurface = 1;

  DDSURFACEDESC2 d = newDesc();
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  d.dwHeight = old.dwHeight;
  d.dwWidth = old.dwWidth;
  d.ddsCaps = old.ddsCaps;
  DWORD& caps = d.ddsCaps.dwCaps;
  for (bool stepping = false;;) {
    IDirectDrawSurface7* s = nullptr;
    hr = g_ddraw ? g_ddraw->CreateSurface(&d, &s, nullptr) : DDERR_NOTINITIALIZED;
    if (hr == DD_OK) {
      if (!s) {
        g_dd_raise(DDERR_CURRENTLYNOTAVAIL);
        return false;
      }
      surface = s;
      return true;
    }
    if (s) s->Release();
    // Out of video memory: local, then non-local video memory, then system
    // memory. Every other end is raised.
    stepping = stepping || hr == DDERR_OUTOFVIDEOMEMORY;
    if (!stepping || (caps & DDSCAPS_SYSTEMMEMORY) || !(caps & kMemoryCaps)) {
      g_dd_raise(hr);
      return false;
    }
    if (caps & DDSCAPS_LOCALVIDMEM) {
      caps = (caps & ~DDSCAPS_LOCALVIDMEM) | DDSCAPS_NONLOCALVIDMEM;
    } else if (caps & DDSCAPS_NONLOCALVIDMEM) {
      caps = (caps & ~(DDSCAPS_NONLOCALVIDMEM | DDSCAPS_VIDEOMEMORY)) | DDSCAPS_SYSTEMMEMORY;
    } else {
      g_dd_raise(hr);  // video memory of no named class: nothing further to step down to
      return false;
    }
  }
}

// ---- Others ----

rectCTy gSurfDxdCTy::GetBoundRect() const { return rectCTy{0, 0, width, height}; }

imgCTy* gSurfDxdCTy::Clone() {
  // Every clone request is refused with a report and null.
  g_dd_raise(DDERR_CURRENTLYNOTAVAIL);
  return nullptr;
}

void gSurfDxdCTy::FreeData() {
  Unlock();
  // A surface this image does not own is dropped, not released.
  if (surface && ownsSurface) surface->Release();
  surface = nullptr;
}
