#include "platform/window/picture_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture of `w` x `h` pixels of `bpp` bytes, each row padded by `pad`
// bytes that are not part of it.
struct Pic {
  int w, h, bpp, pitch;
  std::vector<uint8_t> bytes;
  Pic(int w_, int h_, int bpp_, int pad = 0) : w(w_), h(h_), bpp(bpp_), pitch(w_ * bpp_ + pad) {
    bytes.resize(size_t(pitch) * size_t(h));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + i / 7);
  }
  uint8_t* at(int x, int y) { return bytes.data() + size_t(y) * size_t(pitch) + size_t(x) * size_t(bpp); }
  void Change(const SDL_Rect& r) {
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x) at(x, y)[0] ^= 0x5A;
  }
};

std::vector<SDL_Rect> changes(const Pic& now, const Pic& before) {
  return plat::changed_rects(now.bytes.data(), now.pitch, before.bytes.data(), before.pitch, now.w, now.h, now.bpp);
}

std::string text(std::vector<SDL_Rect> rects) {
  std::sort(rects.begin(), rects.end(),
            [](const SDL_Rect& a, const SDL_Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::string out;
  for (const SDL_Rect& r : rects)
    out += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h) + ")";
  return out;
}

}  // namespace

// Each change comes back bounded to its pixels, however it lies across the
// tiles it is found in; changes far apart stay apart.
TEST(ChangedRects, BoundEachChangeToItsPixels) {
  const struct {
    const char* what;
    int bpp;
    std::vector<SDL_Rect> changed;
    const char* expected;
  } cases[] = {
      {"nothing", 2, {}, ""},
      {"the first pixel", 2, {{0, 0, 1, 1}}, "(0,0 1x1)"},
      {"the last pixel", 2, {{799, 599, 1, 1}}, "(799,599 1x1)"},
      {"a pixel in a tile's middle", 4, {{417, 263, 1, 1}}, "(417,263 1x1)"},
      {"a sprite across four tiles", 2, {{20, 10, 24, 24}}, "(20,10 24x24)"},
      {"two sprites far apart", 2, {{10, 10, 16, 16}, {700, 500, 16, 16}}, "(10,10 16x16)(700,500 16x16)"},
      {"a sprite and its old place, close", 2, {{100, 100, 32, 32}, {104, 102, 32, 32}}, "(100,100 36x34)"},
      {"a line across the picture", 3, {{0, 300, 800, 1}}, "(0,300 800x1)"},
      {"a column down the picture", 2, {{100, 0, 3, 600}}, "(100,0 3x600)"},
      {"the whole picture", 2, {{0, 0, 800, 600}}, "(0,0 800x600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pic before(800, 600, c.bpp, 6);
    Pic now = before;
    for (const SDL_Rect& r : c.changed) now.Change(r);
    EXPECT_EQ(text(changes(now, before)), c.expected);
  }
}

// A byte that changed inside a pixel of 3 or 4 bytes makes the pixel
// changed, not its neighbour; bytes past a row's end are no pixels.
TEST(ChangedRects, ABytesPixelIsTheOneThatChanged) {
  for (int bpp : {2, 3, 4}) {
    SCOPED_TRACE(bpp);
    const Pic before(45, 20, bpp, 5);
    Pic now = before;
    now.at(44, 19)[bpp - 1] ^= 1;
    EXPECT_EQ(text(changes(now, before)), "(44,19 1x1)");
    now = before;
    for (int y = 0; y < 20; ++y) now.bytes[size_t(y) * size_t(now.pitch) + size_t(45 * bpp)] ^= 1;
    EXPECT_EQ(text(changes(now, before)), "");
  }
}

// However the changes lie, every changed pixel is covered, no rectangle
// leaves the picture, and no more than the bound come back.
TEST(ChangedRects, CoverEveryChangedPixelWithinTheBound) {
  std::mt19937 random(7);
  for (int density : {1, 20, 300, 5000, 100000}) {
    SCOPED_TRACE(density);
    const Pic before(800, 600, 2);
    Pic now = before;
    std::uniform_int_distribution<int> x(0, 799), y(0, 599);
    for (int i = 0; i < density; ++i) now.Change(SDL_Rect{x(random), y(random), 1, 1});
    const std::vector<SDL_Rect> rects = changes(now, before);
    EXPECT_LE(rects.size(), size_t(plat::kMostChangedRects));
    for (const SDL_Rect& r : rects) {
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= 800 && r.y + r.h <= 600) << text({r});
    }
    long uncovered = 0;
    for (int py = 0; py < 600; ++py)
      for (int px = 0; px < 800; ++px) {
        if (now.at(px, py)[0] == before.bytes[size_t(py) * size_t(before.pitch) + size_t(px) * 2]) continue;
        const SDL_Point p{px, py};
        uncovered +=
            std::none_of(rects.begin(), rects.end(), [&](const SDL_Rect& r) { return SDL_PointInRect(&p, &r); });
      }
    EXPECT_EQ(uncovered, 0);
  }
}
