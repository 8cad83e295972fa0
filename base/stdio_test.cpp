/*
 * Tests the stdio wrappers: mode words against their mode texts, and the routing of null, the name
 * values 1 and 2 and the stream bits to stdin, stdout and stderr. It also checks that closing
 * those streams, or a non-positive value, closes nothing, and it runs real files through binary
 * round trips, share modes and append. A ScriptedBoxes object records message boxes, so the test
 * can check that only the failing bl_fopen_or_raise shows one.
 */
#include "base/stdio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/test_boxes.h"

namespace {

TEST(StdioTest, ModeTexts) {
  struct {
    uint32_t mode;
    const char* text;
  } cases[] = {{0, "rt"}, {1, "rt"}, {2, "wt"}, {3, "r+t"}, {5, "rb"}, {6, "wb"}, {7, "r+b"},
               {8, "at"}, {0x0C, "ab"}, {0x0A, "at"}, {0x1A, "a+t"}, {0x11, "r+t"}, {0x16, "w+b"}};
  // Streaming the mode value into the failure message makes a mismatch name its case.
  for (const auto& c : cases) EXPECT_STREQ(bl_fopen_mode(c.mode), c.text) << c.mode;
}

TEST(StdioTest, StandardStreamsAreNeverClosed) {
  EXPECT_EQ(bl_fopen(nullptr, 0), reinterpret_cast<BlStream>(stdin));
  EXPECT_EQ(bl_fopen(reinterpret_cast<const char*>(1), 0), reinterpret_cast<BlStream>(stdout));
  EXPECT_EQ(bl_fopen(reinterpret_cast<const char*>(2), 0), reinterpret_cast<BlStream>(stderr));
  // The mode bits come first, in the order output, input, error.
  EXPECT_EQ(bl_fopen("name", 0x2000 | 0x1000), reinterpret_cast<BlStream>(stdout));
  // The input bit is tested before the error bit, so this pair gives stdin.
  EXPECT_EQ(bl_fopen("name", 0x1000 | 0x4000), reinterpret_cast<BlStream>(stdin));
  EXPECT_EQ(bl_fopen("name", 0x4000), reinterpret_cast<BlStream>(stderr));
  EXPECT_EQ(bl_fclose(reinterpret_cast<BlStream>(stdout)), 0);
  EXPECT_EQ(bl_fclose(reinterpret_cast<BlStream>(stderr)), 0);
  EXPECT_EQ(bl_fclose(reinterpret_cast<BlStream>(stdin)), 0);
  EXPECT_EQ(bl_fclose(-1), 0);
  EXPECT_EQ(bl_fclose(-5), 0);
  EXPECT_EQ(bl_fclose(0), 0);
  EXPECT_NE(std::fputs("", stdout), EOF);  // still open
}

TEST(StdioTest, FilesOpenWithTheirModesAndShareModes) {
  ScriptedBoxes boxes;
  const char* name = "StdioTest_file.bin";
  BlStream w = bl_fopen(name, 6);  // "wb"
  ASSERT_NE(w, BL_NO_STREAM);
  auto* fw = reinterpret_cast<std::FILE*>(w);
  ASSERT_EQ(std::fputs("a\r\nb", fw), 1);
  EXPECT_EQ(bl_fclose(w), 0);

  BlStream r = bl_fopen(name, 5);  // "rb": bytes as they are
  ASSERT_NE(r, BL_NO_STREAM);
  char buf[8] = {};
  // All four bytes come back with "\r\n" unchanged, because mode 5 opens with "rb".
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, reinterpret_cast<std::FILE*>(r)), 4u);
  EXPECT_STREQ(buf, "a\r\nb");
  // A shared reader lets a second reader in; an exclusive opener is refused.
  BlStream r2 = bl_fopen(name, 5);
  EXPECT_NE(r2, BL_NO_STREAM);
  // Refused because r and r2 still hold the file, and an exclusive open denies sharing.
  EXPECT_EQ(bl_fopen(name, 5 | 0x10000), BL_NO_STREAM);
  EXPECT_EQ(bl_fclose(r2), 0);
  EXPECT_EQ(bl_fclose_or_raise(r), 0);

  BlStream x = bl_fopen(name, 5 | 0x10000);
  ASSERT_NE(x, BL_NO_STREAM);
  EXPECT_EQ(bl_fopen(name, 5), BL_NO_STREAM);  // the exclusive opener shares with nobody
  EXPECT_EQ(bl_fclose(x), 0);

  BlStream a = bl_fopen(name, 0x0C);  // "ab"
  ASSERT_NE(a, BL_NO_STREAM);
  std::fputs("+", reinterpret_cast<std::FILE*>(a));
  bl_fclose(a);
  r = bl_fopen(name, 5);
  std::string all(16, '\0');
  all.resize(std::fread(all.data(), 1, all.size(), reinterpret_cast<std::FILE*>(r)));
  // The append stream wrote after the existing four bytes, so there are five.
  EXPECT_EQ(all, "a\r\nb+");
  bl_fclose(r);
  // No open so far has failed, so no box should have been shown.
  EXPECT_TRUE(boxes.shown.empty());

  EXPECT_EQ(bl_fopen_or_raise("StdioTest_missing.bin", 5), BL_NO_STREAM);
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The raised message must contain the name that failed to open.
  EXPECT_NE(boxes.shown[0].text.find("Can't open file 'StdioTest_missing.bin'"), std::string::npos);
}

}  // namespace
