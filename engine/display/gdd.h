// The DirectDraw display device: the DirectDraw object with the cooperative
// level of the mode, the display mode (full screen) or the window's size
// (windowed), the primary and back surfaces as engine images, a clipper on
// the window, and the present of each finished frame by a flip or by a copy
// of the back surface into the window's client area.
#pragma once

#include <cstdint>

#include "engine/frame/gfx.h"
#include "engine/image/pel.h"
#include "platform/window/ddraw.h"

class gSurfDxdCTy;

// The DirectDraw object of the current device: set when the device makes
// it, null after Release. Every surface creation uses it.
extern IDirectDraw7* g_ddraw;

class gDDCTy : public gfxDeviceI {
 public:
  gSurfDxdCTy* primary = nullptr;  // owned
  gSurfDxdCTy* back = nullptr;     // owned; every frame is drawn into it
  HWND window = nullptr;
  rectCTy screenRect{};            // {0, 0, width, height} of the mode
  uint32_t flags = 0;              // G_MODE_* of the last SetMode
  IDirectDraw7* ddraw = nullptr;   // one reference
  IDirectDrawClipper* clipper = nullptr;  // one reference
  DWORD coopLevel = 0;             // the cooperative level set on ddraw, 0 for none

  gDDCTy() = default;
  // Gives everything back (Release), so a device dropped without it leaks nothing.
  ~gDDCTy() override;
  gDDCTy(const gDDCTy&) = delete;
  gDDCTy& operator=(const gDDCTy&) = delete;

  void SetWindow(HWND w) override { window = w; }
  // Restores the display mode when full screen; releases the clipper, the
  // surfaces and the DirectDraw object.
  void Release() override;
  // Flag 4 (flip) implies 1 (full screen). A failed step is raised with its
  // DirectDraw text; the device then holds nothing (as after Release), so no
  // half-made display is ever used.
  void SetMode(int32_t width, int32_t height, uint8_t bitsPerPixel, uint32_t refreshRate, uint32_t flags) override;
  // A blit of the whole back surface to the client area's screen position;
  // with page flipping a flip, only when the back buffer differs from the
  // front, after which the back buffer takes the picture shown. Nothing
  // without surfaces.
  void Present() override;

  // ---- What the frame reads ----
  HWND Window() const override { return window; }
  uint32_t Flags() const override { return flags; }
  bool PrimaryFormat(int32_t* bits, uint32_t* red, uint32_t* green, uint32_t* blue) override;
  void RestoreLostSurfaces() override;
  HDC GetBackDC() override;
  void ReleaseBackDC(HDC dc) override;
  void CopyBackToPrimary(const rectCTy& rect, int32_t x, int32_t y) override;
  void UnlockSurfaces() override;
  bool VideoMemory(uint32_t* total, uint32_t* free) override;
  imgCTy* BackImage() override;

  // ---- Steps of SetMode; false when a step failed (raised) ----
  bool CreateDirectDraw();
  bool CreateSurfaces();
  // Release without giving the DirectDraw object back.
  void ReleaseSurfaces();

  // The process's current DirectDraw device (the front end's), or null.
  static gDDCTy* Current();

 private:
  bool Build(uint8_t bitsPerPixel, uint32_t refreshRate);
  void DropSurfaces();
};

// The default device factory of the front end.
gfxDeviceI* g_make_dd_device();
