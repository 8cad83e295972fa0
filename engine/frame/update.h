// Window-level update regions: areas that must reach the window again (what
// the system asks to repaint, the whole screen after activation, the box of
// the frame-rate line), flagged in a grid of 32 x 24-pixel cells and copied
// from the back surface by the end-of-frame step, which also presents the
// frame once.
#pragma once

#include <cstdint>

#include "engine/image/pel.h"

class imgCTy;
struct DynArray;

constexpr int32_t UPD_CELL_W = 32;
constexpr int32_t UPD_CELL_H = 24;
constexpr int32_t UPD_MAX_RECTS = 1000;

struct UpdateRegions {
  uint8_t* cells;  // cols x rows flags; the last column and row may be partial cells
  int32_t cols, rows;
  rectCTy screen;
  int32_t ready;
  int32_t count;
  rectCTy rects[UPD_MAX_RECTS];
  uint32_t surfaces_seen;  // g_gfx.surfaces_renewed when the whole screen was last flagged
};

extern UpdateRegions g_upd;
// Draw the frame-rate line at the end of each frame ("NEED_DRAW_FPS").
extern int32_t g_upd_draw_fps;

// An item drawn over the update rectangles before they reach the window.
struct OverlayItem {
  OverlayItem* next;
  uint32_t flags;  // bit 0 visible
  int32_t x, y, w, h;
  const rectCTy* frame_rects;  // per-frame rectangles, or null
  int32_t frame;
  rectCTy rect;  // current rectangle, computed for rect_frame
  int32_t rect_frame;
  void (*draw)(OverlayItem* item, int32_t x, int32_t y, const rectCTy* r, imgCTy* target);
  void (*get_rect)(OverlayItem* item, rectCTy* out);
  int32_t redraw_whole;
  rectCTy clip;
  const int32_t* parent_offset;  // {dx, dy} or null
};

extern OverlayItem* g_overlay_items;

// A new grid for the current screen size (g_gfx), nothing flagged.
void g_upd_init();
// g_upd_init and an empty overlay item list.
void g_upd_reset();
void g_upd_done();
// Flags the cells of `r` clipped to `bounds`, and the cells just past its
// right and bottom edges.
void g_upd_invalidate(const rectCTy& r, const rectCTy& bounds);
void g_upd_invalidate_rect(int32_t x, int32_t y, int32_t w, int32_t h);
// Flagged cells to rectangles inside the screen (the whole screen with page
// flipping, or when they do not fit in the list).
void g_upd_collect();
// The frame-rate line, then the one present of the frame: a flip (which the
// device makes only when the picture changed); else the whole back surface
// when g_present asked for it; else the collected rectangles.
void g_upd_flush();
// Restores lost surfaces, then draws the overlays onto the back surface.
void g_restore_surfaces();
void g_overlay_draw(imgCTy* target);
// The whole end-of-frame step.
void g_end_frame();

// Overlay resources: kind 1 to 4 and the data each owns (kind 2: a
// multi-frame picture file).
struct OverlayResource {
  int32_t kind;
  void* data;
};
DynArray* g_overlay_resources();
void g_overlay_res_init();
void g_overlay_res_done();
