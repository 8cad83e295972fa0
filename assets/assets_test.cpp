// Reads back everything make_assets writes, with readers of our own that
// follow what the game's loaders expect of each format.
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <jpeglib.h>

#include "assets/layout.h"
#include "game/game_defaults.h"
#include "base/le.h"

namespace assets {
namespace {

namespace L = layout;

// The list is built once, on first use, and shared by every test. TwoRunsGiveTheSameBytes builds a
// second copy to compare against it.
const std::vector<AssetFile>& files() {
  static const std::vector<AssetFile> all = make_data_files();
  return all;
}

// Searches the list by name. A missing name records a non-fatal failure and returns an empty
// vector, so the test goes on and the readers then fail on their size checks.
const Bytes& file(const std::string& name) {
  for (const AssetFile& f : files())
    if (f.name == name) return f.bytes;
  ADD_FAILURE() << "no file " << name;
  static const Bytes none;
  return none;
}

// Rectangles are half-open, so edges that only touch do not overlap. For x ranges 0..10 and
// 10..20, the test 10 < 10 is false.
bool intersects(const RectI& a, const RectI& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}
// Shared edges count as inside, so a rectangle contains itself.
bool contains(const RectI& outer, const RectI& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

TEST(Assets, EveryFileTheGameLoadsIsMadeOnce) {
  const std::set<std::string> expected = {
      "bkg.jpg",        "cursor.bmp",     "gameover.bmp",   "rules.bmp",      "piece1.tga",
      "piece2.tga",     "piece3.tga",     "piece4.tga",     "piece5.tga",     "but_new0.bmp",
      "but_new1.bmp",   "but_help0.bmp",  "but_help1.bmp",  "but_exit0.bmp",  "but_exit1.bmp",
      "but_close0.bmp", "but_close1.bmp", "big-digits.fda", "big-digits.tga", "start.wav",
      "click.wav",      "step.wav",       "take_score.wav", "gameover.wav",   "music.mid",
  };
  std::set<std::string> names;
  for (const AssetFile& f : files()) {
    // insert().second is false when the name is already in the set, which marks a duplicate.
    EXPECT_TRUE(names.insert(f.name).second) << "twice: " << f.name;
    EXPECT_FALSE(f.bytes.empty()) << f.name;
  }
  EXPECT_EQ(names, expected);
  // A picture is found as BMP first, then JPEG, then TGA: one of each name only.
  for (const char* stem : {"rules", "piece1", "piece2", "piece3", "piece4", "piece5", "bkg"}) {
    // Counts how many of the three extensions exist for this stem. A stray "bkg.bmp" would be
    // loaded in place of bkg.jpg, given the lookup order described above.
    int found = 0;
    for (const char* ext : {".bmp", ".jpg", ".tga"}) found += names.count(std::string(stem) + ext) != 0;
    EXPECT_EQ(found, 1) << stem;
  }
}

TEST(Assets, TwoRunsGiveTheSameBytes) {
  // A fresh build is compared with the cached one by index, so both the order and the bytes must
  // match.
  const std::vector<AssetFile> again = make_data_files();
  ASSERT_EQ(again.size(), files().size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].name, files()[i].name);
    EXPECT_TRUE(again[i].bytes == files()[i].bytes) << again[i].name;
  }
  EXPECT_EQ(make_config(), make_config());
}

TEST(Assets, LayoutKeepsThingsApart) {
  // Each screen element is a rectangle built from the layout constants, so the checks below see
  // the same numbers the pictures were drawn for.
  const RectI screen{0, 0, L::kScreenW, L::kScreenH};
  const RectI board{L::kBoardX, L::kBoardY, L::kBoardPx, L::kBoardPx};
  const RectI buttons[] = {L::kButtonNew, L::kButtonHelp, L::kButtonExit};
  for (const RectI& b : buttons) {
    EXPECT_TRUE(contains(screen, b));
    EXPECT_FALSE(intersects(b, board));
    EXPECT_FALSE(intersects(b, L::kRules));
    EXPECT_FALSE(intersects(b, L::kScorePanel));
    EXPECT_FALSE(intersects(b, L::kBestPanel));
  }
  EXPECT_FALSE(intersects(L::kButtonNew, L::kButtonHelp));
  EXPECT_FALSE(intersects(L::kButtonHelp, L::kButtonExit));
  EXPECT_TRUE(contains(screen, board));
  EXPECT_TRUE(contains(L::kRules, board));           // the rules hide the board
  EXPECT_TRUE(contains(L::kRules, L::kButtonClose));  // with Close on them
  EXPECT_FALSE(intersects(L::kGameOver, L::kButtonNew));  // New stays pressable
  EXPECT_TRUE(contains(board, L::kGameOver));
}

// ---------------------------------------------------------------- BMP

struct Bmp {
  // The pixel rows are stored from the top, the reverse of the file order, so y 0 is the top row.
  int w = 0, h = 0;
  std::vector<uint8_t> bgr;  // rows from the top
  // k selects a channel in BMP order: 0 is blue, 1 is green, 2 is red.
  uint8_t b(int x, int y, int k) const { return bgr[(static_cast<size_t>(y) * w + x) * 3 + k]; }
  // Packs the pixel as 0xRRGGBB so it can be compared with literals such as 0x00FF00.
  uint32_t rgb(int x, int y) const {
    return static_cast<uint32_t>(b(x, y, 2)) << 16 | static_cast<uint32_t>(b(x, y, 1)) << 8 | b(x, y, 0);
  }
};

// As the engine reads it: 54 header bytes, then the rows, no gap.
Bmp read_bmp(const Bytes& d) {
  Bmp out;
  EXPECT_GE(d.size(), 54u);
  // The header fields are read only after this size check, so a short buffer never indexes past
  // its end.
  if (d.size() < 54) return out;
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  // Offset 2 holds the file size. Offset 10 holds the pixel offset, 14 the info header size, 26
  // the planes, 28 the bits per pixel, 30 the compression and 46 the colours used.
  EXPECT_EQ(le::u32(&d[2]), d.size());
  EXPECT_EQ(le::u32(&d[10]), 54u);
  EXPECT_EQ(le::u32(&d[14]), 40u);
  EXPECT_EQ(le::u16(&d[26]), 1u);
  EXPECT_EQ(le::u16(&d[28]), 24u);
  EXPECT_EQ(le::u32(&d[30]), 0u);
  EXPECT_EQ(le::u32(&d[46]), 0u);  // no colour table
  out.w = le::i32(&d[18]);
  out.h = le::i32(&d[22]);
  EXPECT_GT(out.w, 0);
  EXPECT_GT(out.h, 0);  // bottom-up
  // Each row is padded to a multiple of 4 bytes. For a width of 3, the 9 bytes of a row round up
  // to 12.
  const size_t row = (static_cast<size_t>(out.w) * 3 + 3) & ~size_t{3};
  EXPECT_EQ(le::u32(&d[34]), row * out.h);
  EXPECT_EQ(d.size(), 54 + row * out.h);
  // Stops before copying so that a wrong size never reads past the buffer.
  if (d.size() != 54 + row * out.h) return out;
  out.bgr.resize(static_cast<size_t>(out.w) * out.h * 3);
  // File row out.h - 1 - y holds picture row y. With h = 2, the top row y 0 is the second row in
  // the file.
  for (int y = 0; y < out.h; ++y)
    std::copy_n(&d[54 + row * (out.h - 1 - y)], out.w * 3, &out.bgr[static_cast<size_t>(y) * out.w * 3]);
  return out;
}

TEST(AssetsBmp, PicturesHaveTheirSizesAndPairsMatch) {
  const struct {
    const char* name;
    RectI size;
  } cases[] = {
      {"but_new", L::kButtonNew}, {"but_help", L::kButtonHelp},
      {"but_exit", L::kButtonExit}, {"but_close", L::kButtonClose},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the button name to every failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    const Bmp up = read_bmp(file(std::string(c.name) + "0.bmp"));
    const Bmp down = read_bmp(file(std::string(c.name) + "1.bmp"));
    EXPECT_EQ(up.w, c.size.w);
    EXPECT_EQ(up.h, c.size.h);
    EXPECT_EQ(down.w, up.w);
    EXPECT_EQ(down.h, up.h);
    // Compares the whole pixel vectors: the pressed picture must differ in at least one byte.
    EXPECT_NE(up.bgr, down.bgr);  // pressing shows
  }
  const Bmp rules = read_bmp(file("rules.bmp"));
  EXPECT_EQ(rules.w, L::kRules.w);
  EXPECT_EQ(rules.h, L::kRules.h);
  const Bmp over = read_bmp(file("gameover.bmp"));
  EXPECT_EQ(over.w, L::kGameOver.w);
  EXPECT_EQ(over.h, L::kGameOver.h);
}

TEST(AssetsBmp, RulesKeyColourIsOnlyTheTopLeftPixel) {
  // The rules picture is keyed by its top-left pixel: nothing else may vanish.
  const Bmp rules = read_bmp(file("rules.bmp"));
  ASSERT_FALSE(rules.bgr.empty());
  // The count includes the corner pixel itself, so a result of exactly 1 means no other pixel has
  // the key colour.
  const uint32_t key = rules.rgb(0, 0);
  int same = 0;
  for (int y = 0; y < rules.h; ++y)
    for (int x = 0; x < rules.w; ++x) same += rules.rgb(x, y) == key;
  EXPECT_EQ(same, 1);
}

TEST(AssetsBmp, CursorIsAnArrowOnPureGreen) {
  const Bmp cur = read_bmp(file("cursor.bmp"));
  ASSERT_FALSE(cur.bgr.empty());
  EXPECT_LE(cur.w, 32);
  EXPECT_LE(cur.h, 32);
  // 0x00FF00 is the key green. The pixel at (0,0) must be visible.
  EXPECT_NE(cur.rgb(0, 0), 0x00FF00u);  // the tip is the hot spot
  int key = 0, visible = 0;
  for (int y = 0; y < cur.h; ++y) {
    for (int x = 0; x < cur.w; ++x) {
      const uint32_t c = cur.rgb(x, y);
      if (c == 0x00FF00u) {
        ++key;
      } else {
        ++visible;
        // Any visible pixel whose green channel is 255 fails here, whatever its red and blue
        // values are.
        EXPECT_NE(c & 0x00FF00u, 0x00FF00u) << "near-green pixel at " << x << "," << y;
      }
    }
  }
  // The key pixels must outnumber half of the visible ones, and the arrow needs more than 60
  // visible pixels.
  EXPECT_GT(key, visible / 2);
  EXPECT_GT(visible, 60);
}

// ---------------------------------------------------------------- TGA

struct Tga {
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;  // rows from the top
  // Returns a pointer to the pixel's four bytes in the order B, G, R, A. Index 3 is alpha.
  const uint8_t* at(int x, int y) const { return &bgra[(static_cast<size_t>(y) * w + x) * 4]; }
};

// As the decoder reads it: an 18-byte header, no id, rows from the bottom.
Tga read_tga(const Bytes& d) {
  Tga out;
  EXPECT_GE(d.size(), 18u);
  if (d.size() < 18) return out;
  EXPECT_EQ(d[0], 0);  // no id bytes: the decoder does not skip them
  // Type 2 is uncompressed true colour. Byte 16 is bits per pixel.
  EXPECT_EQ(d[2], 2);
  EXPECT_EQ(d[16], 32);
  // The low nibble of the descriptor byte counts alpha bits. Bit 0x20 would mean a top-left
  // origin.
  EXPECT_EQ(d[17] & 0x0F, 8);     // eight alpha bits
  EXPECT_EQ(d[17] & 0x20, 0);     // bottom row first, as the decoder takes it
  // Width and height are little-endian 16-bit values at offsets 12 and 14.
  out.w = le::u16(&d[12]);
  out.h = le::u16(&d[14]);
  const size_t n = static_cast<size_t>(out.w) * out.h * 4;
  EXPECT_EQ(d.size(), 18 + n);
  if (d.size() != 18 + n) return out;
  out.bgra.resize(n);
  // The same flip as for BMP, without padding, because each row of 4-byte pixels needs none.
  for (int y = 0; y < out.h; ++y)
    std::copy_n(&d[18 + static_cast<size_t>(out.h - 1 - y) * out.w * 4], out.w * 4,
                &out.bgra[static_cast<size_t>(y) * out.w * 4]);
  return out;
}

TEST(AssetsTga, PiecesAreRoundWithSoftEdges) {
  for (int colour = 1; colour <= 5; ++colour) {
    SCOPED_TRACE(colour);
    const Tga t = read_tga(file("piece" + std::to_string(colour) + ".tga"));
    ASSERT_EQ(t.w, L::kPieceSize);
    ASSERT_EQ(t.h, L::kPieceSize);
    // The corner coordinates 29 assume the 30-pixel size that the next test asserts.
    for (const auto& [x, y] : {std::pair{0, 0}, {29, 0}, {0, 29}, {29, 29}}) EXPECT_EQ(t.at(x, y)[3], 0);
    EXPECT_EQ(t.at(15, 15)[3], 255);
    int translucent = 0;
    // Alpha is every fourth byte, starting at offset 3. Only values strictly between 0 and 255 are
    // counted.
    for (size_t i = 3; i < t.bgra.size(); i += 4) translucent += t.bgra[i] > 0 && t.bgra[i] < 255;
    EXPECT_GT(translucent, 40);  // anti-aliased rim and shadow
  }
}

TEST(AssetsTga, PiecesDifferInColourAndWithoutIt) {
  // Mean colour of the opaque pixels, and the grey picture each gives: every
  // pair must differ in colour, and also in grey alone (shade or mark).
  std::vector<std::array<double, 3>> mean(5);
  std::vector<std::vector<double>> grey(5);
  for (int c = 0; c < 5; ++c) {
    const Tga t = read_tga(file("piece" + std::to_string(c + 1) + ".tga"));
    ASSERT_EQ(t.bgra.size(), 30u * 30 * 4);
    int n = 0;
    for (size_t i = 0; i < t.bgra.size(); i += 4) {
      const double a = t.bgra[i + 3] / 255.0;
      // Uses the luma weights 0.299, 0.587 and 0.114, scaled by alpha, so transparent pixels count
      // as black and the outline shapes the grey picture.
      grey[c].push_back(a * (0.114 * t.bgra[i] + 0.587 * t.bgra[i + 1] + 0.299 * t.bgra[i + 2]));
      // The mean colour uses only fully opaque pixels, so the soft rim does not pull it toward the
      // background.
      if (t.bgra[i + 3] == 255) {
        for (int k = 0; k < 3; ++k) mean[c][k] += t.bgra[i + k];
        ++n;
      }
    }
    for (double& v : mean[c]) v /= n;
  }
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) {
      // Euclidean distance between the mean colours in BGR space. It must exceed 60 for each pair.
      const double dc = std::hypot(mean[a][0] - mean[b][0], mean[a][1] - mean[b][1], mean[a][2] - mean[b][2]);
      EXPECT_GT(dc, 60.0) << a + 1 << " vs " << b + 1;
      double dg = 0;
      for (size_t i = 0; i < grey[a].size(); ++i) dg += std::fabs(grey[a][i] - grey[b][i]);
      // Mean absolute grey difference per pixel. It must exceed 7 for each pair of pieces.
      EXPECT_GT(dg / static_cast<double>(grey[a].size()), 7.0) << a + 1 << " vs " << b + 1;
    }
  }
}

// ---------------------------------------------------------------- font

TEST(AssetsFont, RecordAndGlyphImageFollowTheFontRules) {
  const Bytes& fda = file("big-digits.fda");
  ASSERT_EQ(fda.size(), kFontRecordSize);
  EXPECT_EQ(le::u32(&fda[0]), kFontMagic);
  // The header fields are the magic at 0, the default code at 4, the spacing at 8, the space
  // advance at 12 and the line height at 16. These match the order write_font_record uses.
  const int32_t def = le::i32(&fda[4]);
  const int32_t spacing = le::i32(&fda[8]);
  const int32_t space = le::i32(&fda[12]);
  const int32_t line_height = le::i32(&fda[16]);
  ASSERT_GE(def, 0);
  ASSERT_LE(def, 255);
  EXPECT_GT(space, 0);
  EXPECT_GE(spacing, -2);
  EXPECT_LE(spacing, 4);

  const Tga img = read_tga(file("big-digits.tga"));
  ASSERT_FALSE(img.bgra.empty());
  EXPECT_EQ(img.h, line_height);
  // No visible pixel is pure black: the atlas keys out the colour of its
  // top-left pixel, which is a transparent black one.
  for (size_t i = 0; i < img.bgra.size(); i += 4) {
    if (img.bgra[i + 3] == 0) {
      // A transparent pixel must also be black in colour, so it matches the transparent black key
      // pixel.
      EXPECT_EQ(img.bgra[i] | img.bgra[i + 1] | img.bgra[i + 2], 0);
    } else {
      EXPECT_NE(img.bgra[i] | img.bgra[i + 1] | img.bgra[i + 2], 0) << "pixel " << i / 4;
    }
  }

  // Each glyph entry is 16 bytes (x, y, w, h) starting at offset 28. The entry for '0' (code 48)
  // starts at 28 + 768 = 796.
  auto rect = [&](int code) {
    const uint8_t* p = &fda[28 + 16 * static_cast<size_t>(code)];
    return FontGlyphRect{le::i32(p), le::i32(p + 4), le::i32(p + 8), le::i32(p + 12)};
  };
  const FontGlyphRect d = rect(def);
  EXPECT_EQ(img.at(d.x, d.y)[3], 0);  // the atlas's key pixel is transparent

  const std::string own = "0123456789-";
  // Holds the x of each own glyph, so two digits placed at the same spot are caught.
  std::set<int32_t> xs;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const FontGlyphRect g = rect(code);
    ASSERT_GE(g.x, 0);
    ASSERT_GE(g.y, 0);
    ASSERT_GT(g.w, 0);
    ASSERT_EQ(g.h, line_height);
    ASSERT_LE(g.y + g.h, img.h);
    // The packer copies one column more than the glyph, and cuts a glyph
    // that comes within a column of the right edge: keep clear of both.
    ASSERT_LT(g.x + g.w + 1, img.w - 1);
    // The column just right of each glyph must be fully transparent, because the packer copies it
    // along with the glyph.
    for (int y = g.y; y < g.y + g.h; ++y) EXPECT_EQ(img.at(g.x + g.w, y)[3], 0) << "column after the glyph";
    const bool has_own = own.find(static_cast<char>(code)) != std::string::npos;
    if (has_own) {
      EXPECT_NE(g.x, d.x) << "digit shown as the default glyph";
      EXPECT_TRUE(xs.insert(g.x).second) << "two glyphs at one place";
      int ink = 0;
      for (int y = g.y; y < g.y + g.h; ++y)
        for (int x = g.x; x < g.x + g.w; ++x) ink += img.at(x, y)[3] == 255;
      // Each own glyph needs more than 100 fully opaque pixels.
      EXPECT_GT(ink, 100);
    } else if (code != def && own.find(static_cast<char>(code)) == std::string::npos &&
               std::string("+,.:").find(static_cast<char>(code)) == std::string::npos) {
      EXPECT_EQ(g.x, d.x) << "a code without a glyph must show the default";
    }
  }
}

// ---------------------------------------------------------------- JPEG

struct JpegProbe {
  // mgr must stay the first member: libjpeg holds only a pointer to it, and the callbacks cast
  // that pointer back to the whole struct.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings = 0;
};

// libjpeg's error_exit must not return. It jumps back to the setjmp in decode_jpeg.
void probe_error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegProbe*>(cinfo->err)->jump, 1); }
void probe_emit(j_common_ptr cinfo, int level) {
  // libjpeg passes level -1 for warnings. These are counted, so a corrupt-data warning fails the
  // test even when decoding succeeds.
  if (level < 0) ++reinterpret_cast<JpegProbe*>(cinfo->err)->warnings;
}

// Decodes with libjpeg; false on any error. Only C data in this frame.
bool decode_jpeg(const Bytes& d, int* w, int* h, int* comps, int* progressive, int* warnings,
                 std::vector<uint8_t>* rgb) {
  jpeg_decompress_struct cinfo;
  JpegProbe probe;
  cinfo.err = jpeg_std_error(&probe.mgr);
  probe.mgr.error_exit = probe_error_exit;
  probe.mgr.emit_message = probe_emit;
  // setjmp returns nonzero only after probe_error_exit jumps here. The decoder is then destroyed
  // and the result is false.
  if (setjmp(probe.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, d.data(), static_cast<unsigned long>(d.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Asks for RGB output whatever colour space the file stores.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  *comps = cinfo.output_components;
  *progressive = cinfo.progressive_mode;
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  // Reads one scanline at a time, straight into its row at offset scanline * w * 3.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(cinfo.output_scanline) * *w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *warnings = probe.warnings;
  return true;
}

TEST(AssetsJpeg, BackgroundIsABaselineJpegThatDecodesCleanly) {
  const Bytes& jpg = file("bkg.jpg");
  // progressive and warnings start at values the assertions reject, so an output that is never
  // written cannot pass.
  int w = 0, h = 0, comps = 0, progressive = 1, warnings = -1;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_jpeg(jpg, &w, &h, &comps, &progressive, &warnings, &rgb));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(comps, 3);
  EXPECT_EQ(progressive, 0);
  EXPECT_EQ(warnings, 0);
  bool sof0 = false;  // baseline frame marker
  // Scans for the byte pair FF C0 and stops at the first match.
  for (size_t i = 0; i + 1 < jpg.size() && !sof0; ++i) sof0 = jpg[i] == 0xFF && jpg[i + 1] == 0xC0;
  EXPECT_TRUE(sof0);

  // The picture is the drawn background, up to the compression.
  const Canvas bg = draw_background();
  const std::vector<uint8_t> ref = bg.bgr();
  double err = 0;
  for (size_t i = 0; i < rgb.size(); i += 3)
    for (int k = 0; k < 3; ++k) err += std::abs(static_cast<int>(rgb[i + k]) - static_cast<int>(ref[i + 2 - k]));
  // The mean absolute error per channel sample must stay below 2 levels.
  EXPECT_LT(err / static_cast<double>(rgb.size()), 2.0);
}

// ---------------------------------------------------------------- WAV

TEST(AssetsWav, SoundsAreShortCleanPcm) {
  const struct {
    const char* name;
    double max_seconds;
  } cases[] = {
      {"click.wav", 0.1}, {"step.wav", 0.15}, {"start.wav", 1.2}, {"take_score.wav", 1.0}, {"gameover.wav", 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& d = file(c.name);
    ASSERT_GE(d.size(), 44u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
    // The RIFF size field counts everything after its first 8 bytes.
    EXPECT_EQ(le::u32(&d[4]), d.size() - 8);
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 12), "WAVE");
    EXPECT_EQ(std::string(d.begin() + 12, d.begin() + 16), "fmt ");
    EXPECT_EQ(le::u32(&d[16]), 16u);
    EXPECT_EQ(le::u16(&d[20]), 1u);  // PCM
    EXPECT_EQ(le::u16(&d[22]), 1u);  // mono
    EXPECT_EQ(le::u32(&d[24]), kSoundRate);
    // For 16-bit mono, the byte rate is the sample rate times 2 and each block is 2 bytes.
    EXPECT_EQ(le::u32(&d[28]), kSoundRate * 2);
    EXPECT_EQ(le::u16(&d[32]), 2u);
    EXPECT_EQ(le::u16(&d[34]), 16u);
    EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 40), "data");
    const uint32_t bytes = le::u32(&d[40]);
    // The data chunk must run to the end of the file, right after the 44-byte header.
    ASSERT_EQ(bytes, d.size() - 44);
    const size_t n = bytes / 2;
    // At 22050 Hz, this requires more than 220 samples, that is, more than 10 ms.
    EXPECT_GT(n, kSoundRate / 100);
    EXPECT_LT(static_cast<double>(n) / kSoundRate, c.max_seconds);
    int peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(le::i16(&d[44 + 2 * i]))));
    // The peak must lie between 10922 and 31128 (a third and 95% of full scale).
    EXPECT_GT(peak, 32767 / 3);       // audible
    EXPECT_LT(peak, 32767 * 95 / 100);  // never clipped
    EXPECT_LT(std::abs(le::i16(&d[44])), 2000);             // starts soft
    EXPECT_LT(std::abs(le::i16(&d[44 + 2 * (n - 1)])), 100);  // ends in silence: no click
  }
}

// ---------------------------------------------------------------- MIDI

struct MidiNote {
  // on and off are absolute ticks within the note's track.
  int channel, pitch;
  uint32_t on, off;
};

struct MidiSummary {
  // The header values stay at -1 and 0 when the header itself fails.
  int format = -1, tracks = 0, division = 0;
  uint32_t end = 0;  // the tick of the last event
  std::vector<uint32_t> track_ends;
  // tempo keeps the value of the last set-tempo event read, from any track.
  uint32_t tempo = 0;
  std::vector<MidiNote> notes;
  std::map<int, uint32_t> program_at;  // channel -> tick of its program change
  // dangling counts notes that were still on when their track ended.
  int dangling = 0;
  // error is empty only when the whole file parsed.
  std::string error;
};

// Reads at most 4 bytes, taking 7 bits from each and going on while the high bit is set. For
// example, 0x81 0x00 gives 128. Running out of bytes or a fourth continuation byte sets ok to
// false and returns 0.
uint32_t read_vlq(const Bytes& d, size_t& pos, size_t end, bool& ok) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= end) break;
    const uint8_t b = d[pos++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  ok = false;
  return 0;
}

MidiSummary read_midi(const Bytes& d) {
  MidiSummary s;
  // Returns a copy of the summary with the error set. Fields filled before the failure stay in the
  // copy.
  auto fail = [&](const std::string& why) {
    s.error = why;
    return s;
  };
  // MThd is followed by a big-endian length that must be 6.
  if (d.size() < 14 || std::string(d.begin(), d.begin() + 4) != "MThd" || le::be32(&d[4]) != 6)
    return fail("header");
  s.format = le::be16(&d[8]);
  s.tracks = le::be16(&d[10]);
  s.division = le::be16(&d[12]);
  size_t pos = 14;
  for (int t = 0; t < s.tracks; ++t) {
    if (pos + 8 > d.size() || std::string(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos) + 4) != "MTrk")
      return fail("track id");
    const size_t len = le::be32(&d[pos + 4]);
    pos += 8;
    // end bounds every read inside this track, so a bad event cannot run into the next chunk.
    const size_t end = pos + len;
    if (end > d.size()) return fail("track length");
    // tick accumulates the delta times and restarts at 0 for each track.
    uint32_t tick = 0;
    // running holds the last channel status, for data bytes that omit it. Meta and sysex events
    // clear it.
    uint8_t running = 0;
    bool ended = false;
    std::map<std::pair<int, int>, uint32_t> open;
    while (pos < end) {
      // Any event after End of Track (meta type 0x2F) is an error.
      if (ended) return fail("events after the end of track");
      bool ok = true;
      tick += read_vlq(d, pos, end, ok);
      if (!ok || pos >= end) return fail("delta");
      uint8_t status = d[pos];
      // A status byte has its high bit set. Otherwise the byte is data, and the running status
      // applies.
      if (status & 0x80) {
        ++pos;
      } else {
        if (!running) return fail("running status without status");
        status = running;
      }
      if (status == 0xFF) {
        if (pos + 1 > end) return fail("meta");
        const uint8_t type = d[pos++];
        const uint32_t n = read_vlq(d, pos, end, ok);
        if (!ok || pos + n > end) return fail("meta length");
        // Meta type 0x51 sets the tempo: 3 bytes giving microseconds per quarter note.
        if (type == 0x51) {
          if (n != 3) return fail("tempo length");
          s.tempo = static_cast<uint32_t>(d[pos]) << 16 | static_cast<uint32_t>(d[pos + 1]) << 8 | d[pos + 2];
        }
        if (type == 0x2F) ended = true;
        pos += n;
        running = 0;
      } else if (status == 0xF0 || status == 0xF7) {
        const uint32_t n = read_vlq(d, pos, end, ok);
        if (!ok || pos + n > end) return fail("sysex");
        pos += n;
        running = 0;
      } else {
        const int kind = status & 0xF0, ch = status & 0x0F;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte. Every other
        // channel message carries two.
        const size_t n = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (pos + n > end) return fail("channel message");
        running = status;
        const int a = d[pos], b = n == 2 ? d[pos + 1] : 0;
        pos += n;
        if (a > 127 || b > 127) return fail("data byte");
        // emplace keeps only the first program change of each channel.
        if (kind == 0xC0) s.program_at.emplace(ch, tick);
        // A note-on with velocity 0 counts as a note-off, as the MIDI standard defines.
        if (kind == 0x90 && b > 0) {
          // Open notes are keyed by (channel, pitch), with their start tick as the value.
          if (open.count({ch, a}))
            return fail("note on twice: channel " + std::to_string(ch) + " note " + std::to_string(a) +
                        " at " + std::to_string(tick));
          open[{ch, a}] = tick;
        } else if (kind == 0x80 || (kind == 0x90 && b == 0)) {
          auto it = open.find({ch, a});
          if (it == open.end()) return fail("note off without note on");
          s.notes.push_back({ch, a, it->second, tick});
          open.erase(it);
        }
      }
    }
    if (!ended) return fail("no end of track");
    // Notes still open at End of Track are counted as dangling rather than failing the parse.
    s.dangling += static_cast<int>(open.size());
    s.track_ends.push_back(tick);
    s.end = std::max(s.end, tick);
  }
  return s;
}

TEST(AssetsMidi, MusicIsAMinuteOfGeneralMidiThatLoopsCleanly) {
  const MidiSummary m = read_midi(file("music.mid"));
  ASSERT_EQ(m.error, "");
  EXPECT_TRUE(m.format == 0 || m.format == 1);
  EXPECT_GT(m.tracks, 1);
  EXPECT_EQ(m.division, 480);
  ASSERT_NE(m.tempo, 0u);
  // Ticks / division gives quarter notes, and tempo gives microseconds per quarter note. With
  // division 480 and tempo 500000, 57600 ticks is 120 quarter notes, which is 60 s.
  const double seconds = static_cast<double>(m.end) / m.division * m.tempo / 1e6;
  EXPECT_GE(seconds, 60.0);
  EXPECT_LE(seconds, 180.0);
  // Every track ends on the loop point, on a whole bar.
  for (uint32_t e : m.track_ends) EXPECT_EQ(e, m.end);
  // A bar is taken as four quarter notes, so at 480 ticks per quarter note the end must be a
  // multiple of 1920.
  EXPECT_EQ(m.end % (4u * m.division), 0u);
  // Nothing rings on: each note ends before the last tick, whose events the
  // player does not send.
  EXPECT_EQ(m.dangling, 0);
  ASSERT_GT(m.notes.size(), 500u);
  uint32_t last_off = 0, first_on = m.end;
  std::set<int> channels;
  for (const MidiNote& n : m.notes) {
    EXPECT_LT(n.off, m.end);
    EXPECT_GT(n.off, n.on);
    last_off = std::max(last_off, n.off);
    first_on = std::min(first_on, n.on);
    channels.insert(n.channel);
    // Channel 9, the General MIDI percussion channel, needs no program change.
    if (n.channel != 9) {
      ASSERT_TRUE(m.program_at.count(n.channel)) << "channel " << n.channel << " has no instrument";
      EXPECT_LE(m.program_at.at(n.channel), n.on);
    }
  }
  EXPECT_EQ(first_on, 0u);                   // the tune starts on the first beat...
  // The last note must end within division / 8 ticks (60 ticks at 480) of the loop point.
  EXPECT_GT(last_off + m.division / 8, m.end);  // ...and the last note leads straight back
  EXPECT_GE(channels.size(), 4u);
}

// ---------------------------------------------------------------- configuration

// The game's reading: "name = value" lines, "--" starts a comment.
std::vector<std::pair<std::string, std::string>> read_config(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "--" starts a comment anywhere in the line, including after a value.
    const size_t comment = line.find("--");
    if (comment != std::string::npos) line.erase(comment);
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t\r");
      const size_t b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    line = trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // A line without '=', or with nothing before it, records a failure and is then skipped.
    EXPECT_NE(eq, std::string::npos) << line;
    EXPECT_NE(eq, 0u) << line;
    if (eq == std::string::npos) continue;
    out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return out;
}

TEST(AssetsConfig, ShipsTheScreenSoundAndEveryPosition) {
  const auto pairs = read_config(make_config());
  std::map<std::string, std::string> vars;
  for (const auto& [k, v] : pairs) EXPECT_TRUE(vars.emplace(k, v).second) << "twice: " << k;
  EXPECT_EQ(vars["SCR_LX"], "800");
  EXPECT_EQ(vars["SCR_LY"], "600");
  EXPECT_EQ(vars["music"], "1");
  EXPECT_EQ(vars["NEED_DRAW_FPS"], "0");  // a player sees no frame-rate line
  // The loop rests between frames: at most 75 frames a second, and still
  // more than three frames inside one 50 ms step of a moving piece.
  const int frame_ms = std::stoi(vars["FPS_LIMIT"]);
  // The lower bound is 1000 / 75 + 1 = 14 ms. The shipped value is 15.
  EXPECT_GE(frame_ms, 1000 / 75 + 1);
  EXPECT_LE(frame_ms, 16);
  const int volume = std::stoi(vars["snd_volume"]);
  EXPECT_GT(volume, 50);
  EXPECT_LE(volume, 100);
  EXPECT_EQ(vars.count("best_result"), 0u);  // made by the game when first beaten

  const char* keys[] = {"board", "score", "highscore", "game_over", "but_exit",
                        "but_new", "but_help", "but_close", "rules"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(vars.count(std::string(k) + "_x"));
    ASSERT_TRUE(vars.count(std::string(k) + "_y"));
    const int x = std::stoi(vars[std::string(k) + "_x"]), y = std::stoi(vars[std::string(k) + "_y"]);
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 800);
    EXPECT_GE(y, 0);
    EXPECT_LT(y, 600);
  }
  // The pictures were drawn for exactly these places.
  for (const L::Position& p : L::positions()) {
    EXPECT_EQ(vars[std::string(p.name) + "_x"], std::to_string(p.x));
    EXPECT_EQ(vars[std::string(p.name) + "_y"], std::to_string(p.y));
  }
  EXPECT_EQ(vars["but_new_x"], std::to_string(L::kButtonNew.x));
  EXPECT_EQ(vars["board_x"], std::to_string(L::kBoardX));
}

// The game starts from the same values when it has no configuration file
// (another program name) or a damaged one: the shipped file and the game's
// defaults must never drift apart.
TEST(AssetsConfig, ShipsExactlyTheGamesDefaults) {
  std::map<std::string, std::string> shipped, defaults;
  for (const auto& [k, v] : read_config(make_config())) shipped[k] = v;
  // Maps are compared as wholes, so a key present on one side only, or any differing value, fails
  // the test.
  for (const GameDefault& d : kGameDefaults) defaults[d.name] = std::to_string(d.value);
  EXPECT_EQ(shipped, defaults);
}

// ---------------------------------------------------------------- writing

namespace fs = std::filesystem;

// Reads the whole file. A missing file yields an empty vector.
Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetsWrite, WritesDataAndKeepsAnExistingConfiguration) {
  const fs::path dir = fs::current_path() / "write_assets";
  // Removes the directory first, so each run starts from an empty one.
  fs::remove_all(dir);
  std::string error;
  ASSERT_TRUE(write_assets(dir.string(), "puzzle", &error)) << error;
  for (const AssetFile& f : files()) EXPECT_TRUE(slurp(dir / "DATA" / f.name) == f.bytes) << f.name;
  const fs::path cfg_path = dir / "puzzle.cfg";  // named after the program
  const Bytes cfg = slurp(cfg_path);
  EXPECT_EQ(std::string(cfg.begin(), cfg.end()), make_config());

  // The player's configuration, with a best score, survives the next build.
  const std::string played = make_config() + "best_result = 4321\n";
  { std::ofstream(cfg_path, std::ios::trunc) << played; }
  // Deletes one data file to show that a second run restores DATA/ while keeping the
  // configuration.
  fs::remove(dir / "DATA" / "click.wav");
  ASSERT_TRUE(write_assets(dir.string(), "puzzle", &error)) << error;
  const Bytes kept = slurp(cfg_path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), played);
  EXPECT_TRUE(fs::exists(dir / "DATA" / "click.wav"));
  // Any ".tmp" file left behind would mean a write did not finish with its rename.
  for (const auto& entry : fs::directory_iterator(dir / "DATA"))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left over: " << entry.path();
}

TEST(AssetsWrite, ReportsADirectoryItCannotMake) {
  // A regular file where a directory is needed makes create_directories fail.
  const fs::path blocker = fs::current_path() / "not_a_directory";
  { std::ofstream(blocker) << "x"; }
  std::string error;
  EXPECT_FALSE(write_assets((blocker / "out").string(), "puzzle", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace assets
