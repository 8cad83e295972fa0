// Small services of the graphics module for the base library and the frame:
// the owner window of report boxes, and the lookup tables built from the
// display's 16-bit layout.
#pragma once

#include "platform/types.h"

// Installs the report hooks: the owner window is the game's window
// (g_get_window); the other four hooks do nothing.
void g_set_report_hooks();
// The window of the current display device; null without one.
HWND g_get_window();
// Builds the front end's two lookup tables from its 16-bit layout (old ones
// are freed first): g_gfx.tables[0], 256 native pixels of the grey levels
// 0 to 255 (also the default palette of multi-frame pictures), and
// g_gfx.tables[1], every native 16-bit pixel at half intensity (65536
// entries), for 50 % blends. g_done frees them.
void g_build_blend_tables();
