/*
 * Tracks changed screen areas each frame as a grid of one-byte cell flags, turns them into
 * rectangles and sends those to the display device. g_end_frame sets the order: flag the whole
 * screen after surfaces are renewed, collect flagged cells into g_upd.rects, restore surfaces and
 * redraw overlays over those rectangles, then copy or present. The grid's size comes from g_gfx's
 * width and height when g_upd_init runs; while ready is 0 the invalidate, collect, flush and
 * overlay calls do nothing.
 */
#include "engine/frame/update.h"

#include <cstring>

#include "base/alloc.h"
#include "base/array.h"
#include "engine/frame/dirty.h"
#include "engine/frame/gfx.h"
#include "engine/frame/multiframe.h"
#include "platform/window/window.h"

UpdateRegions g_upd;
int32_t g_upd_draw_fps = 0;
OverlayItem* g_overlay_items = nullptr;

namespace {
DynArray* g_resources = nullptr;
}

void g_upd_init() {
  bl_free(g_upd.cells);
  g_upd.cells = nullptr;
  g_upd.ready = 0;
  g_upd.count = 0;
  g_upd.screen = rectCTy{0, 0, g_gfx.width, g_gfx.height};
  g_upd.surfaces_seen = g_gfx.surfaces_renewed;  // regions built for these surfaces
  if (g_gfx.width <= 0 || g_gfx.height <= 0) {
    g_upd.cols = g_upd.rows = 0;
    return;
  }
  // Rounded up: the pixels of a partial last column or row are flagged too.
  g_upd.cols = (g_gfx.width + UPD_CELL_W - 1) / UPD_CELL_W;
  // A height of 100 with cells 32 high gives 4 rows, the last covering 4 pixels.
  g_upd.rows = (g_gfx.height + UPD_CELL_H - 1) / UPD_CELL_H;
  g_upd.cells = static_cast<uint8_t*>(bl_calloc_n(size_t(g_upd.cols) * size_t(g_upd.rows), 1));
  g_upd.ready = g_upd.cells != nullptr;
}

void g_upd_reset() {
  g_upd_init();
  g_overlay_items = nullptr;
}

void g_upd_done() {
  bl_free(g_upd.cells);
  g_upd.cells = nullptr;
  g_upd.ready = 0;
  g_upd.count = 0;
}

void g_upd_invalidate(const rectCTy& r, const rectCTy& bounds) {
  if (!g_upd.ready) return;
  rectCTy c;
  if (!spr_rect_intersect(&c, r, bounds) || c.x < 0 || c.y < 0) return;
  // The end cell comes from x + w, one past the last pixel, so x 0 and w 32 with 32-wide cells
  // flags columns 0 and 1; 64 bits keep that sum from overflowing.
  int64_t c0 = c.x / UPD_CELL_W, c1 = (int64_t(c.x) + c.w) / UPD_CELL_W;
  int64_t r0 = c.y / UPD_CELL_H, r1 = (int64_t(c.y) + c.h) / UPD_CELL_H;
  if (c1 >= g_upd.cols) c1 = g_upd.cols - 1;
  if (r1 >= g_upd.rows) r1 = g_upd.rows - 1;
  for (int64_t y = r0; y <= r1; ++y)
    for (int64_t x = c0; x <= c1; ++x) g_upd.cells[y * g_upd.cols + x] = 1;
}

void g_upd_invalidate_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  g_upd_invalidate(rectCTy{x, y, w, h}, g_upd.screen);
}

void g_upd_collect() {
  if (!g_upd.ready) return;
  int32_t cells[64];
  // The flags are counters of one frame: each row is collected through the
  // shared run walker on a copy widened to 32 bits.
  size_t total = size_t(g_upd.cols) * size_t(g_upd.rows);
  // If a larger grid's copy cannot be allocated, the flags stay set for the next collect.
  int32_t* wide = total <= 64 ? cells : static_cast<int32_t*>(bl_malloc(total * sizeof(int32_t)));
  if (!wide) return;
  for (size_t i = 0; i < total; ++i) wide[i] = g_upd.cells[i];
  std::memset(g_upd.cells, 0, total);
  int32_t n = 0;
  // New rectangles are appended after those already counted, limited to the room left.
  dirty_collect_runs(wide, g_upd.cols, g_upd.rows, UPD_CELL_W, UPD_CELL_H, g_upd.rects + g_upd.count,
                     UPD_MAX_RECTS - g_upd.count, &n);
  if (wide != cells) bl_free(wide);
  // Rectangles of partial cells end at the screen's edge.
  int32_t kept = g_upd.count;
  for (int32_t i = g_upd.count; i < g_upd.count + n; ++i) {
    rectCTy r;
    if (spr_rect_intersect(&r, g_upd.rects[i], g_upd.screen)) g_upd.rects[kept++] = r;
  }
  g_upd.count = kept;
  // Flip modes replace the list with one full-screen rectangle, so overlays redraw everywhere.
  if (g_gfx.device && (g_gfx.device->Flags() & G_MODE_FLIP)) {
    g_upd.rects[0] = g_upd.screen;
    g_upd.count = 1;
  }
}

void g_upd_flush() {
  if (!g_upd.ready) return;
  if (g_upd_draw_fps) g_draw_fps(10, 10);
  gfxDeviceI* device = g_gfx.device;
  // present_due is cleared even when there is no device.
  bool due = g_gfx.present_due != 0;
  g_gfx.present_due = 0;
  if (!device) {
    g_upd.count = 0;
    return;
  }
  if (device->Flags() & G_MODE_FLIP) {
    g_upd.count = 0;
    device->UnlockSurfaces();
    device->Present();
    return;
  }
  if (due) {
    device->Present();  // the whole back surface holds every rectangle
  } else {
    POINT origin{0, 0};
    // Windowed copies are offset by the client area's screen position.
    if (!(device->Flags() & G_MODE_FULL_SCREEN) && device->Window()) ClientToScreen(device->Window(), &origin);
    for (int32_t i = 0; i < g_upd.count; ++i) device->CopyBackToPrimary(g_upd.rects[i], origin.x, origin.y);
  }
  g_upd.count = 0;
  device->UnlockSurfaces();
}

void g_restore_surfaces() {
  if (!g_gfx.device) return;
  g_gfx.device->RestoreLostSurfaces();
  g_overlay_draw(g_gfx.device->BackImage());
}

void g_overlay_draw(imgCTy* target) {
  if (!g_upd.ready) return;
  for (OverlayItem* it = g_overlay_items; it; it = it->next) {
    if (!(it->flags & 1) || !it->draw) continue;
    int32_t dx = it->parent_offset ? it->parent_offset[0] : 0;
    int32_t dy = it->parent_offset ? it->parent_offset[1] : 0;
    // The cached rect is rebuilt only when the frame changed: from get_rect, a per-frame table
    // moved by x,y, or x,y,w,h, then shifted by the parent offset.
    if (it->rect_frame != it->frame) {
      if (it->get_rect) {
        it->get_rect(it, &it->rect);
      } else if (it->frame_rects) {
        it->rect = it->frame_rects[it->frame];
        it->rect.x += it->x;
        it->rect.y += it->y;
      } else {
        it->rect = rectCTy{it->x, it->y, it->w, it->h};
      }
      it->rect.x += dx;
      it->rect.y += dy;
      it->rect_frame = it->frame;
    }
    rectCTy r;
    if (!spr_rect_intersect(&r, it->rect, it->clip)) continue;
    int32_t ox = it->x + dx, oy = it->y + dy;
    // A whole redraw draws the visible part once; otherwise each overlap with an update rectangle
    // is drawn, in coordinates relative to the item's origin.
    if (it->redraw_whole) {
      rectCTy local{r.x - ox, r.y - oy, r.w, r.h};
      it->draw(it, ox, oy, &local, target);
      it->redraw_whole = 0;
      continue;
    }
    for (int32_t i = 0; i < g_upd.count; ++i) {
      rectCTy o;
      if (!spr_rect_intersect(&o, r, g_upd.rects[i])) continue;
      rectCTy local{o.x - ox, o.y - oy, o.w, o.h};
      it->draw(it, ox, oy, &local, target);
    }
  }
}

void g_end_frame() {
  // Surfaces made anew (a mode switch) or restored since: the whole screen
  // goes to the window again.
  if (g_upd.surfaces_seen != g_gfx.surfaces_renewed) {
    g_upd.surfaces_seen = g_gfx.surfaces_renewed;
    g_upd_invalidate_rect(0, 0, g_gfx.width, g_gfx.height);
  }
  // The fps counter's area is flagged each frame it shows.
  if (g_upd_draw_fps) g_upd_invalidate_rect(10, 10, 400, 20);
  g_upd_collect();
  g_restore_surfaces();
  g_upd_flush();
}

DynArray* g_overlay_resources() { return g_resources; }

void g_overlay_res_init() {
  // Later calls keep the existing array.
  if (!g_resources) g_resources = bl_array_create(nullptr, 4, sizeof(OverlayResource), 4);
}

void g_overlay_res_done() {
  if (!g_resources) return;
  for (uint32_t i = 0; i < g_resources->count; ++i) {
    OverlayResource res;
    bl_array_get(g_resources, i, &res);
    // Kind 2 is a FrameFile to close; other kinds are plain allocations.
    if (res.kind == 2)
      FrameFile::Close(static_cast<FrameFile*>(res.data));
    else
      bl_free(res.data);
  }
  bl_array_free(g_resources);
  g_resources = nullptr;
}
