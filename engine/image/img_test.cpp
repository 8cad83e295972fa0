// The image model and the plain image: lock protocol, pixel reads, colour
// keys, sizing, copies, and the drawing entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/image/img_rle8.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"

namespace {

TEST(Img, GetRectIsTheGivenRectangleOrTheWholeImage) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 5, 4);
  rectCTy out{};
  img.GetRect(nullptr, &out, 0);
  EXPECT_EQ(out, (rectCTy{0, 0, 5, 4}));
  const rectCTy outside{3, 3, 10, 10};
  // A given rectangle comes back as it is, without being clipped to the 5 × 4 image.
  img.GetRect(&outside, &out, 1);
  EXPECT_EQ(out, outside);
  EXPECT_EQ(img.GetBoundRect(), (rectCTy{0, 0, 5, 4}));
}

TEST(ImgRow, SetSizeAndLockAddressing) {
  imgRowCTy img;
  // Kind 1 marks the plain image; a new one has no format until SetSize gives one.
  EXPECT_EQ(img.kind, 1u);
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_UNKNOWN));
  const pelFmtCTy rgb(pel_FMT_R8G8B8);
  img.SetSize(3, 2, &rgb);
  size_t n = 0;
  ASSERT_TRUE(img.DataBytes(&n));
  // 3 × 2 pixels × 3 bytes.
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(img.rowPitch, 3);
  const rectCTy r{1, 1, 1, 1};
  img.Lock(&r, 0);
  // The pitch is 3 pixels of 3 bytes, so pixel (1, 1) lies (1 × 3 + 1) × 3 = 12 bytes in.
  EXPECT_EQ(img.pixels, img.buffer + 12);
  // pitch counts pixels, like rowPitch, not bytes.
  EXPECT_EQ(img.pitch, 3);

  // A second lock keeps the first rectangle and mode; one Unlock ends it.
  const rectCTy other{0, 0, 2, 2};
  img.Lock(&other, 1);
  EXPECT_EQ(img.pixels, img.buffer + 12);
  EXPECT_EQ(img.lockRect, r);
  EXPECT_EQ(img.lockMode, 0u);
  img.Unlock();
  EXPECT_EQ(img.pixels, nullptr);

  // Without a descriptor the format stays and the buffer follows the size.
  img.SetSize(4, 4, nullptr);
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_R8G8B8));
  ASSERT_TRUE(img.DataBytes(&n));
  // 4 × 4 × 3 bytes in the kept R8G8B8 format.
  EXPECT_EQ(n, 48u);
  EXPECT_EQ(img.rowPitch, 4);
}

TEST(ImgRow, LocksOutsideTheImageOrWithoutPixelsGiveNoPointer) {
  imgRowCTy empty;
  empty.Lock(nullptr, 0);
  EXPECT_EQ(empty.pixels, nullptr);
  imgRowCTy img = makeRow(pel_FMT_P8, 2, 2);
  // x 2 equals the width, so the top-left pixel lies just outside the image.
  const rectCTy outside{2, 0, 1, 1};
  img.Lock(&outside, 0);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(ImgRow, SetSizeThatCannotBeAllocatedLeavesAnEmptyImage) {
  RaiseLog log;
  imgRowCTy img = makeRow(pel_FMT_A8R8G8B8, 2, 2);
  img.SetSize(100000, 100000, nullptr);  // 40 GB
  // The failure raises a single BL_E_NO_MEMORY.
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_NO_MEMORY});
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
  EXPECT_EQ(img.buffer, nullptr);
  img.Fill(0x12345678, nullptr);  // nothing to fill, nothing touched
  // With no pixel at (0, 0), the read gives all ones.
  EXPECT_EQ(img.PelAtXY(0, 0), 0xFFFFFFFFu);
}

TEST(Img, PelAtXYPerFormat) {
  // Bytes are assembled little-endian, as many as the format has per pixel: 3 here, 2 for the
  // 5-6-5 and 1-5-5-5 formats, and 4 for A8R8G8B8 and D32. A P8 pixel is its index, not a colour.
  EXPECT_EQ(makeRow(pel_FMT_R8G8B8, 1, 1, {0x10, 0x20, 0x30}).PelAtXY(0, 0), 0x00302010u);
  EXPECT_EQ(makeRow(pel_FMT_R5G6B5, 2, 1, {0x34, 0x12, 0xFF, 0xFF}).PelAtXY(0, 0), 0x1234u);
  EXPECT_EQ(makeRow(pel_FMT_A1R5G5B5, 2, 1, {0, 0, 0x34, 0x92}).PelAtXY(1, 0), 0x9234u);
  // Second row of a 1-wide image: bytes 4 to 7.
  EXPECT_EQ(makeRow(pel_FMT_A8R8G8B8, 1, 2, {0, 0, 0, 0, 1, 2, 3, 4}).PelAtXY(0, 1), 0x04030201u);
  EXPECT_EQ(makeRow(pel_FMT_D32, 1, 1, {0, 0, 0xD0, 0x8A}).PelAtXY(0, 0), 0x8AD00000u);
  EXPECT_EQ(makeRow(pel_FMT_P8, 3, 1, {7, 8, 9}).PelAtXY(2, 0), 9u);
}

TEST(Img, PelAtXYOfAFormatWithoutReaderIsReported) {
  RaiseLog log;
  imgRowCTy img = makeRow(pel_FMT_X4R4G4B4, 2, 2);
  // No reader for this format: the result is all ones, with one report of severity 4.
  EXPECT_EQ(img.PelAtXY(1, 1), 0xFFFFFFFFu);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "imgCTy::PelAtXY : this is not implemented yet");
  EXPECT_EQ(log.entries[0].severity, 4);
  // PelAtXY locks for the read and is unlocked again on this path too.
  EXPECT_EQ(img.pixels, nullptr);

  // A frame that takes the report still finds the image unlocked.
  EXPECT_EQ(bl_try([&] { img.PelAtXY(0, 0); }), BL_E_MESSAGE);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Img, ColorAtXY) {
  const clrCTy c = makeRow(pel_FMT_R5G6B5, 1, 1, {0xFF, 0xFF}).ColorAtXY(0, 0);
  // Each 5- or 6-bit field widens by a left shift with low bits zero: b and r 0x1F become 0xF8, g
  // 0x3F becomes 0xFC, and alpha is 255.
  EXPECT_EQ(clrValue(c), 0xFFF8FCF8u);
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  imgRowCTy p8 = makeRow(pel_FMT_P8, 1, 1, {1}, &pal);
  // A palette pixel gives its entry, alpha 8 included, with b 5, g 6, r 7 in the lower bytes.
  EXPECT_EQ(clrValue(p8.ColorAtXY(0, 0)), 0x08070605u);
}

TEST(Img, ColourKeyKeepsBothHalvesInStep) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 1, 1);
  const clrCTy magenta{0xFF, 0, 0xFF, 0};
  img.SetColorKey(&magenta);
  EXPECT_EQ(img.keyOn, 1u);
  // Magenta in 5-6-5 is r 0x1F at the top (0xF800) and b 0x1F at the bottom (0x001F).
  EXPECT_EQ(img.keyPel, 0xF81Fu);
  img.SetColorKeyPel(0xF81F);
  // Setting the pixel rewrites the colour: 0xF81F widens to r and b 0xF8, g 0 and alpha 255, so
  // the colour's alpha 0 is not kept.
  EXPECT_EQ(clrValue(img.keyColor), 0xFFF800F8u);

  // A new format derives the key pixel again from the colour.
  imgRowCTy x = makeRow(pel_FMT_X8R8G8B8, 1, 1);
  x.SetColorKey(&magenta);
  // In X8R8G8B8 the key colour's alpha 0 stays in the top byte.
  EXPECT_EQ(x.keyPel, 0x00FF00FFu);
  const pelFmtCTy r5(pel_FMT_R5G6B5);
  x.SetSize(2, 2, &r5);
  // SetSize with a descriptor converts the stored colour again, into the new format.
  EXPECT_EQ(x.keyPel, 0xF81Fu);

  // A palette image's key index follows a new palette.
  palCTy a, b;
  setEntries(a, {{0xFF, 0, 0xFF, 255}, {0, 0, 0, 255}});
  setEntries(b, {{0, 0, 0, 255}, {0xFE, 0, 0xFE, 255}});
  imgRowCTy p8 = makeRow(pel_FMT_P8, 1, 1, {}, &a);
  p8.SetColorKey(&magenta);
  // Entry 0 of a is magenta exactly.
  EXPECT_EQ(p8.keyPel, 0u);
  p8.SetPalette(&b);
  // In b, entry 1 lies at squared distance 1 + 1 = 2 and entry 0 far further, so the key moves to
  // index 1.
  EXPECT_EQ(p8.keyPel, 1u);
  // SetPalette copies b into a palette the image owns instead of keeping b's address.
  EXPECT_NE(p8.pelFmt.pal, &b);
  EXPECT_EQ(p8.pelFmt.palOwned, 1u);
}

TEST(ImgRow, CopiesAreDeepAndUnlocked) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}, {4, 5, 6, 255}});
  imgRowCTy img = makeRow(pel_FMT_P8, 2, 2, {0, 1, 1, 0}, &pal);
  const clrCTy key{4, 5, 6, 0};
  img.SetColorKey(&key);
  // Cloned while locked: the copy starts unlocked, with its own pixels and its own palette.
  img.Lock(nullptr, 0);
  std::unique_ptr<imgCTy> clone(img.Clone());
  img.Unlock();
  auto* copy = static_cast<imgRowCTy*>(clone.get());
  EXPECT_EQ(copy->pixels, nullptr);
  EXPECT_EQ(copy->keyOn, 1u);
  EXPECT_EQ(copy->keyPel, 1u);
  EXPECT_EQ(copy->pelFmt.palOwned, 1u);
  EXPECT_NE(copy->pelFmt.pal, img.pelFmt.pal);
  EXPECT_EQ(pixelBytes(*copy), pixelBytes(img));
  copy->buffer[0] = 9;
  // Writing into the copy leaves the original's first pixel at 0.
  EXPECT_EQ(img.buffer[0], 0);

  imgRowCTy none;
  imgRowCTy noneCopy(none);
  // Copying an image without a buffer allocates none.
  EXPECT_EQ(noneCopy.buffer, nullptr);
}

TEST(ImgRow, MirrorsDrawNothing) {
  imgRowCTy src = makeRow(pel_FMT_R5G6B5, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 2, 2);
  src.DrawMirrorH(&dst, 0, 0, nullptr);
  src.DrawExMirrorH(&dst, 0, 0, nullptr, nullptr);
  // Both mirror entries leave all 8 destination bytes zero.
  EXPECT_EQ(pixelBytes(dst), std::vector<uint8_t>(8, 0));
}

TEST(Img, LockImagesLocksAllWhole) {
  imgRowCTy a = makeRow(pel_FMT_P8, 2, 2), b = makeRow(pel_FMT_P8, 2, 2), c = makeRow(pel_FMT_P8, 2, 2);
  imgRowCTy self = makeRow(pel_FMT_P8, 2, 2);
  // self and the images passed are locked whole, b included past the three zero arguments; c is
  // never passed and stays unlocked.
  self.LockImages(&a, 0, 0, 0, &b, nullptr);
  EXPECT_EQ(self.pixels, self.buffer);
  EXPECT_EQ(a.pixels, a.buffer);
  EXPECT_EQ(b.pixels, b.buffer);
  EXPECT_EQ(c.pixels, nullptr);
}

// A source whose every pixel differs from a zero destination.
imgRowCTy numbered(uint32_t fmt, int32_t w, int32_t h) {
  imgRowCTy img = makeRow(fmt, w, h);
  size_t n = 0;
  img.DataBytes(&n);
  // Byte i holds i + 1, wrapping to 0 every 256 bytes. Two neighbouring bytes never both wrap, so
  // no pixel of two or more bytes is zero.
  for (size_t i = 0; i < n; ++i) img.buffer[i] = uint8_t(i + 1);
  return img;
}

// The rectangle of destination pixels that are not zero any more.
rectCTy changed(imgRowCTy& dst) {
  // Starts from an empty bound (x1 = -1); if no pixel changed it stays so and the result is the
  // empty rectangle.
  int32_t x0 = dst.width, y0 = dst.height, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < dst.height; ++y)
    for (int32_t x = 0; x < dst.width; ++x)
      if (dst.PelAtXY(x, y) != 0) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  return x1 < 0 ? rectCTy{0, 0, 0, 0} : rectCTy{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(ImgDraw, DrawPlacesTheSourceRectangle) {
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 8, 9);
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 20, 30);
  const rectCTy part{2, 3, 4, 5};
  src.Draw(&dst, 10, 20, &part);
  // The part keeps its offset inside the source: position (10, 20) plus (2, 3) gives (12, 23), and
  // it covers 4 × 5 pixels.
  EXPECT_EQ(changed(dst), (rectCTy{12, 23, 4, 5}));
  EXPECT_EQ(dst.PelAtXY(12, 23), src.PelAtXY(2, 3));
  // (5, 7) is the part's bottom-right pixel: 2 + 4 - 1 and 3 + 5 - 1.
  EXPECT_EQ(dst.PelAtXY(15, 27), src.PelAtXY(5, 7));
  // Draw locks both images itself and leaves them unlocked.
  EXPECT_EQ(src.pixels, nullptr);
  EXPECT_EQ(dst.pixels, nullptr);

  imgRowCTy whole = makeRow(pel_FMT_R5G6B5, 20, 30);
  src.Draw(&whole, 10, 20, nullptr);
  // Without a rectangle, the whole 8 × 9 source lands at (10, 20).
  EXPECT_EQ(changed(whole), (rectCTy{10, 20, 8, 9}));
}

TEST(ImgDraw, LockedImagesAreUnlockedFirstAndAfter) {
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 2, 2);
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 4, 4);
  const rectCTy corner{1, 1, 1, 1};
  src.Lock(&corner, 0);
  dst.Lock(&corner, 0);
  // The 1 × 1 locks are dropped: the draw covers the whole 2 × 2 source and then unlocks both
  // images.
  src.Draw(&dst, 0, 0, nullptr);
  EXPECT_EQ(src.pixels, nullptr);
  EXPECT_EQ(dst.pixels, nullptr);
  EXPECT_EQ(changed(dst), (rectCTy{0, 0, 2, 2}));
}

// A plain image that notes its name in a shared list on every unlock.
struct UnlockRecorder : imgRowCTy {
  // Sets the format on a descriptor without a palette, then sizes the image 2 × 2.
  UnlockRecorder(char name, std::string* log, uint32_t fmt) : name_(name), log_(log) {
    pelFmtCTy f;
    f.fmt = fmt;
    SetSize(2, 2, &f);
  }
  // Records the name before the base unlock, so the log follows the order of the calls.
  void Unlock() override {
    log_->push_back(name_);
    imgRowCTy::Unlock();
  }
  char name_;
  std::string* log_;
};

TEST(ImgDraw, UnlocksTheDestinationFirstThenSourceMaskAndDepths) {
  std::string log;
  UnlockRecorder src('s', &log, pel_FMT_R5G6B5), dst('d', &log, pel_FMT_R5G6B5);
  UnlockRecorder mask('m', &log, pel_FMT_R5G6B5), zs('z', &log, pel_FMT_D32), zd('Z', &log, pel_FMT_D32);
  DrawParams p{};
  p.mode = opCopy;
  p.scaleX = p.scaleY = 1.0f;
  p.mask = &mask;
  p.srcDepth = &zs;
  p.dstDepth = &zd;
  src.DrawEx(&dst, 0, 0, nullptr, &p);
  // Destination first, then source, mask, source depth and destination depth.
  EXPECT_EQ(log, "dsmzZ");
}

TEST(ImgDraw, ModesWithoutKernelsDrawNothing) {
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 3, 3);
  // Mode values for which the draw has no kernel; each one leaves the destination all zero.
  for (uint32_t mode : {2u, 16u, 100u}) {
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 3, 3);
    DrawParams p;
    p.mode = mode;
    src.DrawEx(&dst, 0, 0, nullptr, &p);
    EXPECT_EQ(changed(dst).w, 0) << mode;
  }
}

// Records the block an entry hands to DrawEx.
class ParamsSpy : public imgRowCTy {
 public:
  // Overrides DrawEx, so the entries' calls end here and draw nothing; the block is copied while
  // it still exists.
  void DrawEx(imgCTy*, int32_t, int32_t, const rectCTy*, const DrawParams* p) override { seen = *p; }
  DrawParams seen;
};

TEST(ImgDraw, EntriesFillTheBlock) {
  ParamsSpy spy;
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 2, 2);
  struct Case {
    float alpha;
    int32_t want;
  } cases[] = {{0.5f, 128}, {1.0f, 256}, {0.999f, 255}, {0.0f, 0}};
  for (const Case& c : cases) {
    spy.DrawAlpha(&dst, 0, 0, nullptr, c.alpha);
    EXPECT_EQ(spy.seen.mode, uint32_t(opAlpha));
    EXPECT_EQ(spy.seen.alpha, c.want) << c.alpha;
  }
  spy.Draw(&dst, 0, 0, nullptr);
  EXPECT_EQ(spy.seen.mode, uint32_t(opCopy));
  // Draw fills the block for an unscaled copy, with scale 1 and no mask.
  EXPECT_EQ(spy.seen.scaled, 0u);
  EXPECT_EQ(spy.seen.scaleX, 1.0f);
  EXPECT_EQ(spy.seen.mask, nullptr);
  spy.DrawMasked(&dst, 0, 0, nullptr, &dst);
  EXPECT_EQ(spy.seen.mode, uint32_t(opMask));
  EXPECT_EQ(spy.seen.mask, &dst);
}

TEST(ImgDraw, PaletteSourceDrawsThroughItsTable) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {0xFF, 0, 0, 255}, {0, 0, 0xFF, 255}});
  imgRowCTy src = makeRow(pel_FMT_P8, 2, 1, {1, 2}, &pal);
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 2, 1);
  src.Draw(&dst, 0, 0, nullptr);
  // Entries are b, g, r, a: index 1 is blue, 0x001F in 5-6-5, and index 2 is red, 0xF800.
  EXPECT_EQ(dst.PelAtXY(0, 0), 0x001Fu);
  EXPECT_EQ(dst.PelAtXY(1, 0), 0xF800u);
  // The table built for this draw stays recorded in the destination's format.
  EXPECT_EQ(src.pelFmt.pal->tableFmt, uint32_t(pel_FMT_R5G6B5));

  // Onto another format the table is rebuilt.
  imgRowCTy rgb = makeRow(pel_FMT_R8G8B8, 2, 1);
  src.Draw(&rgb, 0, 0, nullptr);
  // Index 2, red, is 0xFF0000 in R8G8B8.
  EXPECT_EQ(rgb.PelAtXY(1, 0), 0xFF0000u);

  // Onto a format the table has no form for: reported on the first draw
  // only, and nothing drawn by either.
  RaiseLog log;
  imgRowCTy d32 = makeRow(pel_FMT_D32, 2, 1);
  // The first draw records a zeroed D32 table and reports. The second draw finds that table
  // recorded and stays quiet. BuildTbl answers false both times, so nothing is drawn.
  src.Draw(&d32, 0, 0, nullptr);
  src.Draw(&d32, 0, 0, nullptr);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "palCTy::BuildTbl: not impelmetned yet");
  EXPECT_EQ(pixelBytes(d32), std::vector<uint8_t>(8, 0));
}

TEST(ImgDraw, PlainSourceOntoPaletteImageIsReported) {
  RaiseLog log;
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}});
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 2, 2);
  imgRowCTy dst = makeRow(pel_FMT_P8, 2, 2, {}, &pal);
  // A source without a palette drawn onto a P8 destination gives one report, no pixels, and both
  // images unlocked.
  src.Draw(&dst, 0, 0, nullptr);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "imgCTy::Draw: This is not impelmetned yet");
  EXPECT_EQ(pixelBytes(dst), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(src.pixels, nullptr);
  EXPECT_EQ(dst.pixels, nullptr);
}

TEST(ImgDraw, DepthTestedCopyUpdatesTheDestinationDepth) {
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 2, 1);
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 2, 1);
  // Source depth 5 and 1 against destination depth 3 and 3.
  imgRowCTy zs = makeRow(pel_FMT_D32, 2, 1, {5, 0, 0, 0, 1, 0, 0, 0});
  imgRowCTy zd = makeRow(pel_FMT_D32, 2, 1, {3, 0, 0, 0, 3, 0, 0, 0});
  DrawParams p;
  // With both depth images set, a source pixel is drawn only where its depth is greater than the
  // destination's: 5 over 3 draws, 1 under 3 does not.
  p.srcDepth = &zs;
  p.dstDepth = &zd;
  // Images locked elsewhere before the draw are still drawn whole.
  const rectCTy second{1, 0, 1, 1};
  zs.Lock(&second, 1);
  src.DrawEx(&dst, 0, 0, nullptr, &p);
  EXPECT_EQ(dst.PelAtXY(0, 0), src.PelAtXY(0, 0));
  EXPECT_EQ(dst.PelAtXY(1, 0), 0u);
  // A drawn pixel writes its source depth into the destination depth; the pixel not drawn keeps 3.
  EXPECT_EQ(zd.PelAtXY(0, 0), 5u);
  EXPECT_EQ(zd.PelAtXY(1, 0), 3u);
  for (imgCTy* i : {static_cast<imgCTy*>(&src), static_cast<imgCTy*>(&dst), static_cast<imgCTy*>(&zs),
                    static_cast<imgCTy*>(&zd)})
    EXPECT_EQ(i->pixels, nullptr);
}

// Depth images pair with the source's pixels, wherever the source lands:
// source pixel (sx, sy) is tested against depth pixel (sx, sy) and drawn at
// (x + sx, y + sy). For the plain, palette and RLE8 sources alike.
TEST(ImgDraw, DepthImagesAreAddressedInSourceCoordinatesAtAnyPosition) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {0xFF, 0, 0, 255}, {0, 0xFF, 0, 255}, {0, 0, 0xFF, 255}, {0xFF, 0xFF, 0, 255},
                   {0, 0xFF, 0xFF, 255}, {0xFF, 0, 0xFF, 255}});
  imgRowCTy plain = numbered(pel_FMT_R5G6B5, 3, 2);
  imgRowCTy paletted = makeRow(pel_FMT_P8, 3, 2, {1, 2, 3, 4, 5, 6}, &pal);
  // Keyed, with column 0 all key: its rows start at column 1.
  imgRle8CTy rle;
  const pelFmtCTy p8(pel_FMT_P8, &pal);
  rle.SetSize(3, 2, &p8);
  const clrCTy black{0, 0, 0, 255};
  rle.SetColorKey(&black);
  rle.Lock(nullptr, img_LOCK_RW);
  // i % 3 == 0 puts index 0, the black key, in column 0, and the others get 6 - i: row 0 is 0, 5,
  // 4 and row 1 is 0, 2, 1.
  for (uint8_t i = 0; i < 6; ++i) rle.pixels[i] = i % 3 ? uint8_t(6 - i) : 0;
  rle.Unlock();
  // The key column is left out of the bound.
  ASSERT_EQ(rle.GetBoundRect(), (rectCTy{1, 0, 2, 2}));

  for (imgCTy* src : {static_cast<imgCTy*>(&plain), static_cast<imgCTy*>(&paletted), static_cast<imgCTy*>(&rle)}) {
    SCOPED_TRACE(src->ClassName());
    imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 8, 6);
    // Source depth 5 everywhere against 3, except 9 at (2, 0).
    imgRowCTy zs = makeRow(pel_FMT_D32, 3, 2, {5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0});
    imgRowCTy zd = makeRow(pel_FMT_D32, 3, 2, {3, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0});
    DrawParams p;
    p.srcDepth = &zs;
    p.dstDepth = &zd;
    const rectCTy rect{1, 0, 2, 2};
    // Rectangle (1, 0, 2, 2) drawn at (4, 3) keeps its offset, as in Draw, so source pixel (sx,
    // sy) lands at (4 + sx, 3 + sy).
    src->DrawEx(&dst, 4, 3, &rect, &p);
    for (int32_t sy = 0; sy < 2; ++sy)
      for (int32_t sx = 0; sx < 3; ++sx) {
        // Column 0 is outside the rectangle, and at (2, 0) the destination depth 9 exceeds the
        // source depth 5.
        const bool drawn = sx > 0 && !(sx == 2 && sy == 0);
        const clrCTy colour = src->ColorAtXY(sx, sy);
        const uint32_t want = drawn ? dst.ColorToPel(&colour) : 0;
        EXPECT_EQ(dst.PelAtXY(4 + sx, 3 + sy), want) << sx << "," << sy;
        // zd keeps 3 where nothing was drawn and 9 where the depth test failed.
        EXPECT_EQ(zd.PelAtXY(sx, sy), drawn ? 5u : (sx == 2 ? 9u : 3u)) << sx << "," << sy;
      }
    // The bound of (5, 3), (5, 4) and (6, 4); (6, 3) is the pixel the depth test refused.
    EXPECT_EQ(changed(dst), (rectCTy{5, 3, 2, 2}));
  }
}

TEST(ImgDraw, RectanglesReachingOutsideAreClipped) {
  imgRowCTy src = numbered(pel_FMT_R5G6B5, 4, 4);
  imgRowCTy dst = makeRow(pel_FMT_R5G6B5, 4, 4);
  src.Draw(&dst, 2, 2, nullptr);  // half of it lies outside the destination
  // Only the 2 × 2 part from (2, 2) to (3, 3) fits.
  EXPECT_EQ(changed(dst), (rectCTy{2, 2, 2, 2}));
  const rectCTy tooBig{-5, -5, 100, 100};
  imgRowCTy dst2 = makeRow(pel_FMT_R5G6B5, 4, 4);
  // The rectangle is cut to the source's 4 × 4 and lands whole at (0, 0).
  src.Draw(&dst2, 0, 0, &tooBig);
  EXPECT_EQ(changed(dst2), (rectCTy{0, 0, 4, 4}));
}

}  // namespace
