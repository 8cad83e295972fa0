// gDDCTy: the DirectDraw display device.
#include "engine/display/gdd.h"

#include "base/error.h"
#include "engine/display/surf_dxd.h"
#include "platform/window/window.h"

IDirectDraw7* g_ddraw = nullptr;

namespace {

constexpr DWORD kFullScreenLevel = DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX;

// A failed device step: raised, never repeated.
bool failed(HRESULT hr) {
  if (hr == DD_OK) return false;
  g_dd_raise(hr);
  return true;
}

}  // namespace

gfxDeviceI* g_make_dd_device() { return new gDDCTy; }

gDDCTy* gDDCTy::Current() { return dynamic_cast<gDDCTy*>(g_gfx.device); }

gDDCTy::~gDDCTy() {
  // A raise taken by a try frame must not leave a destructor.
  try {
    Release();
  } catch (...) {
  }
}

void gDDCTy::DropSurfaces() {
  if (clipper) {
    clipper->Release();
    clipper = nullptr;
  }
  // The back image first: a flip chain's back buffer dies with the primary.
  delete back;
  back = nullptr;
  delete primary;
  primary = nullptr;
}

void gDDCTy::ReleaseSurfaces() {
  if ((flags & G_MODE_FULL_SCREEN) && ddraw) failed(ddraw->RestoreDisplayMode());
  DropSurfaces();
}

void gDDCTy::Release() {
  ReleaseSurfaces();
  if (ddraw) {
    if (g_ddraw == ddraw) g_ddraw = nullptr;
    ddraw->Release();
    ddraw = nullptr;
    coopLevel = 0;
  }
}

void gDDCTy::SetMode(int32_t width, int32_t height, uint8_t bitsPerPixel, uint32_t refreshRate, uint32_t newFlags) {
  if (newFlags & G_MODE_FLIP) newFlags |= G_MODE_FULL_SCREEN;
  if ((flags & G_MODE_FULL_SCREEN) && !(newFlags & G_MODE_FULL_SCREEN))
    ReleaseSurfaces();  // the display mode goes back before the window's surfaces are made
  else
    DropSurfaces();
  flags = newFlags;
  screenRect = rectCTy{0, 0, width, height};
  bool built = false;
  try {
    built = Build(bitsPerPixel, refreshRate);
  } catch (...) {
    Release();  // a try frame took the error: nothing half-made stays behind
    throw;
  }
  if (!built) Release();
}

bool gDDCTy::Build(uint8_t bitsPerPixel, uint32_t refreshRate) {
  if (!CreateDirectDraw()) return false;
  const int32_t width = screenRect.w, height = screenRect.h;
  const bool full = (flags & G_MODE_FULL_SCREEN) != 0;
  if (full) {
    if (failed(ddraw->SetDisplayMode(DWORD(width), DWORD(height), bitsPerPixel, refreshRate, 0))) return false;
  } else {
    // The client area, not the outer frame, gets the mode's size; the
    // window stays where it is. The depth is the desktop's.
    RECT r{};
    GetWindowRect(window, &r);
    r.right = r.left + width;
    r.bottom = r.top + height;
    const DWORD style = DWORD(GetWindowLongA(window, GWL_STYLE));
    AdjustWindowRectEx(&r, style, FALSE, WS_EX_APPWINDOW);
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOMOVE);
  }
  if (!CreateSurfaces()) return false;
  if (!full || (flags & G_MODE_CLIPPER)) {
    if (failed(ddraw->CreateClipper(0, &clipper, nullptr))) return false;
    if (!clipper) {
      failed(DDERR_CURRENTLYNOTAVAIL);
      return false;
    }
    if (failed(clipper->SetHWnd(0, window))) return false;
    if (failed(primary->surface->SetClipper(clipper))) return false;
  }
  return true;
}

bool gDDCTy::CreateDirectDraw() {
  if (!ddraw) {
    void* object = nullptr;
    if (failed(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr))) return false;
    if (!object) {
      failed(DDERR_CURRENTLYNOTAVAIL);
      return false;
    }
    ddraw = static_cast<IDirectDraw7*>(object);
    coopLevel = 0;
    g_ddraw = ddraw;
  }
  // Set on every mode change, not only when the object is made: a switch
  // between windowed and full screen needs the other level.
  const DWORD level = (flags & G_MODE_FULL_SCREEN) ? kFullScreenLevel : DDSCL_NORMAL;
  if (coopLevel != level) {
    if (failed(ddraw->SetCooperativeLevel(window, level))) return false;
    coopLevel = level;
  }
  return true;
}

bool gDDCTy::CreateSurfaces() {
  const int32_t width = screenRect.w, height = screenRect.h;
  primary = new gSurfDxdCTy;
  if ((flags & G_MODE_FULL_SCREEN) && (flags & G_MODE_FLIP)) {
    primary->CreatePrimary(width, height, 2);
    if (!primary->surface) return false;
    back = primary->CreateAttached();
    if (!back) return false;
  } else {
    primary->CreatePrimary(width, height, 0);
    if (!primary->surface) return false;
    back = new gSurfDxdCTy;
    if (flags & G_MODE_VIDEO_MEMORY) {
      if (bl_try([&] { back->CreateOffscreen(width, height, 1); }) != 0) {
        // Out of video memory (or refused there): system memory will do.
        if (bl_try([&] { back->CreateOffscreen(width, height, 0); }) != 0) {
          bl_reraise();
          bl_try_catch();
          return false;
        }
        bl_try_catch();
      }
    } else {
      back->CreateOffscreen(width, height, 0);
    }
    if (!back->surface) return false;
  }
  back->Clear(0);
  return true;
}

void gDDCTy::Present() {
  if (!primary || !back) return;
  if (flags & G_MODE_FLIP) {
    // As with copying, the screen is shown again only when its picture
    // changed: a back buffer like the front one is not flipped.
    if (back->SamePixels(primary)) return;
    primary->Flip();
    // The back buffer now holds an older picture, and a frame draws only
    // what changed: it takes the picture just shown, so the next flip shows
    // the whole current one.
    primary->Draw(back, 0, 0, nullptr);
    return;
  }
  POINT origin{0, 0};
  if (!(flags & G_MODE_FULL_SCREEN)) ClientToScreen(window, &origin);
  const rectCTy whole{0, 0, back->width, back->height};
  back->Draw(primary, origin.x, origin.y, &whole);
}

bool gDDCTy::PrimaryFormat(int32_t* bits, uint32_t* red, uint32_t* green, uint32_t* blue) {
  if (!primary || !primary->surface) return false;
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  if (primary->surface->GetPixelFormat(&pf) != DD_OK) return false;
  *bits = int32_t(pf.dwRGBBitCount);
  *red = pf.dwRBitMask;
  *green = pf.dwGBitMask;
  *blue = pf.dwBBitMask;
  return true;
}

void gDDCTy::RestoreLostSurfaces() {
  for (gSurfDxdCTy* s : {back, primary})
    if (s && s->surface && s->surface->IsLost() != DD_OK) s->Restore();
}

HDC gDDCTy::GetBackDC() { return back ? back->GetDC() : nullptr; }

void gDDCTy::ReleaseBackDC(HDC dc) {
  if (back) back->ReleaseDC(dc);
}

void gDDCTy::CopyBackToPrimary(const rectCTy& rect, int32_t x, int32_t y) {
  if (back && primary) back->Draw(primary, x, y, &rect);
}

void gDDCTy::UnlockSurfaces() {
  if (back) back->Unlock();
  if (primary) primary->Unlock();
}

bool gDDCTy::VideoMemory(uint32_t* total, uint32_t* free) {
  *total = *free = 0;
  if (!ddraw) return false;
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  if (ddraw->GetCaps(&caps, nullptr) != DD_OK) return false;
  *total = caps.dwVidMemTotal;
  *free = caps.dwVidMemFree;
  return true;
}

imgCTy* gDDCTy::BackImage() { return back; }
