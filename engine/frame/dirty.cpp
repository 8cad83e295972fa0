/*
 * Keeps the scene's grid of redraw counters. SetSize splits each side into equal cells and
 * allocates them zeroed. Invalidate writes a frame count into every cell that a clipped rectangle
 * covers. Collect passes the grid to dirty_collect_runs, which turns due cells into rectangles and
 * counts each one down. Until SetSize has allocated cells, Invalidate and Collect do nothing.
 */
#include "engine/frame/dirty.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"

bool spr_rect_intersect(rectCTy* out, const rectCTy& a, const rectCTy& b) {
  int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  // Right edges are summed in 64 bits, so INT32_MAX - 1 plus a width of INT32_MAX does not
  // overflow.
  int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
  int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
  out->x = static_cast<int32_t>(x0);
  out->y = static_cast<int32_t>(y0);
  if (x1 - x0 < 1 || y1 - y0 < 1) {
    out->w = out->h = 0;
    return false;
  }
  out->w = static_cast<int32_t>(x1 - x0);
  out->h = static_cast<int32_t>(y1 - y0);
  return true;
}

bool dirty_collect_runs(int32_t* cells, int32_t cols, int32_t rows, int32_t cell_w, int32_t cell_h,
                        rectCTy* out, int32_t capacity, int32_t* count) {
  int32_t n = 0;
  bool overflow = false;
  bool prev_row_full = false;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t* row = cells + size_t(r) * size_t(cols);
    bool row_full = false;
    for (int32_t c = 0; c < cols;) {
      if (row[c] <= 0) {
        row[c++] = 0;
        continue;
      }
      int32_t start = c;
      while (c < cols && row[c] >= 1) --row[c++];
      if (overflow) continue;  // keep counting down: the whole area is drawn anyway
      if (start == 0 && c == cols) {
        row_full = true;
        // A whole row yields exactly one run, so when the row above was whole, out[n - 1] is its
        // rectangle and simply grows by one cell height.
        if (prev_row_full) {
          out[n - 1].h += cell_h;
          continue;
        }
      }
      if (n == capacity) {
        overflow = true;
        continue;
      }
      out[n++] = rectCTy{start * cell_w, r * cell_h, (c - start) * cell_w, cell_h};
    }
    prev_row_full = row_full;
  }
  if (overflow) {
    out[0] = rectCTy{0, 0, cols * cell_w, rows * cell_h};
    n = 1;
  }
  *count = n;
  return !overflow;
}

namespace {
int32_t cells_for(int32_t size) {
  if (size <= 0) return 0;
  if (size < 16) return size;
  // For example, 800 gives 16 cells of 50, 600 gives 20 cells of 30, and a prime such as 97 gives
  // 97 cells of 1.
  if (size % 16 == 0) return 16;
  for (int32_t n = 17; n < size; ++n)
    if (size % n == 0) return n;
  return size;
}
}  // namespace

DirtyGrid::~DirtyGrid() { bl_free(cells); }

void DirtyGrid::SetSize(int32_t width, int32_t height) {
  cols = cells_for(width);
  rows = cells_for(height);
  cell_w = cols ? width / cols : 0;
  cell_h = rows ? height / rows : 0;
  bl_free(cells);
  cells = nullptr;
  count = 0;
  if (cols && rows) {
    cells = static_cast<int32_t*>(bl_calloc_n(size_t(cols) * size_t(rows), sizeof(int32_t)));
    // If allocation fails, the grid is left empty, so later calls return at once.
    if (!cells) cols = rows = cell_w = cell_h = 0;
  }
}

void DirtyGrid::Invalidate(const rectCTy& rect, const rectCTy& clip, int32_t frames) {
  if ((rect.w == 0 && rect.h == 0) || cell_w == 0 || cell_h == 0 || !cells) return;
  rectCTy r;
  if (!spr_rect_intersect(&r, rect, clip)) return;
  // The last pixel is x + w - 1, so x 49 with w 2 covers pixels 49 and 50: cells 0 and 1 when
  // cells are 50 wide.
  int32_t c0 = r.x / cell_w, c1 = static_cast<int32_t>((int64_t(r.x) + r.w - 1) / cell_w);
  int32_t r0 = r.y / cell_h, r1 = static_cast<int32_t>((int64_t(r.y) + r.h - 1) / cell_h);
  // A clipped rectangle that starts left of or above the grid, or reaches past it, is dropped
  // whole rather than trimmed.
  if (r.x < 0 || r.y < 0 || c1 >= cols || r1 >= rows || r0 > r1) return;
  for (int32_t y = r0; y <= r1; ++y)
    for (int32_t x = c0; x <= c1; ++x) cells[size_t(y) * size_t(cols) + size_t(x)] = frames;
}

void DirtyGrid::Collect() {
  count = 0;
  if (!cells) return;
  dirty_collect_runs(cells, cols, rows, cell_w, cell_h, rects, DIRTY_MAX_RECTS, &count);
}
