// The RLE8 drawing entries on real images: every selector choice, forward and
// mirrored, against the reference model; clipping of rectangles outside the
// rows or the destination; messages; lock state after every entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/rle8.h"
#include "engine/draw/test_draw_model.h"
#include "engine/frame/spr.h"
#include "engine/image/img_rle8.h"
#include "engine/image/test_img.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kModeWords[16] = {"Copy",      "",          "",         "",      "Multiply",    "Multiply2x",
                                    "Multiply4x", "Add",       "AddSigned", "AddSigned2x", "Subtract", "Screen",
                                    "",          "Stretch",   "",          ""};

std::string classToken(uint32_t fmt) {
  switch (fmt) {
    case 1: return "R8G8B8";
    case 2:
    case 3: return "X8R8G8B8";
    case 4: return "R5G6B5";
    case 5:
    case 6: return "X1R5G5B5";
  }
  return "";
}

// The kernel each selector must take, written from its table: "" for none.
std::string expectedKernel(uint32_t fmt, uint32_t mode, bool key, bool depth, bool mirror) {
  std::string tok = classToken(fmt);
  if (tok.empty()) return "";
  const bool is16 = fmt >= 4;
  std::string word, variant;
  if (mode == opCopy) {
    word = "Copy";
    variant = mirror ? (key ? "Key" : "") : (key ? (depth ? "KeyZ" : "Key") : (depth ? "Z" : ""));
    if (is16 && (variant == "" || variant == "Z")) tok = "R5G6B5";
  } else if (mode == opAlpha) {
    word = "Alpha";
    variant = key ? "Key" : "";
  } else if (mode >= 4 && mode <= 11) {
    word = kModeWords[mode];
    variant = mirror ? (key ? "Key" : "") : (key ? (depth ? "KeyZ" : "Key") : (depth ? "Z" : ""));
  } else if (mode == opStretch) {
    word = "Stretch";
    if (is16) tok = "R5G6B5";
  } else {
    return "";
  }
  return std::string("imgRle8Draw") + (mirror ? "Mirror" : "") + word + variant + "_" + tok;
}

TEST(Rle8Select, EveryChoiceFollowsTheTable) {
  for (uint32_t fmt = 0; fmt < pel_FMT_COUNT; ++fmt)
    for (uint32_t mode = 0; mode < 17; ++mode)
      for (bool key : {false, true})
        for (bool depth : {false, true}) {
          const draw::KernelEntry* e = draw::chooseRle8(fmt, mode, key, depth);
          EXPECT_EQ(e ? std::string(e->name) : "", expectedKernel(fmt, mode, key, depth, false))
              << fmt << " " << mode << " " << key << depth;
          const draw::KernelEntry* m = draw::chooseRle8Mirror(fmt, mode, key);
          EXPECT_EQ(m ? std::string(m->name) : "", expectedKernel(fmt, mode, key, false, true)) << fmt << " " << mode;
        }
}

// ---- Images ----

// A W x H image of indices 1..39 framed by index 0, with runs of all kinds;
// keyed on index 0 when asked. Entries 30..39 repeat the colours of 1..10.
void makeImage(imgRle8CTy& img, std::mt19937& rng, int W, int H, bool keyed) {
  std::vector<uint8_t> quads(40 * 4);
  for (auto& q : quads) q = uint8_t(rng());
  for (int i = 30; i < 40; ++i) std::memcpy(&quads[size_t(i) * 4], &quads[size_t(i - 29) * 4], 3);
  palCTy pal;
  pal.SetFromQuads(quads.data(), 40);
  for (int i = 0; i < 40; ++i) pal.entries[i * 4 + 3] = quads[size_t(i) * 4 + 3];
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(W, H, &fmt);
  if (keyed) img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  ASSERT_NE(img.pixels, nullptr);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W;) {
      const bool frame = x < 3 || y < 2 || x >= W - 2 || y >= H - 1;
      const int n = 1 + int(rng() % 5);
      const uint8_t v = uint8_t(frame || rng() % 4 == 0 ? 0 : 1 + rng() % 39);
      const bool same = rng() % 2;
      for (int k = 0; k < n && x < W; ++k, ++x)
        img.pixels[y * W + x] = (x < 3 || y < 2 || x >= W - 2 || y >= H - 1) ? 0 : same ? v : uint8_t(1 + rng() % 39);
    }
  img.Unlock();
}

imgRowCTy randomImage(uint32_t fmt, int w, int h, std::mt19937& rng) {
  imgRowCTy img = makeRow(fmt, w, h);
  size_t n = 0;
  img.DataBytes(&n);
  for (size_t i = 0; i < n; ++i) img.buffer[i] = uint8_t(rng());
  if (fmt == pel_FMT_D32)
    for (size_t i = 0; i < n; i += 4) {
      const int32_t v = int32_t(rng() % 7) - 3;
      std::memcpy(img.buffer + i, &v, 4);
    }
  return img;
}

// An engine image as a model image (pitch = width, no guards).
model::Img asModel(imgRowCTy& img) {
  model::Img m;
  m.fmt = img.pelFmt.fmt;
  m.w = img.width;
  m.h = img.height;
  m.pitch = img.width;
  m.guard = 0;
  m.px = pixelBytes(img);
  return m;
}

std::vector<std::vector<int>> linesOf(const imgRle8CTy& img) {
  std::vector<std::vector<int>> out;
  for (int r = 0; r < img.bound.h; ++r)
    out.push_back(img.rows[r] ? model::decodeRle8Row(img.rows[r], img.bound.w) : std::vector<int>{});
  return out;
}

Bytes tableOf(const imgRle8CTy& img, uint32_t fmt) {
  const uint32_t db = pelBytes(fmt);
  Bytes t(256 * db, 0);
  for (uint32_t i = 0; i < img.pelFmt.pal->count; ++i) model::tableEntry(fmt, img.pelFmt.pal->entries + i * 4, &t[i * db]);
  return t;
}

uint32_t keyOf(const imgRle8CTy& img, uint32_t fmt) {
  const uint8_t c[4] = {img.keyColor.b, img.keyColor.g, img.keyColor.r, img.keyColor.a};
  uint8_t e[4] = {0, 0, 0, 0};
  model::tableEntry(fmt, c, e);
  uint32_t v = 0;
  for (uint32_t i = 0; i < pelBytes(fmt); ++i) v |= uint32_t(e[i]) << (8 * i);
  return v;
}

// Every mode, key and depth combination through DrawEx and DrawExMirrorH onto
// every destination format, against the model run with the kernel the
// selector's table names.
TEST(Rle8Entries, EverySelectorChoiceMatchesTheModel) {
  std::mt19937 rng(3);
  imgRle8CTy plain, keyed;
  makeImage(plain, rng, 29, 13, false);
  makeImage(keyed, rng, 29, 13, true);
  ASSERT_EQ(keyed.bound, (rectCTy{3, 2, 24, 10}));
  int seed = 0;
  for (uint32_t fmt = pel_FMT_R8G8B8; fmt <= pel_FMT_A1R5G5B5; ++fmt)
    for (uint32_t mode = 0; mode < 16; ++mode)
      for (bool key : {false, true})
        for (bool depth : {false, true})
          for (bool mirror : {false, true}) {
            if (mirror && depth) continue;  // the mirrored entry takes no depth images
            ++seed;
            imgRle8CTy& img = key ? keyed : plain;
            const rectCTy b = img.bound;
            const int W = img.width;
            imgRowCTy dst = randomImage(fmt, 40, 30, rng);
            imgRowCTy zs = randomImage(pel_FMT_D32, W, img.height, rng);
            imgRowCTy zd = randomImage(pel_FMT_D32, W, img.height, rng);
            DrawParams p;
            p.mode = mode;
            p.alpha = seed % 3 == 0 ? 256 : 77;
            p.scaled = seed % 2;  // never read: only opStretch stretches
            p.scaleX = 1.5f;
            p.scaleY = 0.75f;
            if (depth) {
              p.srcDepth = &zs;
              p.dstDepth = &zd;
            }
            const int x = 2 + seed % 3, y = 1 + seed % 2;
            // A rectangle inside the rows (mirrored or scaled as the entry reads it).
            rectCTy r{}, k{};
            const bool stretched = mode == opStretch;
            if (stretched) {
              const double sx = 1.5, sy = 0.75;
              r = {int(std::ceil(b.x * sx)) + 1, int(std::ceil(b.y * sy)), 20, 7};
              // Read against the scaled bound's first column and line, as the
              // whole picture is: trunc(b.x * sx) (mirrored, the right column
              // trunc(W * sx) - trunc(b.x * sx)) and trunc(b.y * sy).
              k.y = r.y - int(b.y * sy);
              k.x = mirror ? int(W * sx) - int(b.x * sx) - (r.x + r.w - 1) : r.x - int(b.x * sx);
            } else {
              r = {b.x + 1 + seed % 3, b.y + seed % 2, b.w - 4, b.h - 2};
              k = {r.x - b.x, r.y - b.y, 0, 0};
              if (mirror) {
                // The same source columns, asked for in mirrored coordinates:
                // column s shows at W - s.
                const int srcX = r.x;
                r.x = W - srcX - r.w + 1;
                k.x = srcX - b.x;
              }
            }
            k.w = r.w;
            k.h = r.h;
            const rectCTy asked = r;

            model::Img want = asModel(dst), wantZd = asModel(zd);
            const model::Img zsm = asModel(zs);
            const std::string name = expectedKernel(fmt, mode, img.keyOn != 0, depth, mirror);
            if (!name.empty()) {
              const Bytes table = tableOf(img, fmt);
              model::Rle8Call c;
              ASSERT_TRUE(model::parseRle8Name(name, c.m)) << name;
              c.dstFmt = fmt;
              c.lines = linesOf(img);
              c.dst = &want;
              c.dx0 = x + r.x;
              c.dy0 = y + r.y;
              c.zs = &zsm;
              c.zd = &wantZd;
              c.zx0 = r.x;
              c.zy0 = r.y;
              c.table = table.data();
              c.rect = k;
              c.scaleX = p.scaleX;
              c.scaleY = p.scaleY;
              c.alpha = p.alpha;
              c.key = keyOf(img, fmt);
              model::runRle8(c);
            }
            if (mirror)
              img.DrawExMirrorH(&dst, x, y, &r, &p);
            else
              img.DrawEx(&dst, x, y, &r, &p);
            EXPECT_EQ(r, asked) << "the caller's rectangle is left alone";
            EXPECT_EQ(pixelBytes(dst), want.px) << name << " mode " << mode << " onto " << fmt << " key " << key
                                                << " depth " << depth << " mirror " << mirror;
            EXPECT_EQ(pixelBytes(zd), wantZd.px) << name;
            EXPECT_FALSE(dst.IsLocked() || zs.IsLocked() || zd.IsLocked());
            if (HasFailure()) return;
          }
}

// ---- Geometry ----

// A 10 x 4 image of one colour (entry 1 = white) with a key frame, keyed.
void whiteBlock(imgRle8CTy& img, std::initializer_list<std::pair<int, int>> points, int W = 10, int H = 4) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {255, 255, 255, 255}, {10, 20, 30, 255}});
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(W, H, &fmt);
  img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  std::memset(img.pixels, 0, size_t(W) * H);
  for (auto [px, py] : points) img.pixels[py * W + px] = uint8_t(px % 2 ? 1 : 2);
  img.Unlock();
}

// Coordinates of the pixels of a 16-bit destination that are not `bg`.
std::vector<std::pair<int, int>> touched(imgRowCTy& dst, uint16_t bg = 0) {
  std::vector<std::pair<int, int>> out;
  const auto* p = reinterpret_cast<const uint16_t*>(dst.buffer);
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x)
      if (p[y * dst.width + x] != bg) out.push_back({x, y});
  return out;
}

using Points = std::vector<std::pair<int, int>>;

TEST(Rle8Entries, MirroredColumnsLandOneRightOfTheExactMirror) {
  imgRle8CTy img;
  whiteBlock(img, {{3, 1}, {7, 2}});  // bound {3, 1, 5, 2}
  ASSERT_EQ(img.bound, (rectCTy{3, 1, 5, 2}));
  for (int entry = 0; entry < 3; ++entry) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 20, 8);
    DrawParams p;
    p.scaleX = p.scaleY = 1.0f;
    p.mode = entry == 2 ? opStretch : opCopy;
    if (entry == 0) img.DrawMirrorH(&dst, 5, 2, nullptr);
    else img.DrawExMirrorH(&dst, 5, 2, nullptr, &p);
    // Source column s at 5 + 10 - s: 3 -> 12, 7 -> 8.
    EXPECT_EQ(touched(dst), (Points{{12, 3}, {8, 4}})) << entry;
  }
  // A rectangle in mirrored coordinates: columns 2..5 of the mirrored image
  // hold source columns 8..5. The rectangle is read, not written.
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 20, 8);
  const rectCTy r{2, 0, 4, 4};
  img.DrawMirrorH(&dst, 0, 0, &r);
  EXPECT_EQ(touched(dst), (Points{{3, 2}}));
  EXPECT_EQ(r, (rectCTy{2, 0, 4, 4}));
  // A mirrored line equals the forward line reversed, one column right.
  imgRle8CTy wide;
  std::mt19937 rng(4);
  makeImage(wide, rng, 40, 6, true);
  imgRowCTy fwd = makeRow(pel_FMT_R5G6B5, 41, 6), mir = makeRow(pel_FMT_R5G6B5, 41, 6);
  const rectCTy all{0, 0, 40, 6}, allMirrored{1, 0, 40, 6};
  wide.Draw(&fwd, 0, 0, &all);
  wide.DrawMirrorH(&mir, 0, 0, &allMirrored);
  const auto* a = reinterpret_cast<const uint16_t*>(fwd.buffer);
  const auto* m = reinterpret_cast<const uint16_t*>(mir.buffer);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x <= 40; ++x) ASSERT_EQ(a[y * 41 + x], m[y * 41 + 40 - x]) << x << "," << y;
}

// A 64-wide image whose column s holds index s (a colour of its own), keyed
// on index 0 outside `bound` (whole: unkeyed).
void columnImage(imgRle8CTy& img, const rectCTy& bound, int H) {
  palCTy pal;
  std::vector<uint8_t> quads(64 * 4);
  for (int i = 0; i < 64; ++i) {
    quads[size_t(i) * 4] = uint8_t((i % 32) * 8);
    quads[size_t(i) * 4 + 2] = uint8_t((i / 32 + 1) * 8);
  }
  pal.SetFromQuads(quads.data(), 64);
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(64, H, &fmt);
  const bool whole = bound == rectCTy{0, 0, 64, H};
  if (!whole) img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = x >= bound.x && x < bound.x + bound.w && y >= bound.y && y < bound.y + bound.h;
      img.pixels[y * 64 + x] = in ? uint8_t(x) : 0;
    }
  img.Unlock();
}

// A destination that records where it was locked.
struct LockSpy : imgRowCTy {
  std::vector<rectCTy> locks;
  void Lock(const rectCTy* rect, uint32_t mode) override {
    imgRowCTy::Lock(rect, mode);
    if (pixels) locks.push_back(lockRect);
  }
};

// Mirrored, source column s shows at x + W - s: with W = 64 at x = 1000,
// column s lands on 1064 - s, and rectangles are read in those coordinates.
// Every mirrored entry, plain, combined and stretched at scale 1.
TEST(Rle8Entries, MirroredDrawsPlaceColumnSAtXPlusWidthMinusS) {
  imgRle8CTy full, bounded;
  columnImage(full, {0, 0, 64, 64}, 64);
  columnImage(bounded, {3, 4, 50, 25}, 40);
  ASSERT_EQ(bounded.bound, (rectCTy{3, 4, 50, 25}));
  const pelFmtCTy f565(pel_FMT_R5G6B5);
  LockSpy dst;
  dst.SetSize(1070, 2070, &f565);
  const auto* px = reinterpret_cast<const uint16_t*>(dst.buffer);
  struct Case {
    const char* what;
    imgRle8CTy* img;
    bool hasRect;
    rectCTy rect, lock;
  } cases[] = {
      {"rectangle", &full, true, {10, 20, 30, 40}, {1010, 2020, 30, 40}},
      {"null rectangle: the mirrored bound", &bounded, false, {}, {1012, 2004, 50, 25}},
  };
  for (const Case& c : cases)
    for (int entry = 0; entry < 4; ++entry) {
      std::memset(dst.buffer, 0, size_t(1070) * 2070 * 2);
      dst.locks.clear();
      // The colours of the image's columns, drawn unmirrored at the origin.
      imgRowCTy ref = makeRow(pel_FMT_R5G6B5, 64, c.img->height);
      c.img->Draw(&ref, 0, 0, nullptr);
      DrawParams p;
      p.mode = entry == 1 ? opCopy : entry == 2 ? opAdd : opStretch;
      p.scaleX = p.scaleY = 1.0f;
      const rectCTy* r = c.hasRect ? &c.rect : nullptr;
      if (entry == 0)
        c.img->DrawMirrorH(&dst, 1000, 2000, r);
      else
        c.img->DrawExMirrorH(&dst, 1000, 2000, r, &p);
      ASSERT_EQ(dst.locks, (std::vector<rectCTy>{c.lock})) << c.what << " entry " << entry;
      EXPECT_FALSE(dst.IsLocked());
      int wrong = 0;
      for (int v = 0; v < 2070; ++v)
        for (int u = 0; u < 1070; ++u) {
          const bool in = u >= c.lock.x && u < c.lock.x + c.lock.w && v >= c.lock.y && v < c.lock.y + c.lock.h;
          const uint16_t want = in ? uint16_t(ref.PelAtXY(1064 - u, v - 2000)) : 0;
          if (px[size_t(v) * 1070 + size_t(u)] != want && ++wrong < 4)
            ADD_FAILURE() << c.what << " entry " << entry << " at " << u << "," << v;
        }
      EXPECT_EQ(wrong, 0) << c.what << " entry " << entry;
    }

  // The extra column never leaves the destination: the image's column 0 lands
  // one past the right edge and is dropped, and the row's slack is untouched.
  FixedImage edge(pel_FMT_R5G6B5);
  edge.SetSize(70, 64, nullptr);
  full.DrawMirrorH(&edge, 70 - 64, 0, nullptr);
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 73; ++u) {
      uint16_t got;
      std::memcpy(&got, &edge.store[(size_t(v) * 73 + size_t(u)) * 2], 2);
      const bool drawn = u > 6 && u < 70;
      if (drawn) EXPECT_NE(got, 0xCDCD) << u << "," << v;
      else EXPECT_EQ(got, 0xCDCD) << u << "," << v;
    }
}

// A mirrored picture sprite draws the whole picture inside its bounds, also
// when the clip is exactly those bounds, with the copy entry and with the
// others.
TEST(Rle8Entries, MirroredSpriteDrawsWholeInsideItsBounds) {
  imgRle8CTy img;
  columnImage(img, {3, 4, 50, 25}, 40);
  for (uint32_t mode : {uint32_t(opCopy), uint32_t(opAdd)}) {
    imgRowCTy target = makeRow(pel_FMT_R5G6B5, 80, 40);
    sprImgCTy s;
    s.SetImage(&img);
    DrawParams p;
    p.mode = mode;
    s.SetDrawParams(p);
    s.mirror = 1;
    s.x = 5;
    s.y = 3;
    const rectCTy b = s.GetRect();
    ASSERT_EQ(b, (rectCTy{5 + 12, 3 + 4, 50, 25}));
    s.SetDrawContext(&target, 5, 3, rectCTy{b.x - 5, b.y - 3, b.w, b.h});
    s.Draw();
    int inside = 0, outside = 0;
    for (int v = 0; v < 40; ++v)
      for (int u = 0; u < 80; ++u)
        if (target.PelAtXY(u, v) != 0)
          ++(u >= b.x && u < b.x + b.w && v >= b.y && v < b.y + b.h ? inside : outside);
    EXPECT_EQ(inside, 50 * 25) << mode;
    EXPECT_EQ(outside, 0) << mode;
  }
}

TEST(Rle8Entries, RectanglesAreClippedToRowsAndDestination) {
  imgRle8CTy img;
  whiteBlock(img, {{3, 1}, {4, 1}, {7, 2}});
  struct Case {
    const char* what;
    rectCTy rect;
    int x, y;
    Points want;
  } cases[] = {
      {"whole image asked", {0, 0, 10, 4}, 0, 0, {{3, 1}, {4, 1}, {7, 2}}},
      {"far outside the bound", {-50, -50, 200, 200}, 1, 1, {{4, 2}, {5, 2}, {8, 3}}},
      {"left of the destination", {0, 0, 10, 4}, -4, 0, {{0, 1}, {3, 2}}},
      {"past the destination's corner", {0, 0, 10, 4}, 9, 5, {{12, 6}}},
      {"nothing left", {20, 20, 5, 5}, 0, 0, {}},
      {"negative size", {3, 1, -2, 3}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 13, 7);
    img.Draw(&dst, c.x, c.y, &c.rect);
    EXPECT_EQ(touched(dst), c.want) << c.what;
    imgRowCTy ex = makeRow(pel_FMT_R5G6B5, 13, 7);
    DrawParams p;
    p.mode = opAdd;
    img.DrawEx(&ex, c.x, c.y, &c.rect, &p);
    EXPECT_EQ(touched(ex), c.want) << c.what << " (DrawEx)";
  }
  // Mirrored, partly off the destination's left edge: source column s at
  // -4 + 10 - s, so column 7 falls off.
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 13, 7);
  img.DrawMirrorH(&dst, -4, 0, nullptr);
  EXPECT_EQ(touched(dst), (Points{{2, 1}, {3, 1}}));
}

TEST(Rle8Entries, StretchedDrawsWithoutRectangle) {
  imgRle8CTy img;
  whiteBlock(img, {{3, 1}, {7, 2}});  // bound {3, 1, 5, 2}
  for (bool mirror : {false, true}) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 30, 10);
    DrawParams p;
    p.mode = opStretch;
    p.scaleX = 2.0f;
    p.scaleY = 2.0f;
    if (mirror)
      img.DrawExMirrorH(&dst, 1, 0, nullptr, &p);
    else
      img.DrawEx(&dst, 1, 0, nullptr, &p);
    // The scaled bound starts at (6, 2): pixel (3, 1) covers 6..7 x 2..3,
    // (7, 2) covers 14..15 x 4..5; mirrored, scaled column c shows at
    // 1 + 20 - c (20 the scaled width).
    const Points fwd = {{7, 2}, {8, 2}, {7, 3}, {8, 3}, {15, 4}, {16, 4}, {15, 5}, {16, 5}};
    const Points mir = {{14, 2}, {15, 2}, {14, 3}, {15, 3}, {6, 4}, {7, 4}, {6, 5}, {7, 5}};
    EXPECT_EQ(touched(dst), mirror ? mir : fwd) << mirror;
  }
  // Scale factors that are not positive draw nothing.
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 30, 10);
  DrawParams p;
  p.mode = opStretch;
  p.scaleX = 0.0f;
  img.DrawEx(&dst, 0, 0, nullptr, &p);
  p.scaleX = -1.0f;
  img.DrawExMirrorH(&dst, 0, 0, nullptr, &p);
  EXPECT_TRUE(touched(dst).empty());
}

// A W x H image whose every pixel inside `bound` has an index of its own
// (W * H below 256), keyed on index 0 around it.
void distinctImage(imgRle8CTy& img, int W, int H, const rectCTy& bound) {
  palCTy pal;
  std::vector<uint8_t> quads(256 * 4, 0);
  for (int i = 1; i < 256; ++i) {
    quads[size_t(i) * 4] = uint8_t((i % 32) * 8);
    quads[size_t(i) * 4 + 1] = uint8_t((i / 32) * 32);
    quads[size_t(i) * 4 + 2] = 8;
  }
  pal.SetFromQuads(quads.data(), 256);
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(W, H, &fmt);
  img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool in = x >= bound.x && x < bound.x + bound.w && y >= bound.y && y < bound.y + bound.h;
      img.pixels[y * W + x] = in ? uint8_t(1 + x + W * y) : 0;
    }
  img.Unlock();
}

// Stretched, the picture drawn rectangle by rectangle (as a redraw cuts it)
// shows exactly the pixels of the picture drawn whole, forward and mirrored,
// also where the bound's scaled origin falls inside a scaled pixel: every
// rectangle maps its columns and lines as the whole draw does.
TEST(Rle8Entries, StretchedPiecesDrawWhatTheWholeDraws) {
  struct Case {
    int W, H;
    rectCTy bound;
    float sx, sy;
  } cases[] = {
      {10, 3, {1, 0, 9, 3}, 1.5f, 1.0f},   {10, 4, {1, 1, 9, 3}, 1.5f, 1.5f},   {9, 5, {3, 1, 6, 4}, 1.25f, 2.5f},
      {9, 5, {2, 3, 5, 2}, 0.75f, 0.6f},   {12, 6, {5, 1, 6, 5}, 0.3f, 1.75f},  {8, 6, {2, 1, 6, 5}, 3.0f, 0.5f},
      {7, 7, {1, 2, 5, 4}, 2.25f, 1.333f}, {10, 5, {0, 0, 10, 5}, 1.5f, 1.5f}, {8, 4, {2, 2, 4, 2}, 2.0f, 2.0f},
  };
  const int X = 3, Y = 2;
  for (const Case& c : cases)
    for (bool mirror : {false, true}) {
      SCOPED_TRACE("W " + std::to_string(c.W) + " bound " + std::to_string(c.bound.x) + "," +
                   std::to_string(c.bound.y) + " scale " + std::to_string(c.sx) + " x " + std::to_string(c.sy) +
                   (mirror ? " mirrored" : ""));
      imgRle8CTy img;
      distinctImage(img, c.W, c.H, c.bound);
      ASSERT_EQ(img.bound, c.bound);
      DrawParams p;
      p.mode = opStretch;
      p.scaleX = c.sx;
      p.scaleY = c.sy;
      const auto draw = [&](imgRowCTy& dst, const rectCTy* r) {
        if (mirror)
          img.DrawExMirrorH(&dst, X, Y, r, &p);
        else
          img.DrawEx(&dst, X, Y, r, &p);
      };
      imgRowCTy whole = makeRow(pel_FMT_R5G6B5, 48, 32);
      draw(whole, nullptr);
      ASSERT_FALSE(touched(whole).empty());
      // The whole draw asked for by its own rectangle: nothing moves.
      const Points all = touched(whole);
      int x0 = 48, y0 = 32, x1 = 0, y1 = 0;
      for (auto [u, v] : all) {
        x0 = std::min(x0, u), y0 = std::min(y0, v), x1 = std::max(x1, u + 1), y1 = std::max(y1, v + 1);
      }
      const rectCTy asked{x0 - X, y0 - Y, x1 - x0, y1 - y0};
      imgRowCTy byRect = makeRow(pel_FMT_R5G6B5, 48, 32);
      draw(byRect, &asked);
      EXPECT_EQ(pixelsDiffering(byRect, whole), 0) << "drawn by the rectangle it covers";
      for (int tile : {1, 2, 3, 5}) {
        imgRowCTy pieces = makeRow(pel_FMT_R5G6B5, 48, 32);
        for (int v = -4; v < 32; v += tile)
          for (int u = -4; u < 48; u += tile) {
            const rectCTy r{u, v, tile, tile};
            draw(pieces, &r);
          }
        EXPECT_EQ(pixelsDiffering(pieces, whole), 0) << "drawn in " << tile << " x " << tile << " pieces";
      }
      // Two uneven halves, cut at every column and at every line.
      for (int cut = asked.x + 1; cut < asked.x + asked.w; ++cut) {
        imgRowCTy halves = makeRow(pel_FMT_R5G6B5, 48, 32);
        const rectCTy left{asked.x, asked.y, cut - asked.x, asked.h}, right{cut, asked.y, asked.x + asked.w - cut, asked.h};
        draw(halves, &left);
        draw(halves, &right);
        EXPECT_EQ(pixelsDiffering(halves, whole), 0) << "cut at column " << cut;
      }
      for (int cut = asked.y + 1; cut < asked.y + asked.h; ++cut) {
        imgRowCTy halves = makeRow(pel_FMT_R5G6B5, 48, 32);
        const rectCTy top{asked.x, asked.y, asked.w, cut - asked.y}, bottom{asked.x, cut, asked.w, asked.y + asked.h - cut};
        draw(halves, &top);
        draw(halves, &bottom);
        EXPECT_EQ(pixelsDiffering(halves, whole), 0) << "cut at line " << cut;
      }
    }
}

TEST(Rle8Entries, MessagesLocksAndModesThatDrawNothing) {
  imgRle8CTy img;
  whiteBlock(img, {{3, 1}, {7, 2}});
  RaiseLog log;
  // A palette destination: each entry's message, nothing drawn, unlocked.
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}});
  imgRowCTy p8 = makeRow(pel_FMT_P8, 12, 6, {}, &pal);
  DrawParams dp;
  p8.Lock(nullptr, img_LOCK_RW);
  img.Draw(&p8, 0, 0, nullptr);
  img.DrawAlpha(&p8, 0, 0, nullptr, 0.5f);
  img.DrawEx(&p8, 0, 0, nullptr, &dp);
  img.DrawMirrorH(&p8, 0, 0, nullptr);
  img.DrawExMirrorH(&p8, 0, 0, nullptr, &dp);
  std::vector<std::string> texts;
  for (auto& e : log.entries) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "imgRle8CTy::Draw: This is not impelmetned yet", "imgRle8CTy::Draw: This is not impelmetned yet",
                       "imgRle8CTy::DrawEx: This is not impelmetned yet",
                       "imgRle8CTy::DrawMirrorH: This is not impelmetned yet",
                       "imgRle8CTy::DrawExMirrorH: This is not impelmetned yet"}));
  EXPECT_EQ(pixelBytes(p8), Bytes(72, 0));
  EXPECT_FALSE(p8.IsLocked());

  // A depth destination: the palette table's message, once while the table
  // stays recorded for that format, and nothing drawn.
  log.clear();
  imgRowCTy d32 = makeRow(pel_FMT_D32, 12, 6);
  img.Draw(&d32, 0, 0, nullptr);
  img.DrawEx(&d32, 1, 0, nullptr, &dp);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "palCTy::BuildTbl: not impelmetned yet");
  EXPECT_EQ(pixelBytes(d32), Bytes(12 * 6 * 4, 0));

  // Modes without RLE8 kernels draw nothing and leave every image unlocked,
  // the ones locked on entry included.
  log.clear();
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 12, 6);
  imgRowCTy mask = makeRow(pel_FMT_P8, 10, 4), zs = makeRow(pel_FMT_D32, 10, 4), zd = makeRow(pel_FMT_D32, 10, 4);
  for (uint32_t mode : {2u, uint32_t(opMask), uint32_t(opPremul), uint32_t(opBlend), uint32_t(opBlendAlpha), 40u}) {
    DrawParams q;
    q.mode = mode;
    q.mask = &mask;
    q.srcDepth = &zs;
    q.dstDepth = &zd;
    for (imgCTy* i : {static_cast<imgCTy*>(&dst), static_cast<imgCTy*>(&mask), static_cast<imgCTy*>(&zs),
                      static_cast<imgCTy*>(&zd)})
      i->Lock(nullptr, img_LOCK_RW);
    img.DrawEx(&dst, 0, 0, nullptr, &q);
    EXPECT_FALSE(dst.IsLocked() || mask.IsLocked() || zs.IsLocked() || zd.IsLocked()) << mode;
    img.DrawExMirrorH(&dst, 0, 0, nullptr, &q);
    EXPECT_FALSE(dst.IsLocked()) << mode;
  }
  img.DrawMasked(&dst, 0, 0, nullptr, &mask);
  EXPECT_TRUE(touched(dst).empty());
  EXPECT_TRUE(log.entries.empty());
}

TEST(Rle8Entries, DepthAlphaAndOddPalettes) {
  imgRle8CTy img;
  whiteBlock(img, {{3, 1}, {7, 2}});
  // A source depth image without a destination one: drawn without the test.
  imgRowCTy a = makeRow(pel_FMT_R5G6B5, 12, 6), b = makeRow(pel_FMT_R5G6B5, 12, 6);
  imgRowCTy zs = makeRow(pel_FMT_D32, 10, 4);
  DrawParams p;
  p.srcDepth = &zs;
  img.DrawEx(&a, 0, 0, nullptr, &p);
  p.srcDepth = nullptr;
  img.DrawEx(&b, 0, 0, nullptr, &p);
  EXPECT_EQ(pixelBytes(a), pixelBytes(b));
  EXPECT_FALSE(touched(a).empty());

  // Depth images smaller than the rectangle: the test runs where both reach.
  imgRowCTy c = makeRow(pel_FMT_R5G6B5, 12, 6);
  imgRowCTy zs2 = makeRow(pel_FMT_D32, 5, 4), zd2 = makeRow(pel_FMT_D32, 5, 4);
  for (int i = 0; i < 20; ++i) reinterpret_cast<int32_t*>(zs2.buffer)[i] = 1;
  p.srcDepth = &zs2;
  p.dstDepth = &zd2;
  img.DrawEx(&c, 0, 0, nullptr, &p);
  EXPECT_EQ(touched(c), (Points{{3, 1}}));
  EXPECT_EQ(reinterpret_cast<int32_t*>(zd2.buffer)[1 * 5 + 3], 1);

  // DrawAlpha: opacity x 256, truncated; opAlpha ignores depth images.
  imgRowCTy d = makeRow(pel_FMT_R8G8B8, 12, 6), e = makeRow(pel_FMT_R8G8B8, 12, 6);
  img.DrawAlpha(&d, 0, 0, nullptr, 0.5f);
  DrawParams q;
  q.mode = opAlpha;
  q.alpha = 128;
  q.srcDepth = &zs2;
  q.dstDepth = &zd2;
  img.DrawEx(&e, 0, 0, nullptr, &q);
  EXPECT_EQ(pixelBytes(d), pixelBytes(e));
  EXPECT_EQ(d.buffer[(1 * 12 + 3) * 3], 127);  // white at 128/256 over black

  // Indices past the palette's count draw the table's zero entries.
  imgRle8CTy big;
  whiteBlock(big, {{3, 1}});
  big.Lock(nullptr, img_LOCK_RW);
  big.pixels[1 * 10 + 3] = 200;
  big.Unlock();
  imgRowCTy f = makeRow(pel_FMT_X8R8G8B8, 12, 6);
  std::memset(f.buffer, 0x55, 12 * 6 * 4);
  big.Draw(&f, 0, 0, nullptr);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(f.buffer)[1 * 12 + 3], 0u);

  // An image whose rows were freed draws nothing.
  imgRowCTy g = makeRow(pel_FMT_R5G6B5, 12, 6);
  const rectCTy all{0, 0, 10, 4};
  big.FreeData();
  big.Draw(&g, 0, 0, &all);
  EXPECT_TRUE(touched(g).empty());
}

// ---- The key on large draws ----

// On large draws the entries look at the palette table first: a key that no
// entry the rows can hold equals tests nothing. Every pixel whose entry
// equals the key must still be skipped: indices of another colour that
// narrows to the key's, the key index itself when the rows were encoded
// before it became the key, and rows read from a stream.
TEST(Rle8Entries, LargeKeyedDrawsSkipEveryEntryEqualToTheKey) {
  std::mt19937 rng(11);
  const int W = 40, H = 20;  // 800 pixels: large enough for the table look
  for (uint32_t fmt = pel_FMT_R8G8B8; fmt <= pel_FMT_A1R5G5B5; ++fmt)
    for (int c = 0; c < 6; ++c) {
      // Entry 0 is the key; entry 5 narrows to it in the 16-bit formats (its
      // low bits differ), entry 6 equals it but for bit 7 of alpha.
      std::vector<uint8_t> quads(16 * 4);
      for (auto& q : quads) q = uint8_t(rng() | 0x07);
      if (c < 4) {
        std::memcpy(&quads[5 * 4], &quads[0], 4);
        quads[5 * 4] ^= fmt >= pel_FMT_R5G6B5 ? 0x03 : 0x00;
        std::memcpy(&quads[6 * 4], &quads[0], 4);
        quads[6 * 4 + 3] ^= 0x80;
      }
      palCTy pal;
      pal.SetFromQuads(quads.data(), 16);
      for (int i = 0; i < 16; ++i) pal.entries[i * 4 + 3] = quads[size_t(i) * 4 + 3];
      imgRle8CTy img;
      const pelFmtCTy pf(pel_FMT_P8, &pal);
      img.SetSize(W, H, &pf);
      // c 0: keyed before encoding, index 5 and 6 among the pixels; c 1: the
      // same without 5 and 6 (nothing can match: the unkeyed walk); c 2:
      // encoded unkeyed, keyed afterwards; c 3: keyed on index 3 when
      // encoded, on index 0 afterwards; c 4 and 5: as c 3 with no other
      // entry like the key, stored and read (c 5 mapped) into an image whose
      // own rows were encoded with key 0: only the stored rows' index 0
      // matches.
      if (c == 0 || c == 1) img.SetColorKeyPel(0);
      if (c >= 3) img.SetColorKeyPel(3);
      img.Lock(nullptr, img_LOCK_WRITE);
      for (int i = 0; i < W * H; ++i) {
        uint8_t v = uint8_t(rng() % 16);
        if (c == 1 && (v == 5 || v == 6)) v = 7;
        img.pixels[i] = v;
      }
      img.Unlock();
      if (c >= 2) img.SetColorKeyPel(0);
      RwBuffer stored;
      if (c >= 4) {
        img.Write(&stored);
        stored.Rewind();
        img.SetColorKeyPel(0);
        img.Lock(nullptr, img_LOCK_WRITE);
        img.Unlock();
        ASSERT_EQ(img.rowsKey, 0u);
        ASSERT_TRUE(c == 4 ? img.Read(&stored) : img.ReadMapped(&stored));
      }

      imgRowCTy dst = randomImage(fmt, W + 4, H + 3, rng);
      model::Img want = asModel(dst);
      const Bytes table = tableOf(img, fmt);
      model::Rle8Call call;
      ASSERT_TRUE(model::parseRle8Name("imgRle8DrawCopyKey_" + classToken(fmt), call.m));
      call.dstFmt = fmt;
      call.lines = linesOf(img);
      call.dst = &want;
      call.dx0 = 2 + img.bound.x;
      call.dy0 = 1 + img.bound.y;
      call.table = table.data();
      call.rect = {0, 0, img.bound.w, img.bound.h};
      call.key = keyOf(img, fmt);
      model::runRle8(call);
      DrawParams p;
      img.DrawEx(&dst, 2, 1, nullptr, &p);
      EXPECT_EQ(pixelBytes(dst), want.px) << "format " << fmt << " case " << c;
    }
}

// The table look against the entry-by-entry one, on tables where the key
// turns up nowhere, once, at the absent index, or in bits a class ignores.
TEST(Rle8Entries, KeyTableLookMatchesThePortableOne) {
  std::mt19937 rng(5);
  for (uint32_t fmt = pel_FMT_R8G8B8; fmt <= pel_FMT_A1R5G5B5; ++fmt)
    for (int run = 0; run < 200; ++run) {
      const uint32_t bytes = pelBytes(fmt);
      Bytes table(256 * bytes);
      for (auto& b : table) b = uint8_t(rng());
      uint32_t key = uint32_t(rng());
      if (bytes < 4) key &= (1u << (8 * bytes)) - 1;
      const uint32_t at = rng() % 256;
      if (run % 4 != 0) std::memcpy(&table[at * bytes], &key, bytes);
      if (run % 4 == 2) table[at * bytes + bytes - 1] ^= 0x80;  // bit 15 of 5-5-5, alpha of 8-8-8-8
      const uint32_t absent = run % 3 == 0 ? at : run % 3 == 1 ? 257 : rng() % 256;
      EXPECT_EQ(draw::rle8KeyCanMatch(table.data(), fmt, key, absent),
                draw::rle8KeyCanMatchPortable(table.data(), fmt, key, absent))
          << "format " << fmt << " run " << run;
    }
  // Worked cases: only the absent entry equals the key; 5-5-5 ignores bit 15.
  Bytes t(512, 0x11);
  t[2 * 7] = 0x34;
  t[2 * 7 + 1] = 0x12;
  EXPECT_FALSE(draw::rle8KeyCanMatch(t.data(), pel_FMT_R5G6B5, 0x1234, 7));
  EXPECT_TRUE(draw::rle8KeyCanMatch(t.data(), pel_FMT_R5G6B5, 0x1234, 257));
  EXPECT_FALSE(draw::rle8KeyCanMatch(t.data(), pel_FMT_R5G6B5, 0x9234, 257));
  EXPECT_TRUE(draw::rle8KeyCanMatch(t.data(), pel_FMT_X1R5G5B5, 0x9234, 257));
  EXPECT_FALSE(draw::rle8KeyCanMatch(t.data(), pel_FMT_X1R5G5B5, 0x9234, 7));
}

}  // namespace
