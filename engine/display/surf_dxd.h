// An engine image whose pixels live in a DirectDraw surface: the display
// device's primary and back surfaces are such images, so every image draws
// straight into the back surface. Locks map onto surface locks, the colour
// key onto the source colour key, fills onto colour-fill blits and copies
// between two surfaces onto blits; what DirectDraw cannot do is drawn in
// software by imgCTy::DrawEx.
//
// Every DirectDraw call follows one retry rule: repeated at once while the
// blitter is still drawing, repeated after a lost surface was restored, and
// any other failure raised with its DirectDraw text, the surface restored
// and the call repeated. Each of these repeats is bounded, so a failure
// that persists ends the operation without effect instead of hanging.
#pragma once

#include <cstdint>

#include "engine/image/img.h"
#include "platform/window/ddraw.h"

class gSurfDxdCTy : public imgCTy {
 public:
  IDirectDrawSurface7* surface = nullptr;
  uint32_t ownsSurface = 1;  // 0: a flip chain's back buffer, which belongs to the primary
  uint32_t isPrimary = 0;    // a primary is never re-created after a mode change

  gSurfDxdCTy();
  ~gSurfDxdCTy() override;
  gSurfDxdCTy(const gSurfDxdCTy&) = delete;
  gSurfDxdCTy& operator=(const gSurfDxdCTy&) = delete;

  // The engine format of a DirectDraw pixel format (32 bits is always
  // X8R8G8B8, 16 bits never A1R5G5B5); pel_FMT_UNKNOWN for anything else.
  static uint32_t FormatFromDDPF(const DDPIXELFORMAT* pf);

  // ---- Creation: each first releases a surface the image already has ----
  // An offscreen surface in video memory; a given descriptor contributes
  // only its palette (the surface has the display's format).
  void SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) override;
  void CreateOffscreen(int32_t w, int32_t h, uint32_t videoMemory);
  // The primary surface, with a flip chain of backBuffers when > 0. Video
  // memory is tried first, system memory after that fails.
  void CreatePrimary(int32_t w, int32_t h, int32_t backBuffers);
  // A new image over the back buffer attached to this surface, not owning it
  // (it lives as long as this primary). Null when there is none.
  gSurfDxdCTy* CreateAttached();

  // ---- Pixels and key ----
  void SetColorKeyPel(uint32_t pel) override;
  void SetColorKey(const clrCTy* colour) override;
  // The whole surface is locked; the mode is not passed to DirectDraw. A
  // surface that cannot be restored leaves the image unlocked.
  void Lock(const rectCTy* rect, uint32_t mode) override;
  void Unlock() override;
  // A GDI device context of the surface with its viewport at (0, 0); null
  // when none can be had.
  HDC GetDC();
  void ReleaseDC(HDC dc);

  // ---- Drawing ----
  void Fill(uint32_t pel, const rectCTy* rect) override;
  void Clear(uint32_t pel) { Fill(pel, nullptr); }
  void Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) override;
  void DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) override;
  void Flip();
  // Whether the two surfaces hold the same pixels (same size and format);
  // false when either cannot be locked.
  bool SamePixels(gSurfDxdCTy* other);

  // ---- Others ----
  // 1 when the surface is usable (it was not lost, or came back), 0 when not.
  int32_t Restore();
  rectCTy GetBoundRect() const override;
  // A surface cannot be copied: raises DDERR_CURRENTLYNOTAVAIL, null.
  imgCTy* Clone() override;
  void FreeData() override;

 private:
  bool CreateSurface(DDSURFACEDESC2* desc);
  void TakeFormat();
  bool Recreate();
  void CopyBlit(gSurfDxdCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect);
  void HardwareBlit(gSurfDxdCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params,
                    bool stretched);
  int restoring_ = 0;  // inside Restore: a loss met by its own refill is not restored again

  template <class Call>
  HRESULT Retry(gSurfDxdCTy* other, Call&& call, HRESULT treatAsLost, bool softwareOnUnsupported);
};

// Bounds of the retry rule.
constexpr int G_DD_MAX_STILL_DRAWING = 10000;  // calls answered "still drawing" in a row
constexpr int G_DD_MAX_FAILURES = 3;           // reported failures of one operation
constexpr int G_DD_MAX_RESTORES = 8;           // restores of one operation

// Raises a failed DirectDraw result with its text; breaks into the debugger
// after a Retry answer. Returns the raise's result.
int32_t g_dd_raise(HRESULT result);
