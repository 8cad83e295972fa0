/*
 * Tests gSurfDxdCTy against a DirectDraw test double whose behaviour the ddraw_test_* seams
 * inject. The SurfTest fixture gives each test a 64x48 windowed 16-bit device, so g_ddraw exists
 * and offscreen surfaces take the display's format, and it resets the seams before and after.
 * RaiseLog records each DirectDraw code that is raised, and most tests end by expecting no raises.
 * The tests cover format mapping, creation, locks, fills, keyed and software draws, the bounded
 * retry rule (still drawing, persistent failures, lost surfaces, device contexts) and recreation
 * down the memory classes. A shared pixel test runs the same operations on four image classes
 * through lock-based helpers. FailingSurface, a hand-written surface, drives the retry bounds and
 * reference counts without the seams.
 */
#include "engine/display/surf_dxd.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/display/gdd.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_rle8.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"
#include "platform/window/ddraw_seams.h"
#include "platform/test/test_window.h"

namespace {

// A windowed device on a small window: g_ddraw is set, surfaces can be made.
class SurfTest : public ::testing::Test {
 protected:
  // The seams are reset before the device exists so no injected failure reaches its creation. The
  // 16-bit mode makes offscreen surfaces R5G6B5 unless ddraw_test_use_555 is switched on, and
  // later tests rely on that format.
  void SetUp() override {
    ddraw_test_reset();
    win = std::make_unique<testwin::RecordingWindow>(WS_POPUP | WS_VISIBLE, 64, 48);
    ASSERT_NE(win->hwnd, nullptr);
    device.SetWindow(win->hwnd);
    device.SetMode(64, 48, 16, 0, 0);
    ASSERT_NE(g_ddraw, nullptr);
    g_gfx.device = &device;
    // Discards whatever was raised while the device was set up, so each test sees only its own
    // raises.
    log.clear();
  }
  // Undoes SetUp in reverse order: the global device pointer is cleared before the device is
  // released, the device is released before its window goes, and the seams are reset last.
  void TearDown() override {
    g_gfx.device = nullptr;
    device.Release();
    win.reset();
    ddraw_test_reset();
  }

  // EXPECT rather than ASSERT, so a failed creation is reported and the caller still gets the
  // image; video 1 asks for video memory, as the memory-class test needs.
  std::unique_ptr<gSurfDxdCTy> offscreen(int32_t w, int32_t h, uint32_t video = 0) {
    auto s = std::make_unique<gSurfDxdCTy>();
    s->CreateOffscreen(w, h, video);
    EXPECT_NE(s->surface, nullptr);
    return s;
  }
  // The GetCaps result is not checked, so a failing call yields the zeroed caps and every flag
  // test on it fails.
  static DWORD caps(gSurfDxdCTy& s) {
    DDSCAPS2 c{};
    s.surface->GetCaps(&c);
    return c.dwCaps;
  }

  RaiseLog log;
  std::unique_ptr<testwin::RecordingWindow> win;
  gDDCTy device;
};

// Only flags, bit count and green mask vary. Any palette-indexed flag maps to P8 whatever the
// depth, the two 16-bit formats are told apart by the green mask (0x7E0 is six bits, 0x3E0 five),
// and any other mask, 8-bit RGB without a palette flag, or YUV gives unknown.
TEST(SurfFormat, FromDirectDrawPixelFormats) {
  struct Case {
    DWORD flags, bits, green;
    uint32_t fmt;
  } cases[] = {
      {DDPF_RGB | DDPF_PALETTEINDEXED8, 8, 0, pel_FMT_P8},
      {DDPF_PALETTEINDEXED1, 1, 0, pel_FMT_P8},
      {DDPF_PALETTEINDEXED4, 4, 0, pel_FMT_P8},
      {DDPF_PALETTEINDEXEDTO8, 8, 0, pel_FMT_P8},
      {DDPF_RGB, 32, 0xFF00, pel_FMT_X8R8G8B8},
      {DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF00, pel_FMT_X8R8G8B8},  // never A8R8G8B8
      {DDPF_RGB, 24, 0xFF00, pel_FMT_R8G8B8},
      {DDPF_RGB, 16, 0x7E0, pel_FMT_R5G6B5},
      {DDPF_RGB, 16, 0x3E0, pel_FMT_X1R5G5B5},
      {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x3E0, pel_FMT_X1R5G5B5},  // never A1R5G5B5
      {DDPF_RGB, 16, 0xF0, pel_FMT_UNKNOWN},
      {DDPF_RGB, 8, 0, pel_FMT_UNKNOWN},
      {DDPF_YUV, 16, 0x7E0, pel_FMT_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Aggregate order of DDPIXELFORMAT: size, flags, FourCC, bit count, then red, green, blue and
    // alpha masks.
    DDPIXELFORMAT pf{sizeof(DDPIXELFORMAT), c.flags, 0, c.bits, 0, c.green, 0, 0};
    EXPECT_EQ(gSurfDxdCTy::FormatFromDDPF(&pf), c.fmt) << c.flags << " " << c.bits << " " << c.green;
  }
}

// Each pass switches the seam and sets a second device to the mode, then checks that the surface
// follows the display's 16-bit format and ignores the A8R8G8B8 descriptor.
TEST_F(SurfTest, SetSizeTakesOnlyThePaletteOfAGivenFormat) {
  for (bool use555 : {false, true}) {
    ddraw_test_use_555(use555);
    gDDCTy other;
    other.SetWindow(win->hwnd);
    other.SetMode(64, 48, 16, 0, 0);
    gSurfDxdCTy s;
    pelFmtCTy argb(pel_FMT_A8R8G8B8);
    s.SetSize(20, 10, &argb);
    ASSERT_NE(s.surface, nullptr);
    EXPECT_EQ(s.pelFmt.fmt, use555 ? pel_FMT_X1R5G5B5 : pel_FMT_R5G6B5);
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(s.kind, uint32_t(img_KIND_SURFACE));
    EXPECT_TRUE(caps(s) & DDSCAPS_VIDEOMEMORY);
    EXPECT_EQ(s.GetBoundRect(), (rectCTy{0, 0, 20, 10}));
    other.Release();
  }
  EXPECT_TRUE(log.entries.empty());
}

// A width of 13 lets the pitch, counted in pixels, exceed the width. The 0x1234 fill is read back
// as two little-endian bytes at the first pixel of the locked rectangle.
TEST_F(SurfTest, LockGivesThePixelsOfTheRectangleWithAPitchInPixels) {
  auto s = offscreen(13, 7);
  s->Fill(0x1234, nullptr);
  const rectCTy r{3, 2, 4, 4};
  s->Lock(&r, img_LOCK_READ);
  ASSERT_NE(s->pixels, nullptr);
  EXPECT_GE(s->pitch, 13);
  uint8_t* first = s->pixels;
  EXPECT_EQ(first[0] | first[1] << 8, 0x1234);
  // Locking again changes nothing; one Unlock ends the lock.
  const rectCTy other{0, 0, 1, 1};
  s->Lock(&other, img_LOCK_RW);
  EXPECT_EQ(s->pixels, first);
  EXPECT_EQ(s->lockRect, r);
  s->Unlock();
  EXPECT_EQ(s->pixels, nullptr);
  s->Unlock();  // an unlocked image calls nothing (DirectDraw would answer "not locked")
  s->Lock(nullptr, img_LOCK_RW);
  ASSERT_NE(s->pixels, nullptr);
  // Pixel (3, 2) lies (2 * pitch + 3) * 2 bytes into a whole-surface lock, and it matches the
  // earlier rectangle lock, which was therefore a pointer into the same mapping.
  EXPECT_EQ(s->pixels + (2 * s->pitch + 3) * 2, first);
  s->Unlock();
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SurfTest, FillCoversItsRectangleAndLeavesItUnchanged) {
  auto s = offscreen(64, 70);
  s->Clear(0);
  rectCTy r{10, 20, 30, 40};
  s->Fill(0xF800, &r);
  EXPECT_EQ(r, (rectCTy{10, 20, 30, 40}));
  for (auto [x, y, v] : std::vector<std::tuple<int, int, uint32_t>>{
           {10, 20, 0xF800}, {39, 59, 0xF800}, {9, 20, 0}, {40, 20, 0}, {10, 19, 0}, {10, 60, 0}})
    EXPECT_EQ(s->PelAtXY(x, y), v) << x << "," << y;
}

TEST_F(SurfTest, KeyedCopiesBetweenSurfacesAndOntoPlainImages) {
  auto src = offscreen(4, 1);
  auto dst = offscreen(8, 2);
  dst->Clear(0x0001);
  src->Fill(0x07E0, nullptr);
  const rectCTy left{0, 0, 2, 1};
  src->Fill(0xF800, &left);
  src->SetColorKeyPel(0xF800);
  DDCOLORKEY key{};
  ASSERT_EQ(src->surface->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0xF800u);

  // The key 0xF800 covers source x 0 and 1, which land on x 3 and 4 and leave the background 1.
  // Source x 2 and 3 land on x 5 and 6 as 0x07E0, and row 0 is untouched.
  src->Draw(dst.get(), 3, 1, nullptr);  // a blit with the source key
  std::vector<uint32_t> row;
  for (int x = 0; x < 8; ++x) row.push_back(dst->PelAtXY(x, 1));
  EXPECT_EQ(row, (std::vector<uint32_t>{1, 1, 1, 1, 1, 0x07E0, 0x07E0, 1}));
  EXPECT_EQ(dst->PelAtXY(3, 0), 1u);

  // Onto a plain image the software path draws, keyed as well.
  imgRowCTy plain = makeRow(pel_FMT_R5G6B5, 4, 1);
  plain.Fill(0x0001, nullptr);
  src->Draw(&plain, 0, 0, nullptr);
  // The four pixels as little-endian pairs: the two keyed ones keep 0x0001, and the last two get
  // 0x07E0 (E0 07).
  EXPECT_EQ(pixelBytes(plain), (std::vector<uint8_t>{1, 0, 1, 0, 0xE0, 0x07, 0xE0, 0x07}));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SurfTest, DrawExBlitsCopiesAndDrawsEverythingElseInSoftware) {
  auto src = offscreen(2, 2);
  auto dst = offscreen(8, 8);
  src->Fill(0x0841, nullptr);  // r 1, g 2, b 1
  auto row = [&](int y) {
    std::vector<uint32_t> out;
    for (int x = 0; x < 6; ++x) out.push_back(dst->PelAtXY(x, y));
    return out;
  };

  // A combine mode is drawn in software: opAdd adds to what is there.
  dst->Fill(0x0841, nullptr);
  DrawParams add;
  add.mode = opAdd;
  src->DrawEx(dst.get(), 1, 1, nullptr, &add);
  // The 2x2 source at (1, 1) doubles each channel where it lands, so 0x0841 becomes 0x1082 (r 2, g
  // 4, b 2) at x 1 and 2, and the other pixels stay.
  EXPECT_EQ(row(1), (std::vector<uint32_t>{0x0841, 0x1082, 0x1082, 0x0841, 0x0841, 0x0841}));

  // A stretch that DirectDraw refuses is drawn in software, same arguments.
  dst->Clear(0);
  DrawParams stretch;
  stretch.mode = opStretch;
  stretch.scaleX = 2.0f;
  stretch.scaleY = 2.0f;
  const rectCTy scaled{0, 0, 4, 4};
  // The rectangle is in scaled pixels: 4x4 at (1, 0) covers x 1..4 and y 0..3, so row 3 is inside
  // and row 4 is not.
  src->DrawEx(dst.get(), 1, 0, &scaled, &stretch);
  EXPECT_EQ(row(3), (std::vector<uint32_t>{0, 0x0841, 0x0841, 0x0841, 0x0841, 0}));
  EXPECT_EQ(row(4), (std::vector<uint32_t>(6, 0)));

  // opBlend between surfaces is a plain (hardware) copy.
  dst->Clear(0);
  DrawParams blend;
  blend.mode = opBlend;
  const rectCTy one{1, 1, 1, 1};
  // The destination position is origin plus rectangle position: source pixel (1, 1) with the
  // origin at (2, 2) lands on (3, 3).
  src->DrawEx(dst.get(), 2, 2, &one, &blend);
  EXPECT_EQ(row(3), (std::vector<uint32_t>{0, 0, 0, 0x0841, 0, 0}));
  // Raises are checked here, before the mirrored draw, whose raises go unchecked.
  EXPECT_TRUE(log.entries.empty());

  // A mirrored draw from a surface draws nothing.
  dst->Clear(0);
  src->DrawMirrorH(dst.get(), 0, 0, nullptr);
  EXPECT_EQ(row(0), (std::vector<uint32_t>(6, 0)));
}

TEST_F(SurfTest, StillDrawingIsWaitedOutButNotForever) {
  auto s = offscreen(4, 4);
  // Five "still drawing" answers stay within G_DD_MAX_STILL_DRAWING, so the fill completes without
  // a report.
  ddraw_test_still_drawing(5);
  s->Fill(0x1111, nullptr);
  EXPECT_EQ(s->PelAtXY(3, 3), 0x1111u);
  EXPECT_TRUE(log.entries.empty());

  ddraw_test_still_drawing(-1);  // a blitter that never finishes
  s->Fill(0x2222, nullptr);
  // The seam is turned off before the pixel is read, or the read would meet the endless blitter
  // too. A single report follows, and the old value 0x1111 shows the fill had no effect.
  ddraw_test_still_drawing(0);
  EXPECT_EQ(log.codes(), (std::vector<int32_t>{DDERR_WASSTILLDRAWING}));
  EXPECT_EQ(s->PelAtXY(3, 3), 0x1111u);
}

TEST_F(SurfTest, APersistentFailureIsReportedABoundedNumberOfTimes) {
  auto s = offscreen(4, 4);
  s->Clear(7);
  const rectCTy outside{2, 2, 10, 10};
  // The rectangle reaches past the 4x4 surface. Each refusal is raised, the surface restored and
  // the call repeated, G_DD_MAX_FAILURES times in all, and the pixel keeps 7.
  s->Fill(0x2222, &outside);  // DirectDraw refuses the rectangle every time
  EXPECT_EQ(log.codes(), std::vector<int32_t>(G_DD_MAX_FAILURES, DDERR_INVALIDRECT));
  EXPECT_EQ(s->PelAtXY(3, 3), 7u);
}

TEST_F(SurfTest, LostSurfacesAreRestoredAndKeyedOnesRefilled) {
  auto keyed = offscreen(4, 4);
  auto plain = offscreen(4, 4);
  keyed->Clear(0x5555);
  keyed->SetColorKeyPel(0x001F);
  plain->Clear(0x0003);

  // A loss met by an operation restores the surface and repeats the call.
  ddraw_test_lose_all_surfaces();
  // The draw meets both losses, so source and destination are both restored and the copy still
  // lands.
  plain->Draw(keyed.get(), 0, 0, nullptr);
  EXPECT_EQ(keyed->surface->IsLost(), DD_OK);
  EXPECT_EQ(plain->surface->IsLost(), DD_OK);
  EXPECT_EQ(keyed->PelAtXY(0, 0), 0x0003u);

  // The front end's restore: a keyed surface comes back filled with its key
  // and keyed again.
  // Whoever draws only what changed learns that the pixels are gone; a
  // surface that was not lost counts nothing.
  ddraw_test_lose_surface(keyed->surface);
  // surfaces_renewed counts restores that found the surface lost.
  const uint32_t renewed = g_gfx.surfaces_renewed;
  EXPECT_EQ(keyed->Restore(), 1);
  EXPECT_EQ(g_gfx.surfaces_renewed, renewed + 1);
  EXPECT_EQ(keyed->PelAtXY(2, 2), 0x001Fu);
  DDCOLORKEY key{};
  ASSERT_EQ(keyed->surface->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0x001Fu);
  EXPECT_EQ(plain->Restore(), 1);  // not lost: usable at once
  EXPECT_EQ(g_gfx.surfaces_renewed, renewed + 1);

  // A lock survives a loss: it is taken again on the restored surface.
  const rectCTy r{1, 1, 2, 2};
  // The lock rectangle is kept across the loss and restore.
  plain->Lock(&r, img_LOCK_RW);
  ASSERT_NE(plain->pixels, nullptr);
  ddraw_test_lose_surface(plain->surface);
  EXPECT_EQ(plain->Restore(), 1);
  EXPECT_NE(plain->pixels, nullptr);
  EXPECT_EQ(plain->lockRect, r);
  plain->Unlock();
  EXPECT_TRUE(log.entries.empty());
}

// Each case makes the restore fail once for the mode, which forces recreation, and refuses that
// many video-memory creations. 0 refusals gives local video memory, 1 non-local, 2 system memory,
// and the format and key fill survive every step.
TEST_F(SurfTest, ARestoreRefusedForTheModeRecreatesStepByStepDownTheMemoryClasses) {
  struct Case {
    int refusals;  // video-memory creations refused
    DWORD memory;  // memory class of the new surface
  } cases[] = {{0, DDSCAPS_LOCALVIDMEM}, {1, DDSCAPS_NONLOCALVIDMEM}, {2, DDSCAPS_SYSTEMMEMORY}};
  for (const Case& c : cases) {
    auto s = offscreen(8, 8, 1);
    ASSERT_TRUE(caps(*s) & DDSCAPS_LOCALVIDMEM);
    s->SetColorKeyPel(0x00FF);
    IDirectDrawSurface7* old = s->surface;
    ddraw_test_lose_surface(old);
    ddraw_test_restore_wrong_mode(1);
    ddraw_test_refuse_video_memory(c.refusals);
    EXPECT_EQ(s->Restore(), 1) << c.refusals;
    ddraw_test_refuse_video_memory(0);
    EXPECT_TRUE(caps(*s) & c.memory) << c.refusals;
    EXPECT_EQ(s->PelAtXY(7, 7), 0x00FFu);  // keyed: refilled with the key
    EXPECT_EQ(s->pelFmt.fmt, pel_FMT_R5G6B5);
  }
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SurfTest, DeviceContextsAreTakenAgainAfterRefusalsButNotForever) {
  auto s = offscreen(16, 16);
  // Three refused contexts stay below the bound and are retried without a report; -1 refuses
  // forever and yields one DDERR_CANTCREATEDC report and a null context.
  ddraw_test_fail_get_dc(3);
  HDC dc = s->GetDC();
  ASSERT_NE(dc, nullptr);
  s->ReleaseDC(dc);
  EXPECT_TRUE(log.entries.empty());  // a refused context is retried silently

  ddraw_test_fail_get_dc(-1);
  EXPECT_EQ(s->GetDC(), nullptr);
  ddraw_test_fail_get_dc(0);
  EXPECT_EQ(log.codes(), (std::vector<int32_t>{DDERR_CANTCREATEDC}));
  s->ReleaseDC(nullptr);  // nothing to give back

  // A surface that cannot come back gives no context.
  log.clear();
  // Ends any lock held on the primary before the loss is injected; an unlocked image makes no call
  // here.
  device.primary->Unlock();
  ddraw_test_lose_surface(device.primary->surface);
  ddraw_test_restore_wrong_mode(1);
  // A primary is never re-created, so a restore refused for the mode leaves it unusable: no
  // context and no report.
  EXPECT_EQ(device.primary->GetDC(), nullptr);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(SurfTest, ASurfaceCannotBeCloned) {
  auto s = offscreen(2, 2);
  EXPECT_EQ(s->Clone(), nullptr);
  EXPECT_EQ(log.codes(), (std::vector<int32_t>{DDERR_CURRENTLYNOTAVAIL}));
}

// ---- Pixel reads, fills and lines away from the origin, on every class ----

uint32_t rawAt(const imgCTy& img, int32_t x, int32_t y) {
  // Assembles BytesPerPel little-endian bytes at (x, y), with the pitch in pixels. For example, 3
  // bytes per pixel at (2, 1) with pitch 10 reads from byte (10 + 2) * 3 = 36.
  const uint32_t bpp = img.BytesPerPel();
  const uint8_t* p = img.pixels + (size_t(y) * size_t(img.pitch) + size_t(x)) * bpp;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bpp; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// Every pixel value, row by row, read through a lock of the whole image.
std::vector<uint32_t> snapshot(imgCTy& img) {
  std::vector<uint32_t> out;
  img.Lock(nullptr, img_LOCK_READ);
  // An image that cannot be locked gives an empty result, so a comparison fails instead of reading
  // through null.
  if (!img.pixels) return out;
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) out.push_back(rawAt(img, x, y));
  img.Unlock();
  return out;
}

void paint(imgCTy& img, const std::vector<uint32_t>& values) {
  // The ASSERT returns from paint alone; the test goes on and its snapshot comparison fails.
  img.Lock(nullptr, img_LOCK_RW);
  ASSERT_NE(img.pixels, nullptr);
  const uint32_t bpp = img.BytesPerPel();
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.pixels + (size_t(y) * size_t(img.pitch) + size_t(x)) * bpp;
      // Values are indexed y * width + x and written low byte first, the reverse of rawAt.
      for (uint32_t i = 0; i < bpp; ++i) p[i] = uint8_t(values[size_t(y * img.width + x)] >> (8 * i));
    }
  img.Unlock();
}

TEST_F(SurfTest, PixelOperationsAwayFromTheOriginOnEveryImageClass) {
  palCTy pal;
  std::vector<uint8_t> quads(256 * 4);
  // Each of the 256 four-byte entries gets a byte pattern of i * 7 truncated to a byte.
  for (size_t i = 0; i < quads.size(); ++i) quads[i] = uint8_t(i * 7);
  pal.SetFromQuads(quads.data(), 256);
  const pelFmtCTy p8(pel_FMT_P8, &pal);

  imgRowCTy row = makeRow(pel_FMT_R8G8B8, 10, 10);
  imgAlpha alpha;
  alpha.SetSize(10, 10, nullptr);
  imgRle8CTy rle;
  rle.SetSize(10, 10, &p8);
  auto surface = offscreen(10, 10);
  ASSERT_EQ(surface->pelFmt.fmt, uint32_t(pel_FMT_R5G6B5));

  // Each class with its own background (distinct in every pixel) and ink;
  // the alpha-run image keeps opaque pixels exactly.
  struct Case {
    const char* name;
    imgCTy* img;
    uint32_t base, ink;
  } cases[] = {{"imgRowCTy", &row, 0x550000, 0xA1B2C3},
               {"imgAlpha", &alpha, 0xFF330000, 0xFFA1B2C3},
               {"imgRle8CTy", &rle, 0, 200},
               {"gSurfDxdCTy", surface.get(), 0x4000, 0xBEEF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgCTy& img = *c.img;
    std::vector<uint32_t> want(100);
    for (uint32_t i = 0; i < 100; ++i) want[i] = c.base | (i + 1);
    paint(img, want);
    ASSERT_EQ(snapshot(img), want);
    auto ink = [&](std::initializer_list<std::pair<int, int>> points) {
      for (auto [x, y] : points) want[size_t(y * 10 + x)] = c.ink;
    };

    for (auto [x, y] : {std::pair{9, 9}, {2, 0}, {0, 7}, {5, 3}}) {
      EXPECT_EQ(img.PelAtXY(x, y), want[size_t(y * 10 + x)]) << x << "," << y;
      // The expected colour is the pixel converted to X8R8G8B8 and compared as packed b, g, r, a.
      const uint32_t colour = img.pelFmt.ToColor(want[size_t(y * 10 + x)], pel_FMT_X8R8G8B8);
      const clrCTy got = img.ColorAtXY(x, y);
      EXPECT_EQ(uint32_t(got.b | got.g << 8 | got.r << 16 | uint32_t(got.a) << 24), colour) << x << "," << y;
    }

    const rectCTy square{5, 5, 5, 5};
    img.Fill(c.ink, &square);
    for (int y = 5; y < 10; ++y)
      for (int x = 5; x < 10; ++x) ink({{x, y}});
    EXPECT_EQ(snapshot(img), want) << "Fill";

    // The 0x55555555 pattern inks every other pixel, starting with the first, so x 2, 4 and 6 of
    // the run 2..6 on row 3.
    img.DrawHLine(c.ink, 2, 3, 6, 0x55555555);
    ink({{2, 3}, {4, 3}, {6, 3}});
    EXPECT_EQ(snapshot(img), want) << "DrawHLine";

    // Inclusive ends: x 8, rows 1 to 3.
    img.DrawVLine(c.ink, 8, 1, 3, 0xFFFFFFFF);
    ink({{8, 1}, {8, 2}, {8, 3}});
    EXPECT_EQ(snapshot(img), want) << "DrawVLine";

    // Both lines include both endpoints: five pixels each, stepping the major axis one pixel at a
    // time.
    img.DrawLine(c.ink, 4, 9, 0, 7, 0xFFFFFFFF);
    ink({{0, 7}, {1, 8}, {2, 8}, {3, 9}, {4, 9}});
    img.DrawLine(c.ink, 1, 1, 2, 5, 0xFFFFFFFF);
    ink({{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}});
    EXPECT_EQ(snapshot(img), want) << "DrawLine";
    // Every operation leaves the image unlocked.
    EXPECT_EQ(img.pixels, nullptr);
  }
  EXPECT_TRUE(log.entries.empty());
}

// A surface whose every call answers `result`; it counts references and calls.
class FailingSurface final : public IDirectDrawSurface7 {
 public:
  explicit FailingSurface(HRESULT r) : result(r) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Blt(RECT*, IDirectDrawSurface7*, RECT*, DWORD, DDBLTFX*) override { return count(); }
  HRESULT BltFast(DWORD, DWORD, IDirectDrawSurface7*, RECT*, DWORD) override { return count(); }
  HRESULT Flip(IDirectDrawSurface7*, DWORD) override { return count(); }
  HRESULT Lock(RECT*, DDSURFACEDESC2*, DWORD, HANDLE) override { return count(); }
  HRESULT Unlock(RECT*) override { return count(); }
  HRESULT GetDC(HDC*) override { return count(); }
  HRESULT ReleaseDC(HDC) override { return count(); }
  HRESULT SetColorKey(DWORD, DDCOLORKEY*) override { return count(); }
  HRESULT GetColorKey(DWORD, DDCOLORKEY*) override { return count(); }
  HRESULT GetPixelFormat(DDPIXELFORMAT*) override { return count(); }
  HRESULT GetSurfaceDesc(DDSURFACEDESC2*) override { return count(); }
  HRESULT GetCaps(DDSCAPS2*) override { return count(); }
  HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) override {
    for (FailingSurface* s : attached) {
      s->AddRef();
      callback(s, nullptr, context);
    }
    return DD_OK;
  }
  HRESULT GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface7**) override { return count(); }
  HRESULT IsLost() override { return lost ? DDERR_SURFACELOST : DD_OK; }
  HRESULT Restore() override { return count(); }
  HRESULT SetClipper(IDirectDrawClipper*) override { return count(); }
  HRESULT GetClipper(IDirectDrawClipper**) override { return count(); }

  HRESULT count() {
    ++calls;
    return result;
  }
  HRESULT result;
  bool lost = false;
  int calls = 0;
  ULONG refs = 1;
  std::vector<FailingSurface*> attached;
};

TEST(SurfRetry, KeyAndRestoreFailuresAreReportedABoundedNumberOfTimes) {
  RaiseLog log;
  FailingSurface bad(DDERR_GENERIC);
  gSurfDxdCTy img;
  img.surface = &bad;
  // Not owned, and cleared before the image goes out of scope, so the image's destructor never
  // reaches the stack surface.
  img.ownsSurface = 0;

  // The key fields are stored even though every SetColorKey call failed.
  img.SetColorKeyPel(5);  // repeated after each report, until the bound
  EXPECT_EQ(bad.calls, G_DD_MAX_FAILURES);
  EXPECT_EQ(img.keyOn, 1u);
  EXPECT_EQ(img.keyPel, 5u);

  bad.calls = 0;
  bad.lost = true;
  // The restore is tried G_DD_MAX_FAILURES times with a report each time. Together with the key's
  // reports, the log holds twice the bound.
  EXPECT_EQ(img.Restore(), 0);
  EXPECT_EQ(bad.calls, G_DD_MAX_FAILURES);
  EXPECT_EQ(log.codes(), std::vector<int32_t>(2 * G_DD_MAX_FAILURES, DDERR_GENERIC));

  // A loss on SetColorKey is left to the restore, without a report.
  log.clear();
  bad.result = DDERR_SURFACELOST;
  bad.calls = 0;
  img.SetColorKeyPel(6);
  EXPECT_EQ(bad.calls, 1);
  EXPECT_TRUE(log.entries.empty());
  img.surface = nullptr;
}

TEST(SurfRetry, AttachedSurfacesNotKeptAreGivenBack) {
  RaiseLog log;
  FailingSurface front(DD_OK), a(DD_OK), b(DD_OK), c(DD_OK);
  front.attached = {&a, &b, &c};
  gSurfDxdCTy primary;
  primary.surface = &front;
  primary.ownsSurface = 0;
  // Size and format are set by hand, since the front surface has none; the back image is expected
  // to copy them.
  primary.width = 3;
  primary.height = 2;
  primary.pelFmt.fmt = pel_FMT_R5G6B5;
  std::unique_ptr<gSurfDxdCTy> back(primary.CreateAttached());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->surface, &c);  // the last one reported
  EXPECT_EQ(back->ownsSurface, 0u);
  EXPECT_EQ(back->isPrimary, 0u);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->pelFmt.fmt, pel_FMT_R5G6B5);
  for (FailingSurface* s : {&a, &b, &c}) EXPECT_EQ(s->refs, 1u);  // every reference handed out came back
  back.reset();
  EXPECT_EQ(c.refs, 1u);  // not owned: never released
  // Cleared so the primary's destructor does not reach the stack surface.
  primary.surface = nullptr;
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace
