// The graphics front end: one process-wide display device, the screen's size,
// depth and 16-bit pixel layout for everyone who converts colours, the one
// present of each frame, text on the back surface and the frame-rate line.
#pragma once

#include <cstdint>

#include "engine/display/gdd_base.h"
#include "engine/image/pel.h"
#include "platform/types.h"

class imgCTy;

// Mode flags of the display device.
constexpr uint32_t G_MODE_FULL_SCREEN = 1;
constexpr uint32_t G_MODE_VIDEO_MEMORY = 2;
constexpr uint32_t G_MODE_FLIP = 4;
constexpr uint32_t G_MODE_CLIPPER = 8;

// What the frame needs of the display device: the device interface's four
// operations (gCTy) and the few things the front end reads of the DirectDraw
// device (its surfaces, flags and memory). The DirectDraw device (gDDCTy,
// engine/display/gdd.h) is the default; tests plug in others through
// g_set_device_factory.
class gfxDeviceI : public gCTy {
 public:
  virtual HWND Window() const = 0;
  virtual uint32_t Flags() const = 0;  // G_MODE_* of the last SetMode
  // Bit count and channel masks of the primary surface; false without one.
  virtual bool PrimaryFormat(int32_t* bits, uint32_t* red, uint32_t* green, uint32_t* blue) = 0;
  // Restores the back and then the primary surface when they are lost.
  virtual void RestoreLostSurfaces() = 0;
  // The back surface's device context (viewport at 0, 0), null on failure.
  virtual HDC GetBackDC() = 0;
  virtual void ReleaseBackDC(HDC dc) = 0;
  // Copies `rect` of the back surface to (x + rect.x, y + rect.y) of the primary.
  virtual void CopyBackToPrimary(const rectCTy& rect, int32_t x, int32_t y) = 0;
  virtual void UnlockSurfaces() = 0;
  virtual bool VideoMemory(uint32_t* total, uint32_t* free) = 0;
  // The back surface as an image to draw the scene into; null without one.
  virtual imgCTy* BackImage() = 0;
};

using gfxDeviceFactory = gfxDeviceI* (*)();
// Installs the function that makes the display device; g_init calls it when
// there is no device. Returns the previous factory. The default makes a
// gDDCTy.
gfxDeviceFactory g_set_device_factory(gfxDeviceFactory factory);

struct GfxState {
  int32_t ready;
  gfxDeviceI* device;  // owned
  int32_t width, height, bits, bytes;
  uint16_t red_mask, green_mask, blue_mask;
  int32_t red_shift, green_shift, blue_shift;
  int32_t red_loss, green_loss, blue_loss;
  uint32_t text_color;  // COLORREF
  uint16_t* tables[2];  // blend lookup tables of the device module, freed here
  char fps_text[256];
  uint32_t fps_frames;
  uint32_t fps_time;
  int32_t present_due;  // g_present asked for this frame's present
  // Counts the times the screen's surfaces lost their pixels: every mode set
  // (new surfaces start black) and every surface restored after a loss.
  // Whoever draws only what changed draws everything after it moves.
  uint32_t surfaces_renewed;
};

extern GfxState g_gfx;

// Creates the device when there is none, starts it on the window and sets
// the mode. 0, or -1 when no display device exists or the mode cannot be
// set (raised once at severity 4 with the device's text; the device is
// gone then).
int32_t g_init(HWND window, uint32_t flags, int32_t width, int32_t height, int32_t bits);
// Device mode, screen size and the 16-bit layout; text colour white. 1.
int32_t g_set_mode(uint32_t flags, int32_t width, int32_t height, int32_t bits);
// The 16-bit layout from the primary surface (for 0 or 16 bits) and bytes per pixel.
void g_pixel_format(int32_t bits);
// Releases and deletes the device; not ready.
void g_done();
// Asks for the finished back surface to be shown: the end-of-frame step
// presents once, after the frame-rate line is drawn (a flip, or a copy). The
// screen is sent again only when its picture changed, in either way.
void g_present();
// The native 16-bit pixel of a COLORREF (red in bits 0 to 7).
uint16_t g_make_color(uint32_t colour);
// Text (at most 127 characters) on the back surface, opaque black background.
void g_text_out(int32_t x, int32_t y, const char* format, ...);
// The frame-rate line, measured every 11 frames.
void g_draw_fps(int32_t x, int32_t y);
