/*
 * Keeps the process-wide display state g_gfx and drives the display device through it. g_init
 * makes the device with the installed factory and sets the mode. If that raises, or the device has
 * no primary surface, it deletes the device and reports once; otherwise it builds the blend tables
 * and sets ready. g_set_mode derives the 16-bit layout that g_make_color packs with, and g_done
 * undoes only a successful g_init.
 */
#include "engine/frame/gfx.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/error.h"
#include "base/format.h"
#include "engine/display/ddraw_errors.h"
#include "engine/display/g_hooks.h"
#include "engine/display/gdd.h"
#include "engine/frame/frame_log.h"
#include "engine/frame/input.h"
#include "platform/window/gdi.h"
#include "platform/kernel/kernel_timing.h"

GfxState g_gfx;

namespace {

// The factory g_init calls when g_gfx.device is null; a null factory makes g_init fail.
gfxDeviceFactory g_factory = &g_make_dd_device;

// In 5-6-5, red in bits 11 to 15 keeps its top 5 bits, green in bits 5 to 10 keeps 6 and blue in
// bits 0 to 4 keeps 5.
void set_565_defaults() {
  g_gfx.red_mask = 0xF800;
  g_gfx.green_mask = 0x07E0;
  g_gfx.blue_mask = 0x001F;
  g_gfx.red_shift = 11;
  g_gfx.green_shift = 5;
  g_gfx.blue_shift = 0;
  g_gfx.red_loss = 3;
  g_gfx.green_loss = 2;
  g_gfx.blue_loss = 3;
}

// Shift is the lowest set bit, and loss is 8 minus the run of ones starting there: 0x07E0 gives
// shift 5, a 6-bit run and loss 2.
void channel(uint32_t mask, uint16_t* out_mask, int32_t* shift, int32_t* loss) {
  *out_mask = static_cast<uint16_t>(mask);
  int32_t s = 0, bits = 0;
  // The zero check stops the search from passing bit 31; a zero mask gives shift 0 and loss 8.
  if (mask)
    while (!(mask & (1u << s))) ++s;
  for (uint32_t m = mask >> s; m & 1; m >>= 1) ++bits;
  *shift = s;
  *loss = 8 - bits;
}

// A static instance sets the 5-6-5 defaults at start-up, so g_make_color works before g_init.
struct LayoutDefaults {
  LayoutDefaults() { set_565_defaults(); }
} layout_defaults;

}  // namespace

gfxDeviceFactory g_set_device_factory(gfxDeviceFactory factory) {
  gfxDeviceFactory old = g_factory;
  g_factory = factory;
  return old;
}

int32_t g_init(HWND window, uint32_t flags, int32_t width, int32_t height, int32_t bits) {
  if (!g_gfx.device) g_gfx.device = g_factory ? g_factory() : nullptr;
  if (!g_gfx.device) {
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Initialization.\n No display device!"));
    return -1;
  }
  // DirectDraw failures are reported with their texts, in boxes owned by
  // the game's window.
  g_register_ddraw_errors();
  g_set_report_hooks();
  g_gfx.device->SetWindow(window);
  // A display that cannot be set up is reported once, with what the device
  // said, and start-up ends: a window without surfaces would only run on
  // invisibly.
  std::string why;
  // A nonzero bl_try means g_set_mode raised; the error text is copied while the error block is
  // still current, before bl_try_catch.
  const bool raised = bl_try([&] { g_set_mode(flags, width, height, bits); }) != 0;
  if (raised) {
    const ErrorBlock* e = bl_error_block();
    if (e->text) why = e->text;
    bl_try_catch();
  }
  int32_t surface_bits = 0;
  uint32_t r = 0, g = 0, b = 0;
  if (raised || !g_gfx.device->PrimaryFormat(&surface_bits, &r, &g, &b)) {
    g_gfx.device->Release();
    delete g_gfx.device;
    g_gfx.device = nullptr;
    if (why.empty()) why = "The display gave no surfaces.";
    frame_log_error << "cannot set up the display (" << width << " x " << height << ", " << bits << " bits): " << why
                    << std::endl;
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR,
                                      "Initialization.\n Can't set up the display (%d x %d, %d bits).\n %s", width,
                                      height, bits, why.c_str()));
    return -1;
  }
  // Blend tables and ready come only after success, so g_done after a failed start does nothing.
  g_build_blend_tables();
  g_gfx.ready = 1;
  return 0;
}

// SetMode comes first because g_pixel_format reads the new primary surface; surfaces_renewed tells
// partial redrawers that the whole screen is new.
int32_t g_set_mode(uint32_t flags, int32_t width, int32_t height, int32_t bits) {
  g_gfx.device->SetMode(width, height, static_cast<uint8_t>(bits), 0, flags);
  ++g_gfx.surfaces_renewed;
  g_pixel_format(bits);
  g_gfx.text_color = RGB(255, 255, 255);
  g_gfx.width = width;
  g_gfx.height = height;
  return 1;
}

// Resetting to 5-6-5 first drops a previous mode's layout, and only 16 bits with nonzero masks
// re-derive it. bytes rounds up: 16 bits give 2 and 32 give 4.
void g_pixel_format(int32_t bits) {
  set_565_defaults();
  uint32_t r = 0, g = 0, b = 0;
  if (bits == 0 || bits == 16) {
    int32_t surface_bits = 0;
    if (g_gfx.device && g_gfx.device->PrimaryFormat(&surface_bits, &r, &g, &b)) bits = surface_bits;
  }
  if (bits == 16 && (r | g | b)) {
    channel(r, &g_gfx.red_mask, &g_gfx.red_shift, &g_gfx.red_loss);
    channel(g, &g_gfx.green_mask, &g_gfx.green_shift, &g_gfx.green_loss);
    channel(b, &g_gfx.blue_mask, &g_gfx.blue_shift, &g_gfx.blue_loss);
  }
  g_gfx.bits = bits;
  g_gfx.bytes = (bits + 7) / 8;
}

void g_done() {
  if (!g_gfx.ready) return;
  g_gfx.device->Release();
  for (uint16_t*& t : g_gfx.tables) {
    bl_free(t);
    t = nullptr;
  }
  delete g_gfx.device;
  g_gfx.device = nullptr;
  g_gfx.ready = 0;
  g_gfx.present_due = 0;
}

void g_present() { g_gfx.present_due = 1; }

// COLORREF keeps red in the low byte. Under 5-6-5, RGB(8, 4, 8) gives 1 << 11, 1 << 5 and 1, which
// is 0x0821.
uint16_t g_make_color(uint32_t colour) {
  uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  return static_cast<uint16_t>(((r >> g_gfx.red_loss) << g_gfx.red_shift) |
                               ((g >> g_gfx.green_loss) << g_gfx.green_shift) |
                               ((b >> g_gfx.blue_loss) << g_gfx.blue_shift));
}

void g_text_out(int32_t x, int32_t y, const char* format, ...) {
  char text[128] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    size_t n = bl_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= sizeof text) text[0] = 0;  // a text that does not fit is not shown cut
  }
  if (!g_gfx.device) return;
  HDC dc = g_gfx.device->GetBackDC();
  if (!dc) return;
  SetTextColor(dc, g_gfx.text_color);
  SetBkColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, OPAQUE);
  TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
  g_gfx.device->ReleaseBackDC(dc);
}

// The call that finds fps_frames above 10, the 12th since a reset, takes the measurement: 11
// frames in 200 ms give tenths = 110000 / 200 = 550, shown as 55.0.
void g_draw_fps(int32_t x, int32_t y) {
  uint32_t now = timeGetTime();
  if (g_gfx.fps_frames == 0) g_gfx.fps_time = now;
  if (g_gfx.fps_frames > 10) {
    uint32_t dt = now - g_gfx.fps_time;
    g_gfx.fps_time = now;
    if (dt != 0) {
      uint32_t total = 0, free = 0;
      if (g_gfx.device) g_gfx.device->VideoMemory(&total, &free);
      uint32_t tenths = g_gfx.fps_frames * 10000u / dt;
      std::snprintf(g_gfx.fps_text, sizeof g_gfx.fps_text, " %3d %5d.%1d  V_M = %d mou(%d, %d)  ",
                    static_cast<int>(dt / 10), static_cast<int>(tenths / 10), static_cast<int>(tenths % 10),
                    static_cast<int>(total - free), inp_mouse_x(), inp_mouse_y());
    }
    g_gfx.fps_frames = 0;
  }
  g_text_out(x, y, "%s", g_gfx.fps_text);
  ++g_gfx.fps_frames;
}
