// The alpha-run image: encoding through a lock, decoding, colour keys and
// formats, serialisation and the refusal of broken records, and drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/image/img_alpha.h"
#include "engine/image/test_img.h"

namespace {

// An image of w x h from 32-bit pixels 0xAARRGGBB, written through a lock.
void fill(imgAlpha& img, int32_t w, int32_t h, const std::vector<uint32_t>& argb) {
  img.SetSize(w, h, nullptr);
  img.Lock(nullptr, img_LOCK_WRITE);
  ASSERT_NE(img.pixels, nullptr);
  for (size_t i = 0; i < argb.size(); ++i)
    for (int b = 0; b < 4; ++b) img.pixels[i * 4 + b] = uint8_t(argb[i] >> (8 * b));
  img.Unlock();
}

std::vector<uint8_t> decoded(imgAlpha& img) {
  img.Lock(nullptr, img_LOCK_READ);
  std::vector<uint8_t> out(img.pixels, img.pixels + size_t(img.width) * img.height * 4);
  img.Unlock();
  return out;
}

struct Storage {
  std::vector<uint16_t> runs;
  std::vector<uint8_t> alphas, colors;
  bool operator==(const Storage&) const = default;
};
Storage storage(const imgAlpha& a) {
  return {std::vector<uint16_t>(a.runs, a.runs + a.runCount), std::vector<uint8_t>(a.alphas, a.alphas + a.alphaCount),
          std::vector<uint8_t>(a.colors, a.colors + a.colorCount * draw::alphaColorBytes(a.colorFormat))};
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

TEST(ImgAlpha, ConstructionAndFactory) {
  imgAlpha img;
  EXPECT_EQ(img.kind, 3u);
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
  EXPECT_EQ(img.colorFormat, uint32_t(pel_FMT_R8G8B8));
  EXPECT_EQ(img.keyOn, 0u);
  EXPECT_EQ(img.keyColor.a, 255);
  EXPECT_STREQ(img.ClassName(), "imgAlpha");
  EXPECT_EQ(img.Clone(), nullptr);
  EXPECT_EQ(img.GetBoundRect(), (rectCTy{0, 0, 0, 0}));  // no pixels: nothing to draw
  rwObjCreator make = rwObjCTy::FindFactory("imgAlpha");
  ASSERT_NE(make, nullptr);
  std::unique_ptr<rwObjCTy> obj(make());
  EXPECT_STREQ(obj->ClassName(), "imgAlpha");
}

TEST(ImgAlpha, LockEncodesAndDecodes) {
  imgAlpha img;
  fill(img, 4, 1, {0x00102030, 0x80405060, 0xFF708090, 0xFFA0B0C0});
  EXPECT_EQ(storage(img), (Storage{{0x0004, 0x0005, 0x000A}, {128}, {0x60, 0x50, 0x40, 0x90, 0x80, 0x70, 0xC0, 0xB0, 0xA0}}));
  EXPECT_EQ(img.GetBoundRect(), (rectCTy{1, 0, 3, 1}));
  // Decoded: the transparent pixel takes the key colour's b, g, r and alpha 0.
  EXPECT_EQ(decoded(img), (std::vector<uint8_t>{0, 0, 0, 0, 0x60, 0x50, 0x40, 0x80, 0x90, 0x80, 0x70, 0xFF, 0xC0,
                                                0xB0, 0xA0, 0xFF}));
  // A read-only lock changes nothing; a lock at a rectangle points into the
  // whole image, and its rectangle starts where the pointer does.
  const Storage before = storage(img);
  const rectCTy r{2, 0, 1, 1};
  img.Lock(&r, img_LOCK_READ);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.pixels[0], 0x90);
  EXPECT_EQ(img.pixels[4], 0xC0);
  EXPECT_EQ(img.lockRect, (rectCTy{2, 0, 2, 1}));
  img.Unlock();
  EXPECT_EQ(storage(img), before);
  // Write-only: zeroed pixels, encoded as transparent.
  img.Lock(nullptr, img_LOCK_WRITE);
  EXPECT_EQ(img.pixels[4 * 2 + 3], 0);
  img.Unlock();
  EXPECT_EQ(storage(img), (Storage{{0x0010}, {}, {}}));
  EXPECT_EQ(img.GetBoundRect(), (rectCTy{0, 0, 1, 1}));
}

TEST(ImgAlpha, ColourKeyAndColourFormat) {
  imgAlpha img;
  fill(img, 3, 1, {0xFF112233, 0xFF445566, 0x80445566});
  const clrCTy key{0x66, 0x55, 0x44, 0x00};
  img.SetColorKey(&key);
  EXPECT_EQ(storage(img).runs, (std::vector<uint16_t>{1 << 2 | 2, 2 << 2 | 0}));
  const std::vector<uint8_t> px = decoded(img);
  EXPECT_EQ(std::vector<uint8_t>(px.begin() + 4, px.end()), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0, 0x66, 0x55, 0x44, 0}));

  imgAlpha w;
  fill(w, 1, 1, {0xFFFFFFFF});
  const pelFmtCTy f565(pel_FMT_R5G6B5), f24(pel_FMT_R8G8B8);
  w.SetColorFormat(&f565);
  EXPECT_EQ(storage(w).colors, (std::vector<uint8_t>{0xFF, 0xFF}));
  w.SetColorFormat(&f24);
  EXPECT_EQ(storage(w).colors, (std::vector<uint8_t>{0xF8, 0xFC, 0xF8}));
  // Before any pixel, only the format changes; new pixels are encoded in it.
  imgAlpha font;
  font.SetColorFormat(&f565);
  fill(font, 1, 1, {0xFFFF0000});
  EXPECT_EQ(storage(font).colors, (std::vector<uint8_t>{0x00, 0xF8}));
}

TEST(ImgAlpha, SizeChangesDropOldRunsAndBadFormatsAreReported) {
  RaiseLog log;
  imgAlpha img;
  fill(img, 4, 2, std::vector<uint32_t>(8, 0xFF00FF00));
  const pelFmtCTy p8(pel_FMT_P8);
  img.SetSize(4, 2, &p8);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "imgAlpha::SetSize: Only pel_FMT_R8G8B8, pel_FMT_A8R8G8B8 available");
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
  EXPECT_EQ(img.runCount, 1u);  // same size: pixels kept
  img.SetSize(9, 9, nullptr);
  EXPECT_EQ(img.runCount, 0u);
  EXPECT_EQ(decoded(img), std::vector<uint8_t>(9 * 9 * 4, 0));
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 4, 4);
  const rectCTy r{0, 0, 4, 4};
  img.Draw(&dst, 0, 0, &r);  // nothing stored: nothing drawn, nothing read
  EXPECT_EQ(pixelBytes(dst), std::vector<uint8_t>(32, 0));
}

TEST(ImgAlpha, SerialisesAndRoundTrips) {
  imgAlpha img;
  fill(img, 2, 2, {0x00000000, 0x80FF0000, 0xFF00FF00, 0xFF0000FF});
  RwBuffer buf;
  img.WriteData(&buf);
  std::vector<uint8_t> want;
  put32(want, 0);  // unblend
  put32(want, 0);  // premultiplied
  put32(want, 1);  // colour format
  put32(want, 3);
  want.insert(want.end(), {0x04, 0x00, 0x05, 0x00, 0x0A, 0x00});
  put32(want, 1);
  want.push_back(0x80);
  put32(want, 3);
  want.insert(want.end(), {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0});
  for (uint32_t v : {0u, 0u, 2u, 2u}) put32(want, v);
  EXPECT_EQ(std::vector<uint8_t>(buf.data, buf.data + buf.size), want);

  RwBuffer all;
  img.Write(&all);
  all.Rewind();
  imgAlpha back;
  ASSERT_TRUE(back.Read(&all));
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(storage(back), storage(img));
  EXPECT_EQ(back.GetBoundRect(), img.GetBoundRect());
  EXPECT_EQ(decoded(back), decoded(img));

  // Sized but never encoded: written as transparent runs (split at the
  // longest run; runs go on from row to row), read back the same.
  imgAlpha blank;
  blank.SetSize(10000, 2, nullptr);
  RwBuffer b2;
  blank.Write(&b2);
  b2.Rewind();
  imgAlpha blankBack;
  ASSERT_TRUE(blankBack.Read(&b2));
  EXPECT_EQ(storage(blankBack).runs, (std::vector<uint16_t>{16383 << 2, 3617 << 2}));
}

TEST(ImgAlpha, RefusesBrokenRecords) {
  // A 2 x 1 image's data with one field spoiled per case.
  struct Case {
    const char* what;
    uint32_t fmt;
    std::vector<uint16_t> runs;
    uint32_t alphaCount, colorCount;
  } cases[] = {
      {"runs short of the image", 1, {1 << 2 | 2}, 0, 1},
      {"runs past the image", 1, {3 << 2 | 2}, 0, 3},
      {"kind 3", 1, {2 << 2 | 3}, 0, 0},
      {"empty run", 1, {0, 2 << 2 | 0}, 0, 0},
      {"alpha count", 1, {2 << 2 | 1}, 1, 2},
      {"colour count", 1, {2 << 2 | 2}, 0, 1},
      {"colour format 3", 3, {2 << 2 | 2}, 0, 2},
      {"huge count", 1, {2 << 2 | 2}, 0, 0x40000000},
  };
  for (const Case& c : cases) {
    RaiseLog log;
    std::vector<uint8_t> rec;
    for (uint32_t v : {2u, 1u, 0u, uint32_t(pel_FMT_A8R8G8B8), 0u}) put32(rec, v);  // header
    put32(rec, 0);
    put32(rec, 0);
    put32(rec, c.fmt);
    put32(rec, uint32_t(c.runs.size()));
    for (uint16_t r : c.runs) rec.insert(rec.end(), {uint8_t(r), uint8_t(r >> 8)});
    put32(rec, c.alphaCount);
    rec.insert(rec.end(), std::min<size_t>(c.alphaCount, 16), 100);
    put32(rec, c.colorCount);
    rec.insert(rec.end(), std::min<size_t>(c.colorCount, 16) * 4, 7);
    for (int i = 0; i < 4; ++i) put32(rec, 0);
    RwBuffer buf;
    rw_write(&buf, rec.data(), uint32_t(rec.size()));
    buf.Rewind();
    imgAlpha img;
    fill(img, 2, 1, {0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_FALSE(img.Read(&buf)) << c.what;
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA}) << c.what;
    EXPECT_EQ(img.runCount, 0u) << c.what;
    imgRowCTy dst = makeRow(pel_FMT_X8R8G8B8, 2, 1);
    const rectCTy r{0, 0, 2, 1};
    img.Draw(&dst, 0, 0, &r);
    EXPECT_EQ(pixelBytes(dst), std::vector<uint8_t>(8, 0)) << c.what;
  }
}

TEST(ImgAlpha, PremultipliedRecordWithAlphaZeroDecodes) {
  // One translucent pixel whose stored weight is 255: never encoded, must not divide by zero.
  std::vector<uint8_t> rec;
  for (uint32_t v : {1u, 1u, 0u, uint32_t(pel_FMT_A8R8G8B8), 0u}) put32(rec, v);
  put32(rec, 0);
  put32(rec, 1);  // premultiplied
  put32(rec, 1);
  put32(rec, 1);
  rec.insert(rec.end(), {1 << 2 | 1, 0});
  put32(rec, 1);
  rec.push_back(255);
  put32(rec, 1);
  rec.insert(rec.end(), {50, 60, 70});
  for (int i = 0; i < 4; ++i) put32(rec, 0);
  RwBuffer buf;
  rw_write(&buf, rec.data(), uint32_t(rec.size()));
  buf.Rewind();
  imgAlpha img;
  ASSERT_TRUE(img.Read(&buf));
  EXPECT_EQ(decoded(img), (std::vector<uint8_t>{0, 0, 0, 0}));
  for (uint32_t mode : {uint32_t(opCopy), uint32_t(opAdd), uint32_t(opBlend)}) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 1, 1, {0x34, 0x12});
    DrawParams p;
    p.mode = mode;
    img.DrawEx(&dst, 0, 0, nullptr, &p);
  }
}

namespace {

// Records what reaches DrawEx.
class ParamsProbe : public imgAlpha {
 public:
  std::vector<DrawParams> seen;
  std::vector<const rectCTy*> rects;
  void DrawEx(imgCTy*, int32_t, int32_t, const rectCTy* r, const DrawParams* p) override {
    seen.push_back(*p);
    rects.push_back(r);
  }
};

}  // namespace

TEST(ImgAlpha, DrawEntriesFillTheirBlocks) {
  ParamsProbe probe;
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 1, 1);
  probe.Draw(&dst, 1, 2, nullptr);
  const rectCTy r{0, 0, 1, 1};
  for (float a : {1.0f, 0.5f, 0.999f, 0.0f, 0.00390625f, 0.0039f}) probe.DrawAlpha(&dst, 0, 0, &r, a);
  ASSERT_EQ(probe.seen.size(), 7u);
  EXPECT_EQ(probe.seen[0].mode, uint32_t(opBlend));
  EXPECT_EQ(probe.seen[0].scaled, 0u);
  EXPECT_EQ(probe.seen[0].scaleX, 1.0f);
  EXPECT_EQ(probe.rects[0], nullptr);
  const int32_t alphas[] = {256, 128, 255, 0, 1, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(probe.seen[size_t(i) + 1].mode, uint32_t(opBlendAlpha));
    EXPECT_EQ(probe.seen[size_t(i) + 1].alpha, alphas[i]);
    EXPECT_EQ(probe.rects[size_t(i) + 1], &r);
  }
}

TEST(ImgAlpha, DrawsOntoImages) {
  imgAlpha img;
  // Black text: an opaque and a translucent black pixel.
  fill(img, 3, 1, {0xFF000000, 0x80000000, 0x00FFFFFF});
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 4, 2, std::initializer_list<uint8_t>(
                                                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  img.Draw(&dst, 1, 0, nullptr);  // the bound: pixels 0 and 1
  const uint16_t half = uint16_t(15 << 11 | 31 << 5 | 15);  // 127/255 of white
  std::vector<uint8_t> want = {0xFF, 0xFF, 0x00, 0x00, uint8_t(half), uint8_t(half >> 8), 0xFF, 0xFF};
  want.resize(16, 0);
  EXPECT_EQ(pixelBytes(dst), want);
  // At full opacity DrawAlpha equals Draw: black stays black.
  imgRowCTy dst2 = makeRow(pel_FMT_R5G6B5, 4, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  img.DrawAlpha(&dst2, 1, 0, nullptr, 1.0f);
  EXPECT_EQ(pixelBytes(dst2), want);

  // Locked on entry: unlocked afterwards. Far outside: clipped away.
  dst.Lock(nullptr, img_LOCK_RW);
  img.Draw(&dst, -100, 50, nullptr);
  EXPECT_EQ(dst.pixels, nullptr);
  EXPECT_EQ(pixelBytes(dst), want);
  // A stretched draw reaching past the destination is clipped.
  DrawParams p;
  p.mode = opStretch;
  p.scaleX = p.scaleY = 4.0f;
  img.DrawEx(&dst, 2, 0, nullptr, &p);
  EXPECT_EQ(dst.buffer[2 * 2], 0);
  EXPECT_EQ(dst.buffer[(4 + 3) * 2], 0);

  // A palette destination is reported and left alone.
  RaiseLog log;
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}});
  imgRowCTy p8 = makeRow(pel_FMT_P8, 2, 1, {5, 5}, &pal);
  img.Draw(&p8, 0, 0, nullptr);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "imgCTy::Draw: This is not impelmetned yet");
  EXPECT_EQ(pixelBytes(p8), (std::vector<uint8_t>{5, 5}));
  EXPECT_EQ(p8.pixels, nullptr);
}
