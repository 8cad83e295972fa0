// Palettes and pixel-format descriptors: colour conversions, the nearest
// colour, tables per destination format and palette ownership.
#include <gtest/gtest.h>

#include "engine/image/pel_fmt.h"
#include "engine/image/rwobj.h"
#include "engine/image/test_img.h"

namespace {

constexpr uint32_t kColour = 0x00563412;  // b 0x12, g 0x34, r 0x56

TEST(PelFmt, FromColorPerFormat) {
  struct Case {
    uint32_t fmt;
    uint32_t value;
    uint32_t want;
  } cases[] = {
      {pel_FMT_R5G6B5, kColour, 0x51A2},
      {pel_FMT_X1R5G5B5, kColour, 0x28C2},
      {pel_FMT_R8G8B8, 0x7F563412, 0x563412},
      {pel_FMT_A8R8G8B8, 0x7F563412, 0x7F563412},
      {pel_FMT_X8R8G8B8, 0x7F563412, 0x7F563412},
      {pel_FMT_A1R5G5B5, 0xFF563412, 0x28C2 | 0x8000},  // alpha byte 128 or more sets the alpha bit
      {pel_FMT_A1R5G5B5, 0x7F563412, 0x28C2},
      {pel_FMT_P8, 0x7F563412, 0x7F563412},  // no palette: unchanged
      {pel_FMT_D32, 0x12345678, 0x12345678},
      {pel_FMT_X4R4G4B4, 0x12345678, 0x12345678},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pelFmtCTy(c.fmt).FromColor(c.value, pel_FMT_X8R8G8B8), c.want) << "format " << c.fmt;
    // Only format-2 values are converted.
    EXPECT_EQ(pelFmtCTy(c.fmt).FromColor(c.value, pel_FMT_R5G6B5), c.value) << "format " << c.fmt;
  }
}

TEST(PelFmt, ToColorPerFormat) {
  EXPECT_EQ(pelFmtCTy(pel_FMT_R5G6B5).ToColor(0x51A2, pel_FMT_X8R8G8B8), 0xFF503410u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_R5G6B5).ToColor(0xFFFF, pel_FMT_X8R8G8B8), 0xFFF8FCF8u);
  // 5-5-5 values widen with alpha 255 whatever bit 15 says.
  EXPECT_EQ(pelFmtCTy(pel_FMT_A1R5G5B5).ToColor(0x7FFF, pel_FMT_X8R8G8B8), 0xFFF8F8F8u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_X1R5G5B5).ToColor(0x28C2, pel_FMT_X8R8G8B8), 0xFF503010u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_R8G8B8).ToColor(0x563412, pel_FMT_X8R8G8B8), 0xFF563412u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_A8R8G8B8).ToColor(0x12563412, pel_FMT_X8R8G8B8), 0x12563412u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_D32).ToColor(0x12345678, pel_FMT_X8R8G8B8), 0x12345678u);
  EXPECT_EQ(pelFmtCTy(pel_FMT_R5G6B5).ToColor(0x51A2, pel_FMT_R5G6B5), 0x51A2u);
}

TEST(PelFmt, PaletteToColorGivesTheEntry) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {1, 2, 3, 4}, {5, 6, 7, 8}, {0x12, 0x34, 0x56, 0x9A}});
  const pelFmtCTy d(pel_FMT_P8, &pal);
  EXPECT_EQ(d.ToColor(3, pel_FMT_R5G6B5), 0x51A2u);
  EXPECT_EQ(d.ToColor(3, pel_FMT_X1R5G5B5), 0x28C2u);
  EXPECT_EQ(d.ToColor(3, pel_FMT_R8G8B8), 0x563412u);
  EXPECT_EQ(d.ToColor(3, pel_FMT_A8R8G8B8), 0x9A563412u);
  EXPECT_EQ(d.ToColor(3, pel_FMT_D32), 3u);
  // An index past the entries reads nothing outside them.
  EXPECT_EQ(d.ToColor(200, pel_FMT_A8R8G8B8), 0u);
  // FromColor of a palette descriptor finds the nearest entry.
  EXPECT_EQ(d.FromColor(0x00070605, pel_FMT_X8R8G8B8), 2u);
}

TEST(Palette, FindNearest) {
  palCTy empty;
  const clrCTy any{1, 2, 3, 0};
  EXPECT_EQ(empty.FindNearest(&any), 0);

  palCTy near;
  setEntries(near, {{10, 10, 10, 255}, {30, 30, 30, 255}});
  const clrCTy between{20, 20, 20, 255};
  EXPECT_EQ(near.FindNearest(&between), 0);  // a tie keeps the earlier entry
  const clrCTy exact{30, 30, 30, 0};
  EXPECT_EQ(near.FindNearest(&exact), 1);  // alpha is not compared

  palCTy far;
  setEntries(far, {{0, 0, 0, 255}, {200, 200, 200, 255}});
  const clrCTy middle{100, 100, 100, 255};
  EXPECT_EQ(far.FindNearest(&middle), 0);  // 30000 from both: neither is under 10000
  const clrCTy closer{150, 150, 150, 255};
  EXPECT_EQ(far.FindNearest(&closer), 1);
}

TEST(Palette, SetFromQuadsAndAssign) {
  palCTy p;
  const uint8_t quads[] = {1, 2, 3, 4, 9, 8, 7, 6};
  p.SetFromQuads(quads, 2);
  ASSERT_EQ(p.count, 2u);
  EXPECT_EQ(std::vector<uint8_t>(p.entries, p.entries + 8), (std::vector<uint8_t>{1, 2, 3, 255, 9, 8, 7, 255}));
  p.entries[3] = 17;
  palCTy q;
  q.Assign(&p);
  EXPECT_EQ(std::vector<uint8_t>(q.entries, q.entries + 8), (std::vector<uint8_t>{1, 2, 3, 17, 9, 8, 7, 255}));
  q.Assign(nullptr);
  EXPECT_EQ(q.count, 0u);
}

TEST(Palette, BuildTblPerFormat) {
  palCTy pal;
  setEntries(pal, {{0x12, 0x34, 0x56, 0x80}, {0xFF, 0xFF, 0xFF, 0x00}});
  struct Case {
    uint32_t fmt;
    std::vector<uint8_t> entry0, entry1;
  } cases[] = {
      {pel_FMT_R8G8B8, {0x12, 0x34, 0x56}, {0xFF, 0xFF, 0xFF}},
      {pel_FMT_X8R8G8B8, {0x12, 0x34, 0x56, 0x80}, {0xFF, 0xFF, 0xFF, 0x00}},
      {pel_FMT_A8R8G8B8, {0x12, 0x34, 0x56, 0x80}, {0xFF, 0xFF, 0xFF, 0x00}},
      {pel_FMT_R5G6B5, {0xA2, 0x51}, {0xFF, 0xFF}},
      {pel_FMT_X1R5G5B5, {0xC2, 0x28}, {0xFF, 0x7F}},
      {pel_FMT_A1R5G5B5, {0xC2, 0xA8}, {0xFF, 0x7F}},  // alpha bit from the entry's alpha
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pal.BuildTbl(c.fmt)) << c.fmt;
    EXPECT_EQ(pal.tableFmt, c.fmt);
    const size_t bpp = c.entry0.size();
    EXPECT_EQ(std::vector<uint8_t>(pal.table, pal.table + bpp), c.entry0) << c.fmt;
    EXPECT_EQ(std::vector<uint8_t>(pal.table + bpp, pal.table + 2 * bpp), c.entry1) << c.fmt;
    // Index bytes past the entries read zeros inside the table.
    EXPECT_EQ(pal.table[255 * bpp], 0) << c.fmt;
  }
}

TEST(Palette, BuildTblIsReusedUntilEntriesOrFormatChange) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}});
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_R8G8B8));
  const uint8_t* first = pal.table;
  pal.table[0] = 0xEE;  // a marker that a rebuild would overwrite
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_R8G8B8));
  EXPECT_EQ(pal.table, first);
  EXPECT_EQ(pal.table[0], 0xEE);

  palCTy other;
  setEntries(other, {{9, 9, 9, 255}});
  pal.Assign(&other);
  EXPECT_EQ(pal.tableFmt, 0u);
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_R8G8B8));
  EXPECT_EQ(pal.table[0], 9);
}

TEST(Palette, BuildTblOfAFormatWithoutPixelFormIsReportedOnceAndNeverUsable) {
  RaiseLog log;
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}});
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_R5G6B5));
  for (uint32_t fmt : {pel_FMT_X4R4G4B4, pel_FMT_P8, pel_FMT_D32}) {
    log.clear();
    EXPECT_FALSE(pal.BuildTbl(fmt));
    EXPECT_EQ(pal.tableFmt, fmt);  // recorded: asking again is quiet
    EXPECT_FALSE(pal.BuildTbl(fmt));
    ASSERT_EQ(log.entries.size(), 1u) << fmt;
    EXPECT_EQ(log.entries[0].text, "palCTy::BuildTbl: not impelmetned yet");
    EXPECT_EQ(log.entries[0].severity, 4);
    // The recorded table holds nothing of the entries.
    for (size_t i = 0; i < 256 * pelBytes(fmt); ++i) ASSERT_EQ(pal.table[i], 0) << fmt;
  }
  // New entries drop the record; the next request reports again.
  log.clear();
  setEntries(pal, {{0xFF, 0, 0, 255}});
  EXPECT_FALSE(pal.BuildTbl(pel_FMT_D32));
  EXPECT_EQ(log.entries.size(), 1u);
  // Format 0 is what "no table" reads as: it cannot be recorded.
  log.clear();
  EXPECT_FALSE(pal.BuildTbl(pel_FMT_UNKNOWN));
  EXPECT_FALSE(pal.BuildTbl(pel_FMT_UNKNOWN));
  EXPECT_EQ(pal.tableFmt, 0u);
  EXPECT_EQ(log.entries.size(), 2u);
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_R5G6B5));
  EXPECT_EQ(pal.table[0] | pal.table[1] << 8, 0x001F);
}

TEST(Palette, TableOfMoreThan256Entries) {
  palCTy pal;
  std::vector<uint8_t> quads(300 * 4);
  for (size_t i = 0; i < 300; ++i) quads[i * 4] = uint8_t(i);
  pal.SetFromQuads(quads.data(), 300);
  ASSERT_TRUE(pal.BuildTbl(pel_FMT_A8R8G8B8));
  EXPECT_EQ(pal.table[299 * 4], uint8_t(299));
  EXPECT_EQ(pal.table[299 * 4 + 3], 255);
}

TEST(PelFmt, CopiesOwnTheirPalette) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 4}});
  pelFmtCTy borrowed(pel_FMT_P8, &pal);
  EXPECT_EQ(borrowed.palOwned, 0u);
  pelFmtCTy copy(borrowed);
  ASSERT_NE(copy.pal, &pal);
  EXPECT_EQ(copy.palOwned, 1u);
  EXPECT_EQ(copy.pal->entries[3], 4);

  // Self-assignment changes nothing.
  palCTy* before = copy.pal;
  copy = *&copy;
  EXPECT_EQ(copy.pal, before);
  EXPECT_EQ(copy.palOwned, 1u);

  // Assigning a descriptor without palette drops the owned one (ASan sees a leak otherwise).
  copy = pelFmtCTy(pel_FMT_R5G6B5);
  EXPECT_EQ(copy.pal, nullptr);
  EXPECT_EQ(copy.fmt, uint32_t(pel_FMT_R5G6B5));

  // Assigning over a borrowed palette leaves that palette alive.
  borrowed = pelFmtCTy(pel_FMT_R8G8B8);
  EXPECT_EQ(pal.count, 1u);
}

TEST(PelFmt, SetPaletteCopiesIntoTheOwnedPalette) {
  palCTy a, b;
  setEntries(a, {{1, 1, 1, 255}});
  setEntries(b, {{2, 2, 2, 255}, {3, 3, 3, 255}});
  pelFmtCTy d(pel_FMT_P8, &a);
  d.SetPalette(&a);  // borrowed: a new owned copy
  ASSERT_NE(d.pal, &a);
  EXPECT_EQ(d.palOwned, 1u);
  palCTy* owned = d.pal;
  d.SetPalette(&b);  // owned: reused
  EXPECT_EQ(d.pal, owned);
  EXPECT_EQ(d.pal->count, 2u);
  EXPECT_EQ(a.count, 1u);
}

TEST(PelFmt, SerialisedKindsAndPlaceholder) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  pelFmtCTy owned(pel_FMT_P8, &pal);
  owned.SetPalette(&pal);
  RwBuffer buf;
  owned.Write(&buf);
  pelFmtCTy(pel_FMT_P8, &pal).Write(&buf);  // borrowed: kind 2, not stored
  pelFmtCTy(pel_FMT_R5G6B5).Write(&buf);
  const std::vector<uint8_t> want = {9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 2, 1, 7, 6, 5,
                                     9, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(buf.data, buf.data + buf.size), want);

  buf.Rewind();
  pelFmtCTy a, b, c;
  ASSERT_TRUE(a.Read(&buf));
  ASSERT_TRUE(b.Read(&buf));
  ASSERT_TRUE(c.Read(&buf));
  ASSERT_NE(a.pal, nullptr);
  EXPECT_EQ(a.palOwned, 1u);
  EXPECT_EQ(std::vector<uint8_t>(a.pal->entries, a.pal->entries + 8),
            (std::vector<uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));  // alpha comes back as 255
  EXPECT_TRUE(b.HasPlaceholder());
  EXPECT_EQ(b.palOwned, 0u);
  EXPECT_EQ(c.pal, nullptr);

  // Kind 2 is written back as kind 2, and copies keep the placeholder.
  pelFmtCTy copy(b);
  EXPECT_TRUE(copy.HasPlaceholder());
  RwBuffer again;
  copy.Write(&again);
  EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.size),
            (std::vector<uint8_t>{9, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(PelFmt, UnknownPaletteKindIsReportedAndKeepsThePalette) {
  RaiseLog log;
  RwBuffer buf;
  rw_write_u32(&buf, pel_FMT_P8);
  rw_write_u32(&buf, 3);
  buf.Rewind();
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}});
  pelFmtCTy d(pel_FMT_P8, &pal);
  d.SetPalette(&pal);
  palCTy* before = d.pal;
  EXPECT_TRUE(d.Read(&buf));
  EXPECT_EQ(d.pal, before);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "Unknow palette kind: 3");
}

TEST(Palette, ReadRefusesCountsTheBufferCannotHold) {
  RaiseLog log;
  RwBuffer buf;
  rw_write_u32(&buf, 0x40000000);  // a billion entries in 3 bytes
  const uint8_t rgb[3] = {1, 2, 3};
  rw_write(&buf, rgb, 3);
  buf.Rewind();
  palCTy pal;
  EXPECT_FALSE(pal.Read(&buf));
  EXPECT_EQ(pal.count, 0u);
  EXPECT_EQ(log.codes(), std::vector<int32_t>{-5});
}

}  // namespace
