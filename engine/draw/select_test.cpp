// Kernel selection by formats, mode, stretching, depth images and key; key
// values; the palette table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/draw/draw.h"

namespace {

using draw::Choice;
using draw::DrawArgs;

// "-" stands for no kernel chosen.
std::string name(const Choice& c) { return c.kernel ? c.kernel->name : "-"; }

// Builds DrawArgs with only mode and scaled set; the other fields keep their defaults.
DrawArgs args(uint32_t mode, uint32_t scaled = 0) {
  DrawArgs a;
  a.mode = mode;
  a.scaled = scaled;
  return a;
}

// The mode table, written out as the variant each mode draws.
TEST(Select, ModeTableForEveryModeStretchedOrNot) {
  // One row per mode value. Rows 14 and 15 expect the same names as 0 and 1, matching memberFor's
  // treatment of opBlend and opBlendAlpha. Mode 16 and 0xFFFFFFFF expect nothing.
  struct {
    uint32_t mode;
    const char* unscaled;  // "-" draws nothing
    const char* scaled;
    bool hasZ;
  } table[] = {
      {0, "Copy", "Stretch", true},           {1, "Alpha", "StretchAlpha", false}, {2, "-", "-", false},
      {3, "Mask", "-", false},                {4, "Multiply", "-", true},          {5, "Multiply2x", "-", true},
      {6, "Multiply4x", "-", true},           {7, "Add", "StretchAdd", true},      {8, "AddSigned", "-", true},
      {9, "AddSigned2x", "-", true},          {10, "Subtract", "-", true},         {11, "Screen", "-", true},
      {12, "Premul", "-", false},             {13, "Stretch", "Stretch", false},   {14, "Copy", "Stretch", true},
      {15, "Alpha", "StretchAlpha", false},   {16, "-", "-", false},               {0xFFFFFFFF, "-", "-", false},
  };
  // Each mode is checked over all eight combinations of scaled, key and depth.
  for (auto& t : table)
    for (int scaled = 0; scaled < 2; ++scaled)
      for (int key = 0; key < 2; ++key)
        for (int depth = 0; depth < 2; ++depth) {
          const char* var = scaled ? t.scaled : t.unscaled;
          std::string want = "-";
          // The name is built from the variant. For example, mode 4 with key and depth unscaled
          // gives imgDrawMultiplyKeyZ_R5G6B5_R8G8B8, and Z never appears when scaled.
          if (std::string(var) != "-")
            want = std::string("imgDraw") + var + (key ? "Key" : "") + (depth && t.hasZ && !scaled ? "Z" : "") +
                   "_R5G6B5_R8G8B8";
          // hasMask is passed as true so opMask can find its member. Depth is given to both
          // images, because one alone selects no depth member.
          const Choice c = draw::ChooseDirect(pel_FMT_R8G8B8, pel_FMT_R5G6B5, args(t.mode, scaled), true, depth,
                                              depth, key);
          EXPECT_EQ(name(c), want) << "mode " << t.mode << " scaled " << scaled << " key " << key << " depth " << depth;
          const Choice p = draw::ChoosePaletted(pel_FMT_R5G6B5, args(t.mode, scaled), true, depth, depth, key);
          // Drops the six-character source name R8G8B8 and appends P8, so
          // imgDrawCopy_R5G6B5_R8G8B8 becomes imgDrawCopy_R5G6B5_P8.
          std::string wantP = want == "-" ? want : want.substr(0, want.size() - 6) + "P8";
          // The 16-bit palette groups share their unkeyed entry moves.
          EXPECT_EQ(name(p), wantP) << "palette mode " << t.mode;
        }
}

TEST(Select, FormatsAndSharedGroups) {
  const DrawArgs copy = args(opCopy);
  // Names read destination first, then source: source 4 (R5G6B5) onto destination 2 (X8R8G8B8).
  EXPECT_EQ(name(draw::ChooseDirect(4, 2, copy, false, false, false, false)), "imgDrawCopy_X8R8G8B8_R5G6B5");
  // Destinations 3 and 2 must yield the very same entry, not just the same name.
  EXPECT_EQ(draw::ChooseDirect(4, 3, copy, false, false, false, false).kernel,
            draw::ChooseDirect(4, 2, copy, false, false, false, false).kernel);
  EXPECT_EQ(name(draw::ChooseDirect(1, 6, copy, false, false, false, true)), "imgDrawCopyKey_A1R5G5B5_R8G8B8");
  EXPECT_EQ(name(draw::ChooseDirect(4, 4, args(opStretch), false, false, false, false)),
            "imgDrawStretch_R5G6B5_R5G6B5");
  // Formats outside 1 to 6 find no kernel on either side.
  for (uint32_t bad : {0u, 7u, 8u, 9u, 10u, 11u}) {
    EXPECT_EQ(draw::ChooseDirect(4, bad, copy, false, false, false, false).kernel, nullptr) << bad;
    // As a source, 9 is swapped for 0 because source 9 takes the palette-onto-palette branch,
    // which is checked below.
    EXPECT_EQ(draw::ChooseDirect(bad == 9 ? 0 : bad, 4, copy, false, false, false, false).kernel, nullptr) << bad;
  }
  // Palette destinations 5 and 6 share the R5G6B5 group's unkeyed moves.
  EXPECT_EQ(name(draw::ChoosePaletted(6, copy, false, false, false, false)), "imgDrawCopy_R5G6B5_P8");
  // A scaled copy onto destination 5 becomes a stretch, and takes the R5G6B5 name because the
  // unkeyed move is shared.
  EXPECT_EQ(name(draw::ChoosePaletted(5, args(opCopy, 1), false, false, false, false)), "imgDrawStretch_R5G6B5_P8");
  EXPECT_EQ(name(draw::ChoosePaletted(5, copy, false, true, true, false)), "imgDrawCopyZ_R5G6B5_P8");
  // The keyed member is not shared, so it carries the X1R5G5B5 name.
  EXPECT_EQ(name(draw::ChoosePaletted(6, copy, false, false, false, true)), "imgDrawCopyKey_X1R5G5B5_P8");
  EXPECT_EQ(name(draw::ChoosePaletted(3, args(opAdd), false, false, false, false)), "imgDrawAdd_X8R8G8B8_P8");
  // Unknown palette destinations return no kernel.
  for (uint32_t bad : {0u, 7u, 8u, 9u, 10u}) EXPECT_EQ(draw::ChoosePaletted(bad, copy, false, false, false, false).kernel, nullptr);
  // Palette onto palette: indices copied under every mode, key and depth ignored.
  for (uint32_t mode : {0u, 1u, 2u, 3u, 12u, 15u, 40u}) {
    // Mode 40, not a known mode, still copies indices. Key and depth flags are ignored.
    EXPECT_EQ(name(draw::ChooseDirect(9, 9, args(mode), false, true, true, true)), "imgDrawCopy_P8_P8") << mode;
    // Any scaled P8-onto-P8 draw stretches, whatever the mode.
    EXPECT_EQ(name(draw::ChooseDirect(9, 9, args(mode, 1), false, false, false, false)), "imgDrawStretch_P8_P8");
  }
  EXPECT_EQ(name(draw::ChooseDirect(9, 9, args(opStretch), false, false, false, false)), "imgDrawStretch_P8_P8");
  // A P8 source fits only a P8 destination.
  EXPECT_EQ(draw::ChooseDirect(9, 4, copy, false, false, false, false).kernel, nullptr);
}

// Depth members need both depth images; opMask needs its mask.
TEST(Select, MissingAuxiliaryImages) {
  // A source depth image alone does not select a Z member.
  EXPECT_EQ(name(draw::ChooseDirect(4, 4, args(opCopy), false, true, false, false)), "imgDrawCopy_R5G6B5_R5G6B5");
  EXPECT_EQ(name(draw::ChooseDirect(4, 4, args(opAdd), false, false, true, false)), "imgDrawAdd_R5G6B5_R5G6B5");
  EXPECT_EQ(name(draw::ChooseDirect(4, 4, args(opAdd), false, true, true, false)), "imgDrawAddZ_R5G6B5_R5G6B5");
  // opMask with hasMask false finds nothing, in both selectors.
  EXPECT_EQ(draw::ChooseDirect(4, 4, args(opMask), false, false, false, false).kernel, nullptr);
  EXPECT_EQ(draw::ChoosePaletted(4, args(opMask), false, false, false, false).kernel, nullptr);
  // Variants without depth members ignore depth images.
  EXPECT_EQ(name(draw::ChooseDirect(1, 1, args(opAlpha), false, true, true, false)), "imgDrawAlpha_R8G8B8_R8G8B8");
  EXPECT_EQ(name(draw::ChooseDirect(1, 1, args(opStretch), false, true, true, false)), "imgDrawStretch_R8G8B8_R8G8B8");
}

TEST(Select, KeyValues) {
  // Fields in order b, g, r, a: blue 0x56, green 0x34, red 0x12, alpha 0x9A, as PalettedKey(1, k)
  // shows.
  const clrCTy k{0x56, 0x34, 0x12, 0x9A};
  EXPECT_EQ(draw::DirectKey(1, k), 0x123456u);
  // The 4-byte forms carry alpha in byte 3, so the key compares it.
  EXPECT_EQ(draw::DirectKey(2, k), 0x9A123456u);
  EXPECT_EQ(draw::DirectKey(3, k), 0x9A123456u);
  EXPECT_EQ(draw::DirectKey(4, k), 0x11AAu);
  // 5-5-5: (2 << 10) | (6 << 5) | 10 gives 0x08CA.
  EXPECT_EQ(draw::DirectKey(5, k), 0x08CAu);
  // Alpha 0x9A adds bit 15, giving 0x88CA.
  EXPECT_EQ(draw::DirectKey(6, k), 0x88CAu);
  EXPECT_EQ(draw::PalettedKey(1, k), 0x123456u);
  EXPECT_EQ(draw::PalettedKey(3, k), 0x9A123456u);
  EXPECT_EQ(draw::PalettedKey(4, k), 0x11AAu);
  // Only the low 15 bits are checked for the shared 5-5-5 palette key.
  EXPECT_EQ(draw::PalettedKey(6, k) & 0x7FFF, 0x08CAu);
  const clrCTy magenta{0xFF, 0, 0xFF, 0};
  // Full red and blue in 5-6-5: 0xF800 | 0x001F.
  EXPECT_EQ(draw::DirectKey(4, magenta), 0xF81Fu);
}

TEST(Select, PaletteTableLayoutsAndCaching) {
  const uint8_t entries[3][4] = {{0x56, 0x34, 0x12, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}, {1, 2, 3, 4}};
  uint8_t t[1024];
  // Filled with 0xEE first, so zeros read back later prove the table was cleared.
  std::memset(t, 0xEE, sizeof t);
  ASSERT_TRUE(draw::BuildPalTable(&entries[0][0], 3, 1, t));
  EXPECT_EQ(t[0], 0x56);
  EXPECT_EQ(t[2], 0x12);
  // t[9] is byte 0 of entry 3, past the count of 3.
  EXPECT_EQ(t[3 * 3], 0);        // past the count: zero
  EXPECT_EQ(t[255 * 3 + 2], 0);  // the last index reads inside the table
  ASSERT_TRUE(draw::BuildPalTable(&entries[0][0], 3, 3, t));
  // Format 3 copies all four bytes, and entry 2 starts at byte 8.
  EXPECT_EQ(std::memcmp(t + 8, entries[2], 4), 0);
  // Reads 16-bit entry i little-endian.
  auto e16 = [&](int i) { return uint32_t(t[2 * i] | (t[2 * i + 1] << 8)); };
  ASSERT_TRUE(draw::BuildPalTable(&entries[0][0], 3, 4, t));
  EXPECT_EQ(e16(0), 0x11AAu);
  ASSERT_TRUE(draw::BuildPalTable(&entries[0][0], 3, 5, t));
  EXPECT_EQ(e16(0), 0x08CAu);
  // White packs to all 15 colour bits, 0x7FFF.
  EXPECT_EQ(e16(1), 0x7FFFu);
  ASSERT_TRUE(draw::BuildPalTable(&entries[0][0], 3, 6, t));
  EXPECT_EQ(e16(0), 0x88CAu);  // alpha 0x80: bit 15 set
  EXPECT_EQ(e16(1), 0x7FFFu);  // alpha 0x7F: clear
  EXPECT_EQ(e16(200), 0u);
  for (uint32_t bad : {0u, 7u, 8u, 9u, 10u}) EXPECT_FALSE(draw::BuildPalTable(&entries[0][0], 3, bad, t));

  draw::PalTable pal;
  pal.entries = &entries[0][0];
  pal.count = 3;
  ASSERT_TRUE(draw::BuildPalTable(pal, 4));
  // Marks the table, so an unchanged byte after the second call proves no rebuild happened.
  pal.table[0] = 0x42;  // a rebuild would overwrite this
  ASSERT_TRUE(draw::BuildPalTable(pal, 4));
  EXPECT_EQ(pal.table[0], 0x42);
  // A different format rebuilds: entry 0 byte 0 is blue 0x56 again.
  ASSERT_TRUE(draw::BuildPalTable(pal, 1));
  EXPECT_EQ(pal.table[0], 0x56);
  EXPECT_EQ(pal.tableFmt, 1u);
  // Format 9 fails and resets tableFmt, forcing the next call to rebuild.
  EXPECT_FALSE(draw::BuildPalTable(pal, 9));
  EXPECT_EQ(pal.tableFmt, 0u);
}


// Where the source formats added to the table share routines, and that the
// 4-byte formats share one set on either side.
TEST(Select, SharedMembersOfTheNewSources) {
  // Passes hasMask true, and depth to both images, so mask and Z members can be reached.
  auto pick = [](uint32_t s, uint32_t d, DrawArgs a, bool key = false, bool depth = false) {
    return name(draw::ChooseDirect(s, d, a, true, depth, depth, key));
  };
  // All four pairings of formats 2 and 3 must give the X8R8G8B8 names.
  for (uint32_t s : {2u, 3u})
    for (uint32_t d : {2u, 3u}) {
      EXPECT_EQ(pick(s, d, args(opBlend)), "imgDrawCopy_X8R8G8B8_X8R8G8B8");
      EXPECT_EQ(pick(s, d, args(opAlpha, 1), true), "imgDrawStretchAlphaKey_X8R8G8B8_X8R8G8B8");
    }
  // A keyed depth combine names the actual 5-5-5 destination, A1R5G5B5.
  EXPECT_EQ(pick(3, 6, args(opScreen), true, true), "imgDrawScreenKeyZ_A1R5G5B5_X8R8G8B8");
  // Unkeyed moves involving a 5-5-5 format often carry the R5G6B5 or X1R5G5B5 name of a shared
  // routine, while keyed and premultiplied ones name the real formats. The last row expects
  // nothing, since a scaled mask has no member.
  struct {
    uint32_t src, dst;
    DrawArgs a;
    bool key, depth;
    const char* want;
  } cases[] = {
      {5, 4, args(opCopy), false, false, "imgDrawCopy_R5G6B5_X1R5G5B5"},
      {6, 4, args(opCopy), false, false, "imgDrawCopy_R5G6B5_X1R5G5B5"},
      {6, 4, args(opCopy), false, true, "imgDrawCopyZ_R5G6B5_X1R5G5B5"},
      {6, 4, args(opStretch), false, false, "imgDrawStretch_R5G6B5_X1R5G5B5"},
      {6, 4, args(opBlendAlpha, 1), false, false, "imgDrawStretchAlpha_R5G6B5_X1R5G5B5"},
      {6, 4, args(opAlpha), false, false, "imgDrawAlpha_R5G6B5_X1R5G5B5"},
      {6, 4, args(opMask), false, false, "imgDrawMask_R5G6B5_X1R5G5B5"},
      {6, 4, args(opPremul), false, false, "imgDrawPremul_R5G6B5_A1R5G5B5"},
      {6, 4, args(opCopy), true, false, "imgDrawCopyKey_R5G6B5_A1R5G5B5"},
      {6, 4, args(opAlpha), true, false, "imgDrawAlphaKey_R5G6B5_A1R5G5B5"},
      {5, 5, args(opCopy), false, true, "imgDrawCopyZ_R5G6B5_R5G6B5"},
      {5, 5, args(opCopy, 1), false, false, "imgDrawStretch_R5G6B5_R5G6B5"},
      {5, 5, args(opCopy), true, false, "imgDrawCopyKey_X1R5G5B5_X1R5G5B5"},
      {5, 5, args(opMask), false, false, "imgDrawMask_X1R5G5B5_X1R5G5B5"},
      {6, 6, args(opCopy), false, false, "imgDrawCopy_R5G6B5_R5G6B5"},
      {6, 6, args(opAlpha, 1), false, false, "imgDrawStretchAlpha_X1R5G5B5_X1R5G5B5"},
      {6, 6, args(opAlpha), false, false, "imgDrawAlpha_X1R5G5B5_X1R5G5B5"},
      {6, 6, args(opAlpha), true, false, "imgDrawAlphaKey_A1R5G5B5_A1R5G5B5"},
      {6, 5, args(opCopy), false, false, "imgDrawCopy_X1R5G5B5_A1R5G5B5"},
      {5, 6, args(opAdd, 1), false, false, "imgDrawStretchAdd_A1R5G5B5_X1R5G5B5"},
      {5, 1, args(opMultiply), false, true, "imgDrawMultiplyZ_R8G8B8_X1R5G5B5"},
      {5, 4, args(opMask, 1), false, false, "-"},
  };
  // The source and destination are printed on failure to identify the failing row.
  for (auto& c : cases) EXPECT_EQ(pick(c.src, c.dst, c.a, c.key, c.depth), c.want) << c.src << " onto " << c.dst;
  // One routine, not two of the same name.
  EXPECT_EQ(draw::ChooseDirect(6, 4, args(opAlpha), false, false, false, false).kernel->fn,
            draw::ChooseDirect(5, 4, args(opAlpha), false, false, false, false).kernel->fn);
  EXPECT_EQ(draw::ChooseDirect(6, 6, args(opCopy), false, false, false, false).kernel->fn,
            draw::ChooseDirect(4, 4, args(opCopy), false, false, false, false).kernel->fn);
}

// The key of each new source, through the whole draw: an X8R8G8B8 key
// compares byte 3, an A1R5G5B5 key has bit 15 set, an X1R5G5B5 key ignores it.
TEST(Select, KeysOfTheNewSourcesThroughTheDraw) {
  // Draws a one-row source onto an R5G6B5 row prefilled with 0x5555. It returns '.' for each pixel
  // left untouched and '#' for each pixel written.
  auto drawRow = [](uint32_t srcFmt, const std::vector<uint8_t>& src, clrCTy key) {
    std::vector<uint8_t> s = src;
    const int w = int(src.size() / pelBytes(srcFmt));
    std::vector<uint16_t> d(size_t(w), 0x5555);
    draw::ImageView sv{srcFmt, s.data(), w, 1, w, nullptr, 1, key};
    draw::ImageView dv{pel_FMT_R5G6B5, reinterpret_cast<uint8_t*>(d.data()), w, 1, w, nullptr, 0, {}};
    EXPECT_EQ(draw::DrawImage(sv, dv, nullptr, nullptr, nullptr, 0, 0, nullptr, args(opCopy)),
              draw::DrawStatus::Drawn);
    std::string drawn;
    for (uint16_t v : d) drawn += v == 0x5555 ? '.' : '#';
    return drawn;
  };
  const clrCTy black{0, 0, 0, 0};
  // Black with alpha 0 keys out only the all-zero pixel. Byte 3 of 0xFF makes the second pixel
  // differ, so it is drawn.
  EXPECT_EQ(drawRow(3, {0, 0, 0, 0, 0, 0, 0, 0xFF, 8, 0, 0, 0}, black), ".##");
  // A key with byte 3 of 0xFF matches the pixel 0xFF000000.
  EXPECT_EQ(drawRow(2, {0, 0, 0, 0xFF}, clrCTy{0, 0, 0, 0xFF}), ".");
  // A1R5G5B5: black with the alpha bit clear is never keyed out.
  EXPECT_EQ(drawRow(6, {0x00, 0x80, 0x00, 0x00, 0x01, 0x80}, black), ".##");
  // With bit 15 ignored, both 0x8000 and 0x0000 match black, and only 0x8001 is drawn.
  EXPECT_EQ(drawRow(5, {0x00, 0x80, 0x00, 0x00, 0x01, 0x80}, black), "..#");
}

}  // namespace
