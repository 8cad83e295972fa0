#include "engine/frame/multiframe.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "base/test_planted_files.h"
#include "engine/frame/gfx.h"
#include "engine/frame/test_frame.h"
#include "platform/window/gdi.h"

namespace {

struct Frame {
  int32_t x, y, w;
  std::vector<std::vector<uint8_t>> rows;  // encoded rows
};

std::vector<uint8_t> make_file(const std::vector<Frame>& frames) {
  std::vector<uint8_t> f(FRAME_FILE_TABLE + 4 * frames.size(), 0);
  for (int i = 0; i < 256; ++i) {  // entry i: red i, green 0, blue 255 - i
    f[16 + 4 * i] = uint8_t(i);
    f[16 + 4 * i + 2] = uint8_t(255 - i);
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    const Frame& fr = frames[k];
    le::put32(&f[FRAME_FILE_TABLE + 4 * k], uint32_t(f.size()));
    std::vector<uint8_t> h(FRAME_HEADER_SIZE + 4 * fr.rows.size(), 0);
    le::put32(&h[8], uint32_t(fr.x));
    le::put32(&h[12], uint32_t(fr.y));
    le::put32(&h[16], uint32_t(fr.w));
    le::put32(&h[20], uint32_t(fr.rows.size()));
    std::vector<uint8_t> data;
    for (size_t r = 0; r < fr.rows.size(); ++r) {
      le::put32(&h[FRAME_HEADER_SIZE + 4 * r], uint32_t(data.size()));
      data.insert(data.end(), fr.rows[r].begin(), fr.rows[r].end());
    }
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), data.begin(), data.end());
  }
  return f;
}

void save(const std::string& name, const std::vector<uint8_t>& bytes) {
  write_file(name, std::string(bytes.begin(), bytes.end()));
}

class FrameFileTest : public ::testing::Test {
 protected:
  void SetUp() override { g_pixel_format(16); }  // 5-6-5 defaults
  FrameBoxes boxes;
  const uint16_t T = 0xEEEE;  // untouched
};

TEST_F(FrameFileTest, WrittenFileReadsBack) {
  // Frame 0: 6 x 2; row 0: skip 1, run of 3 x index 10, 2 literal indices;
  // row 1: 2 literal, skip 2, 2 x index 255.
  save("two.frm", make_file({{5, -3, 6, {{0x01, 0xC3, 10, 0x82, 1, 2}, {0x82, 7, 8, 0x02, 0xC2, 255}}},
                            {0, 0, 1, {{0x81, 200}}}}));
  FrameFile* f = FrameFile::Open("two.frm");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FrameCount(), 2u);
  EXPECT_EQ(f->Palette()[255], g_make_color(RGB(255, 0, 0)));
  EXPECT_EQ(f->Palette()[0], 0x001F);

  FrameHeader h;
  ASSERT_TRUE(FrameFile::GetFrame(f, 0, &h));
  EXPECT_EQ(h.x, 5);
  EXPECT_EQ(h.y, -3);
  EXPECT_EQ(h.width, 6);
  EXPECT_EQ(h.height, 2);
  const uint16_t* p = f->Palette();
  std::vector<uint16_t> out(12, T);
  ASSERT_TRUE(frame_decode(h, {0, 0, 6, 2}, out.data(), 6, nullptr));
  EXPECT_EQ(out, (std::vector<uint16_t>{T, p[10], p[10], p[10], p[1], p[2], p[7], p[8], T, T, p[255], p[255]}));

  // A rectangle that starts inside runs; a run longer than the rectangle is cut.
  std::vector<uint16_t> part(4, T);
  ASSERT_TRUE(frame_decode(h, {2, 0, 2, 2}, part.data(), 2, nullptr));
  EXPECT_EQ(part, (std::vector<uint16_t>{p[10], p[10], T, T}));

  ASSERT_TRUE(FrameFile::GetFrame(f, 1, &h));
  EXPECT_EQ(h.width, 1);
  EXPECT_FALSE(FrameFile::GetFrame(f, 2, &h));
  EXPECT_FALSE(FrameFile::GetFrame(f, 0, nullptr));
  FrameFile::Close(f);
  EXPECT_TRUE(boxes.texts.empty());
}

FrameFile* g_file_at_exit = nullptr;
void close_file_at_exit() { FrameFile::Close(g_file_at_exit); }

TEST_F(FrameFileTest, FileStillOpenAtExitClosesOnce) {
  // A file held by an object that outlives main is closed after, or before,
  // the exit list runs; either way once.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  save("exit.frm", make_file({{0, 0, 1, {{0x81, 200}}}}));
  for (const bool registered_first : {true, false}) {
    EXPECT_EXIT(
        {
          if (registered_first) std::atexit(close_file_at_exit);  // runs after the close-all
          g_file_at_exit = FrameFile::Open("exit.frm");
          if (!g_file_at_exit) std::_Exit(2);
          if (!registered_first) std::atexit(close_file_at_exit);  // runs before it
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << (registered_first ? "closed after the exit list" : "closed before the exit list");
  }
}

// The file is read when it is opened: another user who cuts it short
// afterwards takes none of its frames away. A mapping of it faulted at
// the first frame asked for.
TEST_F(FrameFileTest, AFileCutShortAfterItIsOpenedKeepsItsFrames) {
  save("cut.frm", make_file({{0, 0, 2, {{0xC2, 200}}}}));
  FrameFile* f = FrameFile::Open("cut.frm");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::truncate("cut.frm", 0), 0);
  FrameHeader h{};
  ASSERT_TRUE(FrameFile::GetFrame(f, 0, &h));
  std::vector<uint16_t> out(2, T);
  EXPECT_TRUE(frame_decode(h, {0, 0, 2, 1}, out.data(), 2, nullptr));
  EXPECT_EQ(out, (std::vector<uint16_t>{f->Palette()[200], f->Palette()[200]}));
  FrameFile::Close(f);
}

// What another user may put under the name: nothing of it is read.
TEST_F(FrameFileTest, OnlyARegularFileWithinThePictureFileLimitOpens) {
  const std::vector<uint8_t> whole = make_file({{0, 0, 1, {{0x81, 200}}}});
  for (const planted::Planted& p : planted::all()) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(planted::put(p.kind, "planted.frm", BL_PICTURE_FILE_MAX_BYTES + 1,
                             std::string(whole.begin(), whole.end())));
    const int32_t code = bl_try([&] { EXPECT_EQ(FrameFile::Open("planted.frm"), nullptr); });
    EXPECT_EQ(code, BL_E_OPEN);
    bl_try_catch();
  }
}

TEST_F(FrameFileTest, BrokenFilesAreRefused) {
  // Missing and short files raise "Can't open file".
  for (const char* name : {"missing.frm", "short.frm"}) {
    if (std::string(name) == "short.frm") save(name, std::vector<uint8_t>(1000, 0));
    int32_t code = bl_try([&] { EXPECT_EQ(FrameFile::Open(name), nullptr); });
    EXPECT_EQ(code, BL_E_OPEN) << name;
    bl_try_catch();
  }

  std::vector<uint8_t> good = make_file({{0, 0, 4, {{0x84, 1, 2, 3, 4}, {0xC4, 9}}}});
  struct Case {
    const char* what;
    size_t cut;         // bytes kept (0: all)
    size_t poke;        // byte to change (0: none)
    uint8_t value;
    bool frame, decode;
  } cases[] = {
      {"whole", 0, 0, 0, true, true},
      {"row data cut", good.size() - 3, 0, 0, true, false},
      {"header cut", FRAME_FILE_TABLE + 4 + 30, 0, 0, false, false},
      {"row table cut", FRAME_FILE_TABLE + 4 + FRAME_HEADER_SIZE + 2, 0, 0, false, false},
      {"height past the file", 0, FRAME_FILE_TABLE + 4 + 23, 0x40, false, false},
      {"negative width", 0, FRAME_FILE_TABLE + 4 + 19, 0x80, false, false},
      {"row offset past the file", 0, FRAME_FILE_TABLE + 4 + FRAME_HEADER_SIZE + 4, 200, true, false},
      {"literal run past the file", 0, good.size() - 2, 0xBF, true, false},
      {"table points into itself", 0, FRAME_FILE_TABLE + 1, 0, false, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    if (c.poke) bytes[c.poke] = c.value;
    if (c.cut) bytes.resize(c.cut);
    save("case.frm", bytes);
    FrameFile* f = FrameFile::Open("case.frm");
    ASSERT_NE(f, nullptr) << c.what;
    FrameHeader h;
    bool got = FrameFile::GetFrame(f, 0, &h);
    EXPECT_EQ(got, c.frame) << c.what;
    if (got) {
      std::vector<uint16_t> out(8, T);
      EXPECT_EQ(frame_decode(h, {0, 0, 4, 2}, out.data(), 4, nullptr), c.decode) << c.what;
      EXPECT_FALSE(frame_decode(h, {0, 0, 5, 2}, out.data(), 4, nullptr)) << c.what;  // wider than the frame
    }
    FrameFile::Close(f);
  }
}

TEST_F(FrameFileTest, FramesPastThePictureSizeLimitAreRefused) {
  // Each frame claims its size and holds one row of data that every row
  // starts at. Within the limit the frame is handed out; past it GetFrame
  // refuses it with -5 and the limit's text.
  struct Case {
    int32_t w, h;
    bool allowed;
  } cases[] = {
      {16384, 1, true},    {16385, 1, false},    {1, 16384, true},
      {1, 16385, false},   {4096, 16384, true},  {4097, 16384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Frame fr{0, 0, c.w, std::vector<std::vector<uint8_t>>(size_t(c.h))};
    fr.rows[0] = {0x7F};
    save("limit.frm", make_file({fr}));
    FrameFile* f = FrameFile::Open("limit.frm");
    ASSERT_NE(f, nullptr);
    boxes.texts.clear();
    FrameHeader h{};
    EXPECT_EQ(FrameFile::GetFrame(f, 0, &h), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(h.width, c.w);
      EXPECT_EQ(h.height, c.h);
      EXPECT_TRUE(boxes.texts.empty());
    } else {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_NE(boxes.texts[0].find("Data error: " BL_PICTURE_LIMIT_TEXT), std::string::npos);
      EXPECT_EQ(bl_try([&] { FrameFile::GetFrame(f, 0, &h); }), BL_E_DATA);
      bl_try_catch();
    }
    FrameFile::Close(f);
  }
}

// A rectangle far right in its frame, decoded into a buffer at the very
// bottom of the address space: the columns left of the rectangle have no
// address below the buffer, so the decoder must form none.
TEST_F(FrameFileTest, DecodingFormsNoAddressBeforeTheBuffer) {
  void* const want = reinterpret_cast<void*>(uintptr_t(0x10000));
  void* page = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != want) {
    if (page != MAP_FAILED) munmap(page, 4096);
    GTEST_SKIP() << "no page at 0x10000";
  }
  // One row of 40001 pixels: 40000 skipped (314 runs of 127, one of 122),
  // then one literal index.
  std::vector<uint8_t> data(317, 0x7F);
  data[314] = 0x7A;
  data[315] = 0x81;
  data[316] = 9;
  const uint8_t rows[4] = {0, 0, 0, 0};
  std::vector<uint16_t> pal(256);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint16_t(0x100 + i);
  FrameHeader h{};
  h.width = 40001;
  h.height = 1;
  h.palette = pal.data();
  h.rows = rows;
  h.data = data.data();
  h.end = data.data() + data.size();
  auto* out = static_cast<uint16_t*>(page);
  out[0] = out[1] = T;
  EXPECT_TRUE(frame_decode(h, {40000, 0, 1, 1}, out, 1, nullptr));
  EXPECT_EQ(out[0], pal[9]);
  EXPECT_EQ(out[1], T);
  munmap(page, 4096);
}

}  // namespace
