// The display device interface: what puts the game's picture on the screen,
// with DirectDraw hidden behind it. gDDCTy (engine/display/gdd.h) is the one
// implementation.
#pragma once

#include <cstdint>

#include "platform/types.h"

class gCTy {
 public:
  virtual ~gCTy() = default;
  // Remembers the window the device draws into.
  virtual void SetWindow(HWND window) = 0;
  // Gives every display resource back.
  virtual void Release() = 0;
  // (Re)creates the display for a mode; flags as G_MODE_* of engine/frame/gfx.h.
  virtual void SetMode(int32_t width, int32_t height, uint8_t bitsPerPixel, uint32_t refreshRate,
                       uint32_t flags) = 0;
  // Shows the finished back surface.
  virtual void Present() = 0;
};
