// Sprites and the scene: what a change flags, the order and placement of
// redraws, the pixel-exact hit test, and links that never dangle.
#include "engine/frame/spr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/img_rle8.h"
#include "engine/image/img_row.h"
#include "engine/image/pal.h"
#include "engine/image/test_img.h"

namespace {

// A sprite that records its draws instead of drawing.
struct RecSprite : sprCTy {
  RecSprite(std::string n, rectCTy size, std::vector<std::string>* l = nullptr) : name(std::move(n)), box(size), log(l) {}
  ~RecSprite() override { Unlink(); }
  void Draw() override {
    if (log) log->push_back(name);
    draws.push_back(ctx);
  }
  rectCTy GetRect() override { return {x + box.x, y + box.y, box.w, box.h}; }
  std::string name;
  rectCTy box;
  std::vector<std::string>* log;
  std::vector<DrawContext> draws;
};

std::vector<rectCTy> due(sprsCTy& s) {
  s.grid.Collect();
  std::vector<rectCTy> out(s.grid.rects, s.grid.rects + s.grid.count);
  s.grid.count = 0;
  return out;
}

// A plain 16-bit image of one pixel value.
std::unique_ptr<imgRowCTy> solid(int32_t w, int32_t h, uint16_t pel) {
  auto img = std::make_unique<imgRowCTy>();
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  img->SetSize(w, h, &fmt);
  img->Fill(pel, nullptr);
  return img;
}

// The 2 x 2-pixel cells that the due rectangles cover (a 32 x 32 scene),
// and those of the given rectangles.
std::set<std::pair<int, int>> cells_of(const std::vector<rectCTy>& rects) {
  std::set<std::pair<int, int>> out;
  for (const rectCTy& r : rects)
    for (int y = r.y / 2; y < (r.y + r.h + 1) / 2; ++y)
      for (int x = r.x / 2; x < (r.x + r.w + 1) / 2; ++x) out.insert({x, y});
  return out;
}
std::set<std::pair<int, int>> flagged(sprsCTy& s) { return cells_of(due(s)); }

void place(sprsCTy& scene, sprCTy& s, int32_t z, int32_t x, int32_t y) {
  scene.Add(&s);
  s.SetPos(x, y);
  s.SetZ(z);
  s.Show();
}

TEST(Sprite, ChangesFlagTheOldAndNewAreaOnlyWhenSomethingChanges) {
  sprsCTy scene;
  scene.SetSize(32, 32);  // 16 x 16 cells of 2 pixels
  RecSprite s("s", {0, 0, 4, 4});
  place(scene, s, 5, 2, 2);
  // Added at (0, 0): the move flags where it was and where it is.
  EXPECT_EQ(flagged(scene), cells_of({{0, 0, 4, 4}, {2, 2, 4, 4}}));
  scene.grid.SetSize(32, 32);  // forget the counters

  s.SetPos(2, 2);
  s.SetZ(5);
  s.Show();
  EXPECT_TRUE(flagged(scene).empty()) << "same position, depth or visibility";

  s.SetPos(10, 2);
  EXPECT_EQ(flagged(scene), cells_of({{2, 2, 4, 4}, {10, 2, 4, 4}}));
  scene.grid.SetSize(32, 32);
  s.Hide();
  EXPECT_EQ(s.visible, 0);
  EXPECT_EQ(flagged(scene), cells_of({{10, 2, 4, 4}}));
  scene.grid.SetSize(32, 32);
  s.SetZ(7);
  EXPECT_EQ(flagged(scene), cells_of({{10, 2, 4, 4}}));

  // The scene's origin shifts what is flagged.
  scene.grid.SetSize(32, 32);
  scene.origin_x = 4;
  s.Show();
  EXPECT_EQ(flagged(scene), cells_of({{6, 2, 4, 4}}));

  // Outside a scene nothing is flagged and a sprite cannot be hidden.
  RecSprite free_one("f", {0, 0, 4, 4});
  free_one.Show();
  free_one.Hide();
  EXPECT_EQ(free_one.visible, 1);
  free_one.SetZ(3);
  EXPECT_EQ(free_one.z, SPR_Z_NONE);
}

TEST(Scene, RedrawDrawsTheDueAreasBackToFrontForThreeFrames) {
  sprsCTy scene;
  scene.SetSize(32, 32);
  std::vector<std::string> log;
  RecSprite back("back", {0, 0, 32, 32}, &log), first("first", {0, 0, 32, 32}, &log),
      second("second", {0, 0, 32, 32}, &log), front("front", {0, 0, 32, 32}, &log), hidden("hidden", {0, 0, 32, 32}, &log);
  place(scene, back, 100, 0, 0);
  place(scene, first, 5, 0, 0);   // equal depths: the one that got it first is in front
  place(scene, second, 5, 0, 0);
  place(scene, front, -3, 0, 0);
  place(scene, hidden, -10, 0, 0);
  hidden.Hide();
  auto target = solid(32, 32, 0);
  for (int frame = 0; frame < 3; ++frame) {
    log.clear();
    scene.Redraw(target.get());
    EXPECT_EQ(log, (std::vector<std::string>{"back", "second", "first", "front"})) << frame;
  }
  log.clear();
  scene.Redraw(target.get());
  EXPECT_TRUE(log.empty());
}

TEST(Scene, DrawContextPlacesTheSpriteAndClipsInItsOwnCoordinates) {
  sprsCTy scene;
  scene.SetSize(32, 32);
  scene.origin_x = 1;
  scene.origin_y = 2;
  RecSprite s("s", {-1, 0, 10, 10});
  place(scene, s, 0, 8, 8);
  auto target = solid(20, 20, 0);
  s.draws.clear();
  // Only a part of the sprite is due; what lies past the target is cut.
  const rectCTy clip{10, 9, 30, 4};
  scene.Draw(target.get(), scene.origin_x, scene.origin_y, &clip);
  ASSERT_EQ(s.draws.size(), 1u);
  EXPECT_EQ(s.draws[0].target, target.get());
  EXPECT_EQ(s.draws[0].x, 7);
  EXPECT_EQ(s.draws[0].y, 6);
  // Bounds on the target: x 6..15, y 6..15; overlap with the clip and the
  // target: x 10..15, y 9..12; in the sprite's own coordinates: from (3, 3).
  EXPECT_EQ(s.draws[0].clip, (rectCTy{3, 3, 6, 4}));

  s.draws.clear();
  const rectCTy away{0, 0, 5, 5};
  scene.Draw(target.get(), 1, 2, &away);
  EXPECT_TRUE(s.draws.empty());
}

TEST(Scene, PictureSpritesPaintByDepthOnlyWhereDue) {
  sprsCTy scene;
  scene.SetSize(32, 32);
  auto red = solid(32, 32, 0xF800), green = solid(8, 8, 0x07E0);
  sprImgCTy bkg, piece;
  place(scene, bkg, 100, 0, 0);
  bkg.SetImage(red.get());
  place(scene, piece, 1, 4, 6);
  piece.SetImage(green.get());
  auto target = solid(32, 32, 0);
  scene.Redraw(target.get());
  EXPECT_EQ(target->PelAtXY(0, 0), 0xF800u);
  EXPECT_EQ(target->PelAtXY(4, 6), 0x07E0u);
  EXPECT_EQ(target->PelAtXY(11, 13), 0x07E0u);
  EXPECT_EQ(target->PelAtXY(12, 13), 0xF800u);

  // Three more redraws flush the counters; then only a moved piece's old
  // and new cells are painted again.
  for (int i = 0; i < 3; ++i) scene.Redraw(target.get());
  target->Fill(0x001F, nullptr);
  piece.SetPos(20, 6);
  scene.Redraw(target.get());
  EXPECT_EQ(target->PelAtXY(4, 6), 0xF800u) << "old place repainted with the background";
  EXPECT_EQ(target->PelAtXY(20, 6), 0x07E0u);
  EXPECT_EQ(target->PelAtXY(0, 30), 0x001Fu) << "an area nothing flagged is left alone";
}

TEST(Scene, HitTestFindsTheFrontmostOpaquePixelInTheDepthRange) {
  sprsCTy scene;
  scene.SetSize(32, 32);
  auto bkg_img = solid(32, 32, 0x1234);
  // A ring: opaque border, keyed (transparent) middle. Pure black on its
  // border still counts as drawn.
  auto ring_img = solid(6, 6, 0x0000);
  const rectCTy middle{1, 1, 4, 4};
  ring_img->Fill(0xFFFF, &middle);
  ring_img->SetColorKeyPel(0xFFFF);
  sprImgCTy bkg, ring, twin, cursor;
  place(scene, bkg, 100, 0, 0);
  bkg.SetImage(bkg_img.get());
  place(scene, ring, 0, 10, 10);
  ring.SetImage(ring_img.get());
  place(scene, twin, 0, 10, 10);
  twin.SetImage(ring_img.get());
  place(scene, cursor, -1000, 0, 0);
  cursor.SetImage(bkg_img.get());

  EXPECT_EQ(scene.HitTest(-100, 200, 10, 10, nullptr), &ring) << "equal depths: the first given it is in front";
  EXPECT_EQ(scene.HitTest(-100, 200, 10, 10, &ring), &twin);
  EXPECT_EQ(scene.HitTest(-100, 200, 10, 10, &twin), &bkg);
  EXPECT_EQ(scene.HitTest(-100, 200, 12, 12, nullptr), &bkg) << "through the transparent middle";
  EXPECT_EQ(scene.HitTest(-100, 50, 12, 12, nullptr), nullptr) << "the background is out of range";
  EXPECT_EQ(scene.HitTest(-2000, 50, 1, 1, nullptr), &cursor);
  EXPECT_EQ(scene.HitTest(-100, 200, 40, 40, nullptr), nullptr) << "outside everything";
  ring.Hide();
  EXPECT_EQ(scene.HitTest(-100, 200, 10, 10, nullptr), &twin);
}

TEST(Scene, LinksNeverOutliveTheSpriteOrTheScene) {
  auto target = solid(32, 32, 0);
  {
    sprsCTy scene;
    scene.SetSize(32, 32);
    std::vector<std::string> log;
    auto gone = std::make_unique<RecSprite>("gone", rectCTy{0, 0, 32, 8}, &log);
    RecSprite stays("stays", {0, 0, 32, 8}, &log);
    place(scene, *gone, 1, 0, 0);
    place(scene, stays, 2, 0, 0);
    scene.Redraw(target.get());
    gone.reset();  // destroyed while linked
    EXPECT_EQ(scene.Count(), 1u);
    log.clear();
    scene.Redraw(target.get());
    EXPECT_EQ(log, (std::vector<std::string>{"stays"})) << "its area is redrawn without it";

    // Removing twice, or from a scene it is not in, does nothing.
    sprsCTy other;
    other.Remove(&stays);
    EXPECT_EQ(stays.scene, &scene);
    scene.Remove(&stays);
    scene.Remove(&stays);
    EXPECT_EQ(stays.scene, nullptr);
    EXPECT_EQ(stays.in_scene, 0);

    // Adding to another scene moves it there.
    place(scene, stays, 2, 0, 0);
    other.Add(&stays);
    EXPECT_EQ(scene.Count(), 0u);
    EXPECT_EQ(other.Count(), 1u);
  }
  // The scene dies first: the sprite forgets it and can die later.
  RecSprite survivor("s", {0, 0, 4, 4});
  {
    sprsCTy scene;
    scene.SetSize(32, 32);
    place(scene, survivor, 1, 0, 0);
  }
  EXPECT_EQ(survivor.scene, nullptr);
  survivor.SetPos(3, 3);
  survivor.Hide();
}

TEST(PictureSprite, BoundsFollowScaleStretchAndMirror) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 10, 7);
  sprImgCTy s;
  s.x = 3;
  s.y = -2;
  EXPECT_EQ(s.GetRect(), (rectCTy{0, 0, 0, 0})) << "no image";
  s.SetImage(&img);
  EXPECT_EQ(s.GetRect(), (rectCTy{3, -2, 10, 7}));
  struct {
    uint32_t mode, scaled;
    float sx, sy;
    rectCTy expected;
  } cases[] = {
      {opCopy, 1, 1.5f, 0.5f, {3, -2, 15, 3}},
      {opStretch, 0, 0.99f, 2.0f, {3, -2, 9, 14}},
      {opAlpha, 0, 3.0f, 3.0f, {3, -2, 10, 7}},  // scale ignored unless scaled or stretched
  };
  for (const auto& c : cases) {
    DrawParams p;
    p.mode = c.mode;
    p.scaled = c.scaled;
    p.scaleX = c.sx;
    p.scaleY = c.sy;
    s.SetDrawParams(p);
    EXPECT_EQ(s.GetRect(), c.expected) << c.mode;
  }
  // Mirrored bounds sit one column right of the exact mirror, as the
  // mirrored drawing entries place the picture.
  s.SetDrawParams(DrawParams{});
  s.mirror = 1;
  EXPECT_EQ(s.GetRect(), (rectCTy{4, -2, 10, 7}));
}

TEST(PictureSprite, DrawsOnlyTheClippedPartAtTheContextOrigin) {
  auto img = solid(6, 6, 0x07E0);
  auto target = solid(16, 16, 0);
  sprImgCTy s;
  s.SetImage(img.get());
  s.SetDrawContext(target.get(), 5, 4, rectCTy{2, 1, 10, 2});
  s.Draw();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 7 && x < 11 && y >= 5 && y < 7;
      EXPECT_EQ(target->PelAtXY(x, y), inside ? 0x07E0u : 0u) << x << "," << y;
    }
}

// A W x H RLE8 picture whose every pixel has a colour of its own, behind
// `left` columns and `top` lines of keyed frame (so its bound starts there).
void picture(imgRle8CTy& img, int W, int H, int left, int top) {
  palCTy pal;
  std::vector<uint8_t> quads(256 * 4, 0);
  for (int i = 1; i < 256; ++i) {
    quads[size_t(i) * 4] = uint8_t((i % 32) * 8);
    quads[size_t(i) * 4 + 2] = uint8_t((i / 32 + 1) * 8);
  }
  pal.SetFromQuads(quads.data(), 256);
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(W, H, &fmt);
  img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.pixels[y * W + x] = x < left || y < top ? 0 : uint8_t(1 + x + W * y);
  img.Unlock();
}

// The smallest rectangle holding every pixel of a 16-bit image that is not 0.
rectCTy drawn_area(imgRowCTy& img) {
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.PelAtXY(x, y) != 0) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  return x1 < 0 ? rectCTy{0, 0, 0, 0} : rectCTy{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A stretched picture sprite, mirrored or not, covers exactly the columns
// and lines that its entry draws for the whole picture, and draws exactly
// those pixels: whole, and pieced together from small clips as the scene's
// redraw rectangles cut it, also where the bound's scaled origin has a
// fraction.
TEST(PictureSprite, StretchedDrawsWhatTheEntryDraws) {
  struct Case {
    int W, H, left, top;
    float sx, sy;
  } cases[] = {
      {8, 3, 0, 0, 2.0f, 2.0f},   {8, 3, 0, 0, 1.0f, 1.0f},  {8, 3, 0, 0, 3.0f, 1.0f},
      {5, 3, 0, 0, 2.0f, 0.5f},   {8, 3, 0, 0, 1.5f, 1.5f},  {5, 4, 0, 0, 1.5f, 0.75f},
      {8, 3, 0, 0, 0.75f, 1.25f}, {7, 3, 0, 0, 0.5f, 2.5f},  {3, 2, 0, 0, 2.5f, 3.0f},
      {10, 3, 0, 0, 0.3f, 1.0f},  {9, 5, 0, 0, 1.25f, 0.6f}, {8, 4, 2, 1, 2.0f, 2.0f},
      {9, 4, 3, 2, 3.0f, 0.5f},   {10, 3, 4, 0, 1.5f, 1.0f},  {10, 3, 1, 1, 1.5f, 1.5f},
      {9, 3, 3, 0, 1.25f, 1.0f},  {10, 3, 1, 0, 1.5f, 1.0f},  {9, 6, 2, 3, 0.75f, 1.5f},
      {8, 5, 1, 1, 2.5f, 1.25f},  {12, 5, 5, 1, 0.3f, 1.75f},
  };
  const int X = 20, Y = 5;
  for (const Case& c : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE("W " + std::to_string(c.W) + " bound " + std::to_string(c.left) + "," + std::to_string(c.top) +
                   " scale " + std::to_string(c.sx) + " x " + std::to_string(c.sy) + (mirrored ? " mirrored" : ""));
      imgRle8CTy img;
      picture(img, c.W, c.H, c.left, c.top);
      ASSERT_EQ(img.bound, (rectCTy{c.left, c.top, c.W - c.left, c.H - c.top}));
      DrawParams p;
      p.mode = opStretch;
      p.scaleX = c.sx;
      p.scaleY = c.sy;

      imgRowCTy entry = makeRow(pel_FMT_R5G6B5, 64, 32);
      if (mirrored)
        img.DrawExMirrorH(&entry, X, Y, nullptr, &p);
      else
        img.DrawEx(&entry, X, Y, nullptr, &p);
      const rectCTy want = drawn_area(entry);
      ASSERT_GT(want.w, 0);

      sprsCTy scene;
      scene.SetSize(64, 32);
      sprImgCTy s;
      s.SetImage(&img);
      s.SetDrawParams(p);
      s.mirror = mirrored;
      place(scene, s, 1, X, Y);
      EXPECT_EQ(s.GetRect(), want) << "bounds " << s.GetRect().x << "+" << s.GetRect().w << ", drawn " << want.x
                                   << "+" << want.w;

      imgRowCTy whole = makeRow(pel_FMT_R5G6B5, 64, 32);
      scene.Draw(&whole, 0, 0, nullptr);
      EXPECT_EQ(pixelsDiffering(whole, entry), 0) << "drawn whole";

      for (int tile : {1, 2, 3, 4}) {
        imgRowCTy pieces = makeRow(pel_FMT_R5G6B5, 64, 32);
        for (int y = 0; y < 32; y += tile)
          for (int x = 0; x < 64; x += tile) {
            const rectCTy clip{x, y, tile, tile};
            scene.Draw(&pieces, 0, 0, &clip);
          }
        EXPECT_EQ(pixelsDiffering(pieces, entry), 0) << "drawn in " << tile << " x " << tile << " pieces";
      }
    }
}

// A stretched sprite moved across the scene: the redraw of the flagged grid
// cells leaves the screen exactly as the scene drawn whole, with nothing left
// at the old place and no seam between the cells at the new one.
TEST(PictureSprite, MovedStretchedSpriteRedrawsLikeTheWholeScene) {
  struct Case {
    int W, H, left, top;
    float sx, sy;
    bool mirrored;
  } cases[] = {
      {8, 3, 0, 0, 1.5f, 1.5f, false}, {8, 3, 0, 0, 3.0f, 0.75f, false}, {10, 3, 1, 1, 1.5f, 1.5f, false},
      {9, 4, 3, 2, 1.25f, 2.5f, false}, {8, 3, 0, 0, 1.5f, 1.5f, true}, {10, 3, 1, 1, 1.5f, 1.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("W " + std::to_string(c.W) + " scale " + std::to_string(c.sx) + " x " + std::to_string(c.sy) +
                 (c.mirrored ? " mirrored" : ""));
    imgRle8CTy img;
    picture(img, c.W, c.H, c.left, c.top);
    auto back = solid(64, 32, 0x0001);
    sprsCTy scene;
    scene.SetSize(64, 32);  // cells of 2 x 2 pixels
    sprImgCTy background, s;
    background.SetImage(back.get());
    place(scene, background, 10, 0, 0);
    DrawParams p;
    p.mode = opStretch;
    p.scaleX = c.sx;
    p.scaleY = c.sy;
    s.SetImage(&img);
    s.SetDrawParams(p);
    s.mirror = c.mirrored;
    place(scene, s, 1, 3, 2);
    imgRowCTy screen = makeRow(pel_FMT_R5G6B5, 64, 32);
    for (int frame = 0; frame < 3; ++frame) scene.Redraw(&screen);
    s.SetPos(30, 15);
    for (int frame = 0; frame < 3; ++frame) scene.Redraw(&screen);
    imgRowCTy fresh = makeRow(pel_FMT_R5G6B5, 64, 32);
    scene.Draw(&fresh, 0, 0, nullptr);
    EXPECT_EQ(pixelsDiffering(screen, fresh), 0);
  }
}

}  // namespace
