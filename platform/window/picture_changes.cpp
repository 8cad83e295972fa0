#include "platform/window/picture_changes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace plat {
namespace {

// A tile is this many pixels wide and rows high: a row of it is compared at
// once, and its changes are bounded to the pixel.
constexpr int kTileW = 32;
constexpr int kTileH = 16;
// Two rectangles are joined when the one round both is at most this much
// larger than the two: the pixels sent for nothing cost less than a request.
constexpr long kJoinSlack = long(kTileW) * kTileH;
// Past this many runs of changed tiles, each band of tiles becomes one
// rectangle before they are joined pairwise.
constexpr size_t kMostRuns = 64;

// Pixels [x0, x1) x [y0, y1); empty when x1 <= x0.
struct Box {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  bool empty() const { return x1 <= x0; }
};

Box join(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

long area(const Box& b) { return long(b.x1 - b.x0) * long(b.y1 - b.y0); }

// How much larger the rectangle round both is than the two (less than
// nothing where they overlap).
long join_cost(const Box& a, const Box& b) { return area(join(a, b)) - area(a) - area(b); }

// The first and last pixel of `n` bytes that differ, when any does.
bool differing_pixels(const uint8_t* a, const uint8_t* b, int n, int bytes_per_pixel, int* first, int* last) {
  int i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return false;
  int j = n - 1;
  while (a[j] == b[j]) --j;
  *first = i / bytes_per_pixel;
  *last = j / bytes_per_pixel;
  return true;
}

// The runs of changed tiles side by side in each band of tiles, each
// bounded by the changed pixels it holds.
std::vector<Box> changed_runs(const uint8_t* now, int now_pitch, const uint8_t* before, int before_pitch, int width,
                              int height, int bpp) {
  std::vector<Box> runs;
  const int columns = (width + kTileW - 1) / kTileW;
  const size_t row_bytes = size_t(width) * size_t(bpp);
  std::vector<Box> tiles(static_cast<size_t>(columns));
  for (int band = 0; band < height; band += kTileH) {
    std::fill(tiles.begin(), tiles.end(), Box{});
    for (int y = band; y < std::min(height, band + kTileH); ++y) {
      const uint8_t* a = now + size_t(y) * size_t(now_pitch);
      const uint8_t* b = before + size_t(y) * size_t(before_pitch);
      if (std::memcmp(a, b, row_bytes) == 0) continue;
      for (int column = 0; column < columns; ++column) {
        const int x = column * kTileW;
        const int n = std::min(kTileW, width - x) * bpp;
        const size_t at = size_t(x) * size_t(bpp);
        int first = 0, last = 0;
        if (std::memcmp(a + at, b + at, size_t(n)) == 0 || !differing_pixels(a + at, b + at, n, bpp, &first, &last))
          continue;
        tiles[size_t(column)] = join(tiles[size_t(column)], Box{x + first, y, x + last + 1, y + 1});
      }
    }
    Box run;
    for (const Box& tile : tiles) {
      if (tile.empty() && !run.empty()) {
        runs.push_back(run);
        run = Box{};
      }
      run = join(run, tile);
    }
    if (!run.empty()) runs.push_back(run);
  }
  return runs;
}

// Each band's runs as one rectangle.
std::vector<Box> one_per_band(const std::vector<Box>& runs) {
  std::vector<Box> bands;
  int band = -1;
  for (const Box& run : runs) {
    if (run.y0 / kTileH != band) {
      band = run.y0 / kTileH;
      bands.push_back(run);
    } else {
      bands.back() = join(bands.back(), run);
    }
  }
  return bands;
}

}  // namespace

std::vector<SDL_Rect> changed_rects(const uint8_t* now, int now_pitch, const uint8_t* before, int before_pitch,
                                    int width, int height, int bytes_per_pixel) {
  std::vector<SDL_Rect> out;
  if (!now || !before || width <= 0 || height <= 0 || bytes_per_pixel <= 0) return out;
  std::vector<Box> boxes = changed_runs(now, now_pitch, before, before_pitch, width, height, bytes_per_pixel);
  if (boxes.size() > kMostRuns) boxes = one_per_band(boxes);
  // Joins the two that cost least, while that is little or there are too many.
  while (boxes.size() > 1) {
    size_t best_i = 0, best_j = 1;
    long best = LONG_MAX;
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size(); ++j)
        if (const long cost = join_cost(boxes[i], boxes[j]); cost < best) {
          best = cost;
          best_i = i;
          best_j = j;
        }
    if (best > kJoinSlack && boxes.size() <= size_t(kMostChangedRects)) break;
    boxes[best_i] = join(boxes[best_i], boxes[best_j]);
    boxes.erase(boxes.begin() + long(best_j));
  }
  for (const Box& b : boxes) out.push_back(SDL_Rect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
  return out;
}

}  // namespace plat
