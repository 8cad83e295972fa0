// The scene's record of areas to redraw: a grid of frame counters over the
// scene. Flagging a rectangle sets its cells to the number of frames it must
// still be drawn in; each collection turns the cells that are due into
// rectangles (whole rows merging downward) and counts them down by one.
#pragma once

#include <cstdint>

#include "engine/image/pel.h"

constexpr int32_t DIRTY_MAX_RECTS = 1000;

struct DirtyGrid {
  DirtyGrid() = default;
  ~DirtyGrid();
  DirtyGrid(const DirtyGrid&) = delete;
  DirtyGrid& operator=(const DirtyGrid&) = delete;

  // Chooses the cells for a scene of width x height (per axis: below 16
  // pixels one cell per pixel, a multiple of 16 gives 16 cells, otherwise the
  // smallest count from 17 up that divides the size) and clears them.
  void SetSize(int32_t width, int32_t height);
  // Sets every cell under the part of `rect` inside `clip` to `frames`.
  void Invalidate(const rectCTy& rect, const rectCTy& clip, int32_t frames);
  // Due cells to rectangles in `rects` (replacing the list). When the runs
  // would not fit in the list, the list becomes the grid's whole area.
  void Collect();

  int32_t count = 0;
  rectCTy rects[DIRTY_MAX_RECTS] = {};
  int32_t* cells = nullptr;  // cols x rows, row by row
  int32_t cols = 0, rows = 0;
  int32_t cell_w = 0, cell_h = 0;
};

// The common part of two rectangles in `out`: true when it is at least
// 1 x 1; otherwise out's width and height are 0.
bool spr_rect_intersect(rectCTy* out, const rectCTy& a, const rectCTy& b);

// Turns a grid of flags or counters into rectangles, shared by the scene's
// grid and the window's update regions: each run of due cells (value >= 1,
// counted down by one) becomes one rectangle, a whole-row run directly below
// another whole-row run extends it. Cells at 0 or below are set to 0.
// Returns false, with `out` holding the single rectangle of the whole grid,
// when the runs do not fit in `capacity`.
bool dirty_collect_runs(int32_t* cells, int32_t cols, int32_t rows, int32_t cell_w, int32_t cell_h,
                        rectCTy* out, int32_t capacity, int32_t* count);
