/*
 * Gives the base library's report boxes the display device's window as their owner, and builds
 * g_gfx's grey and half-intensity tables from g_gfx's channel masks, so those masks must be set
 * before g_build_blend_tables runs.
 */
#include "engine/display/g_hooks.h"

#include "base/alloc.h"
#include "base/report.h"
#include "engine/frame/gfx.h"
#include "platform/window/gdi.h"

namespace {
void nothing() {}
void nothing_with(int32_t) {}
}  // namespace

HWND g_get_window() { return g_gfx.device ? g_gfx.device->Window() : nullptr; }

void g_set_report_hooks() {
  // Static, so the pointer handed to bl_set_report_hooks stays valid for the rest of the program.
  static const ReportHooks hooks = {&g_get_window, &nothing, &nothing, &nothing, &nothing_with};
  bl_set_report_hooks(&hooks);
}

void g_build_blend_tables() {
  for (uint16_t*& t : g_gfx.tables) {
    bl_free(t);
    t = nullptr;
  }
  auto* grey = static_cast<uint16_t*>(bl_malloc(256 * sizeof(uint16_t)));
  auto* half = static_cast<uint16_t*>(bl_malloc(65536 * sizeof(uint16_t)));
  // If an allocation fails, that table stays null and the other one is still built.
  if (grey)
    for (uint32_t i = 0; i < 256; ++i) grey[i] = g_make_color(RGB(BYTE(i), BYTE(i), BYTE(i)));
  if (half) {
    // Each channel halved inside its own field: the bits that would cross
    // into the next field are masked off after the shift.
    const uint32_t keep = ((g_gfx.red_mask >> 1) & g_gfx.red_mask) | ((g_gfx.green_mask >> 1) & g_gfx.green_mask) |
                          ((g_gfx.blue_mask >> 1) & g_gfx.blue_mask);
    // With R5G6B5 masks, keep is 0x7BEF, so white 0xFFFF becomes 0x7FFF & 0x7BEF = 0x7BEF: red's
    // low bit no longer lands in green's top bit.
    for (uint32_t p = 0; p < 65536; ++p) half[p] = static_cast<uint16_t>((p >> 1) & keep);
  }
  g_gfx.tables[0] = grey;
  g_gfx.tables[1] = half;
}
