// The drawing entry: coordinates, clipping against every image, routing by
// palettes, and the guards against bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/draw/draw.h"
#include "engine/draw/test_draw_model.h"
#include "engine/image/img_rle8.h"
#include "engine/image/test_img.h"

namespace {

using draw::DrawArgs;
using draw::DrawStatus;
using draw::ImageView;

ImageView view(model::Img& m) {
  ImageView v;
  v.fmt = m.fmt;
  v.pixels = m.at(0, 0);
  v.width = m.w;
  v.height = m.h;
  v.pitch = m.pitch;
  return v;
}

model::Img randomImg(uint32_t fmt, int w, int h, int pitch, uint32_t seed) {
  model::Img m = model::makeImg(fmt, w, h, pitch);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (uint32_t i = 0; i < pelBytes(fmt); ++i) m.at(x, y)[i] = uint8_t(rng());
  return m;
}

DrawArgs mode(uint32_t m, int32_t alpha = 256) {
  DrawArgs a;
  a.mode = m;
  a.alpha = alpha;
  return a;
}

// The model's result of one kernel on a rectangle already inside every image.
model::Img expected(const char* kernel, uint32_t srcFmt, const model::Img& src, const model::Img& dst, int sx,
                    int sy, int dx, int dy, int w, int h, int alpha = 256, const model::Img* mask = nullptr) {
  model::Img out = dst;
  model::Call c;
  EXPECT_TRUE(model::parseName(kernel, c.m)) << kernel;
  c.srcFmt = srcFmt;
  c.dstFmt = dst.fmt;
  c.src = &src;
  c.dst = &out;
  c.mask = mask;
  c.rect = {sx, sy, w, h};
  c.sx0 = sx;
  c.sy0 = sy;
  c.dx0 = dx;
  c.dy0 = dy;
  c.alpha = alpha;
  model::run(c);
  return out;
}

TEST(DrawEntry, RectangleAndPositionLandWherePlaced) {
  model::Img src = randomImg(4, 9, 7, 12, 1);
  model::Img dst = randomImg(1, 20, 15, 23, 2);
  const model::Img before = dst;
  ImageView s = view(src), d = view(dst);
  const rectCTy r{2, 3, 4, 2};
  ASSERT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 10, 5, &r, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(dst.px, expected("imgDrawCopy_R8G8B8_R5G6B5", 4, src, before, 2, 3, 12, 8, 4, 2).px);
  // No rectangle: the whole source at (x, y).
  dst = before;
  d = view(dst);
  ASSERT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 1, 2, nullptr, mode(opAdd)), DrawStatus::Drawn);
  EXPECT_EQ(dst.px, expected("imgDrawAdd_R8G8B8_R5G6B5", 4, src, before, 0, 0, 1, 2, 9, 7).px);
}

// A draw hanging over any edge draws exactly its visible part.
TEST(DrawEntry, ClipsAgainstSourceAndDestination) {
  struct {
    int x, y;
    rectCTy r;
    int sx, sy, dx, dy, w, h;  // the visible part; w 0: nothing
  } cases[] = {
      {-3, -2, {0, 0, 9, 7}, 3, 2, 0, 0, 6, 5},     {8, 6, {0, 0, 9, 7}, 0, 0, 8, 6, 4, 4},
      {0, 0, {-2, -1, 5, 5}, 0, 0, 0, 0, 3, 4},     {0, 0, {6, 5, 10, 10}, 6, 5, 6, 5, 3, 2},
      {12, 0, {0, 0, 9, 7}, 0, 0, 0, 0, 0, 0},      {0, -7, {0, 0, 9, 7}, 0, 0, 0, 0, 0, 0},
      {-5, 0, {5, 0, 2, 2}, 5, 0, 0, 0, 2, 2},     {-7, 0, {5, 0, 2, 2}, 0, 0, 0, 0, 0, 0},      {std::numeric_limits<int32_t>::max(), 0, {0, 0, 9, 7}, 0, 0, 0, 0, 0, 0},
      {std::numeric_limits<int32_t>::min(), 0, {0, 0, 9, 7}, 0, 0, 0, 0, 0, 0},
      {0, 0, {std::numeric_limits<int32_t>::max() - 1, 0, 100, 5}, 0, 0, 0, 0, 0, 0},
  };
  model::Img src = randomImg(1, 9, 7, 10, 3);
  for (auto& c : cases) {
    model::Img dst = randomImg(4, 12, 10, 15, 4);
    const model::Img before = dst;
    ImageView s = view(src), d = view(dst);
    const DrawStatus st = draw::DrawImage(s, d, nullptr, nullptr, nullptr, c.x, c.y, &c.r, mode(opCopy));
    if (c.w == 0) {
      EXPECT_EQ(st, DrawStatus::Nothing) << c.x << "," << c.y;
      EXPECT_EQ(dst.px, before.px);
    } else {
      EXPECT_EQ(st, DrawStatus::Drawn);
      EXPECT_EQ(dst.px, expected("imgDrawCopy_R5G6B5_R8G8B8", 1, src, before, c.sx, c.sy, c.dx, c.dy, c.w, c.h).px)
          << c.x << "," << c.y;
    }
  }
}

TEST(DrawEntry, ClipsAgainstMaskAndDepthImagesOnlyWhenRead) {
  model::Img src = randomImg(4, 8, 8, 8, 5);
  model::Img mask = randomImg(9, 5, 3, 7, 6);
  model::Img dst = randomImg(4, 8, 8, 9, 7);
  const model::Img before = dst;
  ImageView s = view(src), d = view(dst), m = view(mask);
  ASSERT_EQ(draw::DrawImage(s, d, &m, nullptr, nullptr, 0, 0, nullptr, mode(opMask)), DrawStatus::Drawn);
  EXPECT_EQ(dst.px, expected("imgDrawMask_R5G6B5_R5G6B5", 4, src, before, 0, 0, 0, 0, 5, 3, 0, &mask).px);
  // A copy does not read the mask: the whole source is drawn.
  dst = before;
  d = view(dst);
  ASSERT_EQ(draw::DrawImage(s, d, &m, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(dst.px, expected("imgDrawCopy_R5G6B5_R5G6B5", 4, src, before, 0, 0, 0, 0, 8, 8).px);

  // Depth: a small destination depth image limits the depth-tested draw.
  model::Img zs = model::makeImg(10, 8, 8, 8, 0), zd = model::makeImg(10, 4, 6, 5, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t one = 1;
      std::memcpy(zs.at(x, y), &one, 4);
    }
  for (auto& b : zd.px) b = 0;
  dst = before;
  d = view(dst);
  ImageView vzs = view(zs), vzd = view(zd);
  ASSERT_EQ(draw::DrawImage(s, d, nullptr, &vzs, &vzd, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(dst.px, expected("imgDrawCopy_R5G6B5_R5G6B5", 4, src, before, 0, 0, 0, 0, 4, 6).px);
}

TEST(DrawEntry, StretchClipsToSampledSourceAndDestination) {
  model::Img src = randomImg(4, 6, 5, 7, 8);
  model::Img dst = randomImg(4, 30, 30, 31, 9);
  const model::Img before = dst;
  ImageView s = view(src), d = view(dst);
  DrawArgs a = mode(opStretch);
  a.scaleX = 2.0f;
  a.scaleY = 3.0f;
  // The scaled picture is 12 x 16: with the truncated step 21845, row 15
  // still samples source row 4.
  const rectCTy r{0, 0, 40, 40};
  ASSERT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 1, 2, &r, a), DrawStatus::Drawn);
  model::Img want = before;
  model::Call c;
  ASSERT_TRUE(model::parseName("imgDrawStretch_R5G6B5_R5G6B5", c.m));
  c.srcFmt = 4;
  c.dstFmt = 4;
  c.src = &src;
  c.dst = &want;
  c.rect = {0, 0, 12, 16};
  c.dx0 = 1;
  c.dy0 = 2;
  c.scaleX = 2.0f;
  c.scaleY = 3.0f;
  model::run(c);
  EXPECT_EQ(dst.px, want.px);
  // Scale 1: the same pixels as a copy; a rectangle at x = 10 with scale 2 starts at source column 5.
  model::Img d1 = before, d2 = before;
  ImageView v1 = view(d1), v2 = view(d2);
  DrawArgs one = mode(opStretch);
  ASSERT_EQ(draw::DrawImage(s, v1, nullptr, nullptr, nullptr, 3, 4, nullptr, one), DrawStatus::Drawn);
  ASSERT_EQ(draw::DrawImage(s, v2, nullptr, nullptr, nullptr, 3, 4, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(d1.px, d2.px);
  model::Img d3 = before;
  ImageView v3 = view(d3);
  DrawArgs two = mode(opCopy);
  two.scaled = 1;
  two.scaleX = two.scaleY = 2.0f;
  const rectCTy at10{10, 0, 2, 1};
  ASSERT_EQ(draw::DrawImage(s, v3, nullptr, nullptr, nullptr, 0, 0, &at10, two), DrawStatus::Drawn);
  EXPECT_EQ(std::memcmp(d3.at(10, 0), src.at(5, 0), 2), 0);
  EXPECT_EQ(std::memcmp(d3.at(11, 0), src.at(5, 0), 2), 0);
}

// Stretched, the picture drawn rectangle by rectangle (as a redraw cuts it)
// shows exactly the pixels of the picture drawn whole, at scales whose
// products have fractions, through each stretched kernel family.
TEST(DrawEntry, StretchedPiecesDrawWhatTheWholeDraws) {
  struct Case {
    uint32_t srcFmt, mode, scaled;
    float sx, sy;
  } cases[] = {
      {4, opStretch, 0, 1.5f, 1.5f}, {4, opStretch, 0, 0.75f, 2.25f}, {1, opCopy, 1, 1.25f, 0.6f},
      {1, opAlpha, 1, 2.5f, 1.333f}, {2, opAdd, 1, 0.3f, 3.0f},        {4, opStretch, 0, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.srcFmt) + " mode " + std::to_string(c.mode) + " scale " +
                 std::to_string(c.sx) + " x " + std::to_string(c.sy));
    model::Img src = randomImg(c.srcFmt, 9, 7, 11, 40 + c.srcFmt);
    const model::Img base = randomImg(4, 48, 40, 48, 41);
    ImageView s = view(src);
    DrawArgs a = mode(c.mode, 150);
    a.scaled = c.scaled;
    a.scaleX = c.sx;
    a.scaleY = c.sy;
    model::Img whole = base;
    ImageView w = view(whole);
    const rectCTy all{0, 0, 48, 40};
    ASSERT_EQ(draw::DrawImage(s, w, nullptr, nullptr, nullptr, 2, 1, &all, a), DrawStatus::Drawn);
    ASSERT_NE(whole.px, base.px);
    for (int tile : {1, 2, 3, 5}) {
      model::Img pieces = base;
      ImageView p = view(pieces);
      for (int v = -2; v < 40; v += tile)
        for (int u = -2; u < 48; u += tile) {
          const rectCTy r{u, v, tile, tile};
          draw::DrawImage(s, p, nullptr, nullptr, nullptr, 2, 1, &r, a);
        }
      EXPECT_EQ(pieces.px, whole.px) << "drawn in " << tile << " x " << tile << " pieces";
    }
  }
}

TEST(DrawEntry, BadParametersDrawNothing) {
  model::Img src = randomImg(4, 6, 5, 7, 10);
  model::Img dst = randomImg(4, 10, 10, 10, 11);
  const model::Img before = dst;
  ImageView s = view(src), d = view(dst);
  for (float bad : {0.0f, -2.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 1e-12f}) {
    DrawArgs a = mode(opStretch);
    a.scaleX = bad;
    EXPECT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, nullptr, a), DrawStatus::Nothing) << bad;
    a = mode(opCopy);
    a.scaled = 1;
    a.scaleY = bad;
    EXPECT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, nullptr, a), DrawStatus::Nothing) << bad;
  }
  // opMask without a mask; a failed lock (null pixels); sizes of 0 or less.
  EXPECT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opMask)), DrawStatus::Nothing);
  ImageView noMask = view(src);
  noMask.pixels = nullptr;
  EXPECT_EQ(draw::DrawImage(s, d, &noMask, nullptr, nullptr, 0, 0, nullptr, mode(opMask)), DrawStatus::Nothing);
  ImageView unlocked = d;
  unlocked.pixels = nullptr;
  EXPECT_EQ(draw::DrawImage(s, unlocked, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Nothing);
  unlocked = s;
  unlocked.pixels = nullptr;
  EXPECT_EQ(draw::DrawImage(unlocked, d, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Nothing);
  for (rectCTy r : {rectCTy{0, 0, 0, 3}, rectCTy{0, 0, 3, 0}, rectCTy{0, 0, -1, 3}, rectCTy{1, 1, 3, -5}})
    EXPECT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, &r, mode(opCopy)), DrawStatus::Nothing);
  for (uint32_t m : {2u, 16u, 99u})
    EXPECT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(m)), DrawStatus::Nothing);
  EXPECT_EQ(dst.px, before.px);
}

TEST(DrawEntry, AlphaIsClampedToItsRange) {
  model::Img src = randomImg(1, 6, 5, 7, 12);
  model::Img base = randomImg(4, 6, 5, 6, 13);
  struct {
    int32_t given, same;
  } cases[] = {{300, 256}, {std::numeric_limits<int32_t>::max(), 256}, {-5, 0}, {std::numeric_limits<int32_t>::min(), 0}};
  for (auto& c : cases) {
    model::Img a = base, b = base;
    ImageView s = view(src), va = view(a), vb = view(b);
    draw::DrawImage(s, va, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opAlpha, c.given));
    draw::DrawImage(s, vb, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opAlpha, c.same));
    EXPECT_EQ(a.px, b.px) << c.given;
  }
}

TEST(DrawEntry, SourceDepthWithoutDestinationDepthDrawsUntested) {
  model::Img src = randomImg(4, 5, 5, 5, 14);
  model::Img zs = model::makeImg(10, 5, 5, 5, 0);
  model::Img a = randomImg(4, 5, 5, 5, 15), b = a;
  ImageView s = view(src), va = view(a), vb = view(b), vzs = view(zs);
  EXPECT_EQ(draw::DrawImage(s, va, nullptr, &vzs, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(draw::DrawImage(s, vb, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(a.px, b.px);
}

TEST(DrawEntry, RoutesByPalettes) {
  const uint8_t entries[2][4] = {{10, 20, 30, 255}, {40, 50, 60, 0}};
  draw::PalTable pal;
  pal.entries = &entries[0][0];
  pal.count = 2;
  model::Img idx = model::makeImg(9, 4, 2, 5, 0);
  const uint8_t indices[8] = {0, 1, 255, 1, 1, 0, 7, 0};  // 255 and 7 lie past the palette's two colours
  for (int i = 0; i < 8; ++i) *idx.at(i % 4, i / 4) = indices[i];
  ImageView s = view(idx);
  s.pal = &pal;

  // Palette source onto a plain image: entries through the table; indices past
  // the count read as black.
  model::Img dst = randomImg(1, 4, 2, 4, 16);
  ImageView d = view(dst);
  ASSERT_EQ(draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(pal.tableFmt, 1u);
  EXPECT_EQ(dst.at(1, 0)[2], 60);
  EXPECT_EQ(dst.at(2, 0)[0], 0);
  EXPECT_EQ(dst.at(2, 1)[1], 0);
  // Mode 2 draws nothing but still builds the table in the destination's format.
  model::Img d16 = randomImg(6, 4, 2, 4, 17);
  const model::Img d16before = d16;
  ImageView v16 = view(d16);
  EXPECT_EQ(draw::DrawImage(s, v16, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(2)), DrawStatus::Nothing);
  EXPECT_EQ(pal.tableFmt, 6u);
  EXPECT_EQ(d16.px, d16before.px);
  // Keyed palette source onto A1R5G5B5: entry 0 matches the key in its colour fields.
  s.keyOn = 1;
  s.keyColor = {10, 20, 30, 0};
  ASSERT_EQ(draw::DrawImage(s, v16, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Drawn);
  EXPECT_EQ(std::memcmp(d16.at(0, 0), d16before.at(0, 0), 2), 0);
  uint16_t e1;
  std::memcpy(&e1, d16.at(1, 0), 2);
  EXPECT_EQ(e1, ((60 >> 3) << 10) | ((50 >> 3) << 5) | (40 >> 3));  // alpha 0: bit 15 clear
  s.keyOn = 0;

  // Palette onto palette: indices copied, whatever the mode.
  model::Img pdst = model::makeImg(9, 6, 3, 6, 0x11);
  ImageView pd = view(pdst);
  pd.pal = &pal;
  ASSERT_EQ(draw::DrawImage(s, pd, nullptr, nullptr, nullptr, 1, 1, nullptr, mode(2)), DrawStatus::Drawn);
  EXPECT_EQ(*pdst.at(3, 1), 255);
  EXPECT_EQ(*pdst.at(3, 2), 7);
  EXPECT_EQ(*pdst.at(0, 0), 0x11);

  // A plain source onto a palette destination: reported by the caller, not drawn.
  model::Img plain = randomImg(4, 2, 2, 2, 18);
  const model::Img pbefore = pdst;
  ImageView ps = view(plain);
  EXPECT_EQ(draw::DrawImage(ps, pd, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)),
            DrawStatus::NotImplemented);
  EXPECT_EQ(pdst.px, pbefore.px);
  // A palette source onto a format without a table form draws nothing.
  model::Img d32 = model::makeImg(10, 4, 2, 4, 0);
  ImageView vd32 = view(d32);
  EXPECT_EQ(draw::DrawImage(s, vd32, nullptr, nullptr, nullptr, 0, 0, nullptr, mode(opCopy)), DrawStatus::Nothing);
}

// Depth images are pel_FMT_D32 and masks one byte a pixel. An image of
// another format in their place is not read: a depth-tested draw goes on
// untested, as without depth images, and opMask draws nothing, as without a
// mask. Each family's DrawEx on heap images of their own size, so a read or
// write past a narrower image's block stops the test under the sanitizer.
TEST(DrawEntry, DepthAndMaskImagesOfAnotherFormatAreNotRead) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {200, 150, 100, 255}});
  imgRowCTy direct = makeRow(pel_FMT_R5G6B5, 8, 8);
  imgRowCTy paletted = makeRow(pel_FMT_P8, 8, 8, {}, &pal);
  for (int i = 0; i < 64; ++i) {
    direct.buffer[2 * i] = uint8_t(0x40 + i), direct.buffer[2 * i + 1] = uint8_t(0x80 + i);
    paletted.buffer[i] = 1;
  }
  imgRle8CTy rle;
  const pelFmtCTy p8(pel_FMT_P8, &pal);
  rle.SetSize(8, 8, &p8);
  rle.Lock(nullptr, img_LOCK_WRITE);
  std::memset(rle.pixels, 1, 64);
  rle.Unlock();
  const struct {
    const char* name;
    imgCTy* src;
  } families[] = {{"direct", &direct}, {"palette", &paletted}, {"rle8", &rle}};

  // The destination of a draw under params, starting from 0x11 bytes.
  auto drawn = [](imgCTy* src, const DrawParams& p) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 8, 8);
    std::memset(dst.buffer, 0x11, 8 * 8 * 2);
    src->DrawEx(&dst, 0, 0, nullptr, &p);
    return pixelBytes(dst);
  };
  // Depth images whose values let no pixel pass: source 0, destination 0x7F7F7F7F.
  auto depth = [](uint32_t fmt, uint8_t fill) {
    imgRowCTy z = makeRow(fmt, 8, 8);
    std::memset(z.buffer, fill, size_t(8) * 8 * pelBytes(fmt));
    return z;
  };
  const uint32_t wrong[] = {pel_FMT_R8G8B8, pel_FMT_X8R8G8B8, pel_FMT_A8R8G8B8, pel_FMT_R5G6B5,
                            pel_FMT_X1R5G5B5, pel_FMT_A1R5G5B5, pel_FMT_P8};
  for (const auto& f : families)
    for (uint32_t mode : {uint32_t(opCopy), uint32_t(opMultiply)}) {
      DrawParams p;
      p.mode = mode;
      const std::vector<uint8_t> untested = drawn(f.src, p);
      ASSERT_NE(untested, std::vector<uint8_t>(128, 0x11)) << f.name;
      // Two depth images: every pixel fails the test.
      imgRowCTy zs = depth(pel_FMT_D32, 0), zd = depth(pel_FMT_D32, 0x7F);
      p.srcDepth = &zs;
      p.dstDepth = &zd;
      EXPECT_EQ(drawn(f.src, p), std::vector<uint8_t>(128, 0x11)) << f.name << " mode " << mode;
      for (uint32_t fmt : wrong)
        for (int which = 0; which < 3; ++which) {  // the source's, the destination's, both
          imgRowCTy ws = depth(which != 1 ? fmt : pel_FMT_D32, 0), wd = depth(which != 0 ? fmt : pel_FMT_D32, 0x7F);
          const std::vector<uint8_t> zsBefore = pixelBytes(ws), zdBefore = pixelBytes(wd);
          p.srcDepth = &ws;
          p.dstDepth = &wd;
          EXPECT_EQ(drawn(f.src, p), untested) << f.name << " mode " << mode << " format " << fmt << " which " << which;
          EXPECT_EQ(pixelBytes(ws), zsBefore) << f.name << " format " << fmt;
          EXPECT_EQ(pixelBytes(wd), zdBefore) << f.name << " format " << fmt;
        }
    }

  // Masks: an 8-bit image weighs the draw; any other format draws nothing.
  for (const auto& f : families) {
    if (f.src == &rle) continue;  // RLE8 images have no masked drawing
    DrawParams p;
    p.mode = opMask;
    imgRowCTy mask = makeRow(pel_FMT_P8, 8, 8);
    std::memset(mask.buffer, 0x80, 64);
    p.mask = &mask;
    EXPECT_NE(drawn(f.src, p), std::vector<uint8_t>(128, 0x11)) << f.name;
    for (uint32_t fmt : {pel_FMT_R5G6B5, pel_FMT_R8G8B8, pel_FMT_X8R8G8B8, pel_FMT_D32}) {
      imgRowCTy m = depth(fmt, 0x80);
      p.mask = &m;
      EXPECT_EQ(drawn(f.src, p), std::vector<uint8_t>(128, 0x11)) << f.name << " mask format " << fmt;
    }
  }
}

}  // namespace
