/*
 * Checks the dirty grid: cell sizes for each scene size, which cells a rectangle flags, how many
 * frames flagged cells stay due, whole-row merging, the whole-area fallback on overflow, and
 * 64-bit rectangle intersection.
 */
#include "engine/frame/dirty.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each call is one collection, so it also counts every due cell down by one.
std::vector<rectCTy> collect(DirtyGrid& g) {
  g.Collect();
  return std::vector<rectCTy>(g.rects, g.rects + g.count);
}

TEST(DirtyGrid, CellSizesFollowTheSceneSize) {
  struct {
    int32_t size, cells, cell;
  } cases[] = {{0, 0, 0},    {1, 1, 1},    {15, 15, 1},   {16, 16, 1},   {32, 16, 2},
               {800, 16, 50}, {600, 20, 30}, {17, 17, 1},  {34, 17, 2},   {97, 97, 1},
               {480, 16, 30}, {100, 20, 5},  {38, 19, 2}};
  for (const auto& c : cases) {
    DirtyGrid g;
    // The other side stays 16, which always gives 16 cells of 1.
    g.SetSize(c.size, 16);
    EXPECT_EQ(g.cols, c.cells) << c.size;
    EXPECT_EQ(g.cell_w, c.cell) << c.size;
    g.SetSize(16, c.size);
    EXPECT_EQ(g.rows, c.cells) << c.size;
    EXPECT_EQ(g.cell_h, c.cell) << c.size;
  }
}

TEST(DirtyGrid, FlaggedCellsAreDrawnInThreeFrames) {
  DirtyGrid g;
  g.SetSize(800, 600);
  const rectCTy all{0, 0, 800, 600};
  // At 800 x 600 the cells are 50 x 30, so 60,40 falls in column 1, row 1. Three collections
  // report that cell, and the fourth finds it at 0.
  g.Invalidate({60, 40, 10, 10}, all, 3);
  for (int frame = 0; frame < 3; ++frame)
    EXPECT_EQ(collect(g), (std::vector<rectCTy>{{50, 30, 50, 30}})) << frame;
  EXPECT_TRUE(collect(g).empty());
}

TEST(DirtyGrid, WhichCellsARectangleFlags) {
  const rectCTy all{0, 0, 800, 600};
  struct {
    rectCTy r;
    std::vector<rectCTy> expected;
  } cases[] = {
      // A 1-pixel-wide rectangle at a cell's right edge flags only that cell.
      {{49, 0, 1, 1}, {{0, 0, 50, 30}}},
      {{49, 29, 2, 2}, {{0, 0, 100, 30}, {0, 30, 100, 30}}},
      {{0, 0, 0, 0}, {}},
      {{10, 10, 0, 5}, {}},
      {{-100, -100, 120, 120}, {{0, 0, 50, 30}}},
      {{790, 590, 100, 100}, {{750, 570, 50, 30}}},
      {{900, 0, 10, 10}, {}},
  };
  // The clip cuts first: -100,-100 120x120 becomes 0,0 20x20 and flags cell 0, while 790,590
  // becomes a 10x10 rectangle in the last cell.
  for (const auto& c : cases) {
    DirtyGrid g;
    g.SetSize(800, 600);
    g.Invalidate(c.r, all, 3);
    EXPECT_EQ(collect(g), c.expected) << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h;
  }
  // A clip that starts left of the grid flags nothing.
  DirtyGrid g;
  g.SetSize(800, 600);
  // The intersection is still -10,0 20x10, and its negative x makes Invalidate drop it.
  g.Invalidate({-10, 0, 20, 10}, {-20, 0, 100, 100}, 3);
  EXPECT_TRUE(collect(g).empty());
}

TEST(DirtyGrid, WholeRowsMergeDownward) {
  const rectCTy all{0, 0, 800, 600};
  DirtyGrid g;
  g.SetSize(800, 600);
  g.Invalidate({0, 0, 800, 60}, all, 3);
  EXPECT_EQ(collect(g), (std::vector<rectCTy>{{0, 0, 800, 60}}));

  g.SetSize(800, 600);
  g.Invalidate({0, 0, 800, 30}, all, 3);
  g.Invalidate({0, 30, 750, 30}, all, 3);  // one cell missing in the second row
  // Writing 1 replaces the 3 in column 2 of row 1; the cell is still due, so the run stays
  // unbroken.
  g.Invalidate({100, 30, 50, 1}, all, 1);  // a shorter counter inside the run
  EXPECT_EQ(collect(g), (std::vector<rectCTy>{{0, 0, 800, 30}, {0, 30, 750, 30}}));

  // Separate runs of one row; whole rows after a partial one start anew.
  g.SetSize(800, 600);
  g.Invalidate({0, 0, 50, 30}, all, 1);
  g.Invalidate({200, 0, 100, 30}, all, 1);
  // Row 0 is not whole, so the whole rows 1 and 2 start a new rectangle and merge with each other.
  g.Invalidate({0, 30, 800, 60}, all, 1);
  EXPECT_EQ(collect(g), (std::vector<rectCTy>{{0, 0, 50, 30}, {200, 0, 100, 30}, {0, 30, 800, 60}}));
}

TEST(DirtyGrid, TooManyRunsBecomeTheWholeArea) {
  // 2000 x 1000 pixels of 1-pixel cells: every other cell gives 1000 runs
  // per row; the list cannot hold them.
  std::vector<int32_t> cells(2000 * 2, 0);
  // Even indices hold 2, giving 1000 single-cell runs per row and 2000 in all against a capacity
  // of 1000.
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = 2;
  std::vector<rectCTy> out(1000);
  int32_t n = 0;
  EXPECT_FALSE(dirty_collect_runs(cells.data(), 2000, 2, 1, 1, out.data(), 1000, &n));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0], (rectCTy{0, 0, 2000, 2}));
  for (size_t i = 0; i < cells.size(); i += 2) ASSERT_EQ(cells[i], 1);  // still counted down

  std::fill(cells.begin(), cells.end(), 0);
  // Index 5 is column 5 of row 0: a single 1x1 run fits, so the call returns true.
  cells[5] = 1;
  EXPECT_TRUE(dirty_collect_runs(cells.data(), 2000, 2, 1, 1, out.data(), 1000, &n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0], (rectCTy{5, 0, 1, 1}));
}

TEST(DirtyGrid, RectangleIntersection) {
  rectCTy r;
  EXPECT_TRUE(spr_rect_intersect(&r, {0, 0, 10, 10}, {5, 5, 10, 10}));
  EXPECT_EQ(r, (rectCTy{5, 5, 5, 5}));
  EXPECT_FALSE(spr_rect_intersect(&r, {0, 0, 10, 10}, {10, 0, 5, 5}));
  EXPECT_EQ(r.w, 0);
  EXPECT_EQ(r.h, 0);
  // The overlap is the single column at INT32_MAX - 1, since the second rectangle ends at
  // INT32_MAX.
  EXPECT_TRUE(spr_rect_intersect(&r, {INT32_MAX - 1, 0, INT32_MAX, 1}, {0, 0, INT32_MAX, 1}));
  EXPECT_EQ(r, (rectCTy{INT32_MAX - 1, 0, 1, 1}));
}

}  // namespace
