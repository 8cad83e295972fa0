/*
 * Checks path splitting, name lookup, directory prefixing and directory probing against tables of
 * inputs and expected parts, then checks rectangle intersection. Outputs are prefilled with
 * "junk", so each expectation also proves the function wrote or emptied them. The directory test
 * creates a real folder and file in the working directory before probing.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/rect.h"

namespace {

struct SplitCase {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};

TEST(PathTest, SplitTable) {
  const std::vector<SplitCase> cases = {
      {"DATA/bkg.jpg", "DATA/", "bkg", ".jpg"},
      {"plain", "", "plain", ""},
      {"a.b.c", "", "a.b", ".c"},
      {"DATA/..", "DATA/", ".", "."},
      {"./", "./", "", ""},
      {"C:\\games\\lines.exe", "C:\\games\\", "lines", ".exe"},
      {"C:lines", "C:", "lines", ""},
      {"dir.d/file", "dir.d/", "file", ""},
      {"mixed\\dir/name.", "mixed\\dir/", "name", "."},
      {"", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    // The prefilled buffers show that every part is overwritten, including an empty one.
    char dir[MAX_PATH] = "junk", name[MAX_PATH] = "junk", ext[MAX_PATH] = "junk";
    bl_split_path(c.path, dir, name, ext);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    // Outputs may be skipped.
    char only_ext[MAX_PATH] = "junk";
    bl_split_path(c.path, nullptr, nullptr, only_ext);
    EXPECT_STREQ(only_ext, c.ext);
  }
  char name[MAX_PATH] = "junk";
  // A null path still empties the outputs it is given.
  bl_split_path(nullptr, nullptr, name, nullptr);
  EXPECT_STREQ(name, "");
}

TEST(PathTest, LongPathsAreSplitWholeAndCutToTheOutputs) {
  // A path beyond 259 characters keeps its extension; each part is cut to its buffer.
  const std::string dir = std::string(300, 'd') + "/";
  // The directory is 301 characters and the name 280, both beyond MAX_PATH. ".ext" is still found
  // because the split scans the whole string.
  const std::string path = dir + std::string(280, 'n') + ".ext";
  char d[MAX_PATH], n[MAX_PATH], e[MAX_PATH];
  bl_split_path(path.c_str(), d, n, e);
  // Each part is cut to 259 characters, which leaves room for the terminator.
  EXPECT_EQ(std::string(d), dir.substr(0, MAX_PATH - 1));
  EXPECT_EQ(std::string(n), std::string(MAX_PATH - 1, 'n'));
  EXPECT_STREQ(e, ".ext");

  char small_dir[8], small_name[4], small_ext[3];
  // Sizes 8, 4 and 3 keep 7, 3 and 2 characters. "folder/" fits exactly, while the name and
  // extension are cut.
  bl_split_path("folder/filename.jpeg", small_dir, sizeof small_dir, small_name, sizeof small_name, small_ext,
                sizeof small_ext);
  EXPECT_STREQ(small_dir, "folder/");
  EXPECT_STREQ(small_name, "fil");
  EXPECT_STREQ(small_ext, ".j");
  // The name still reads "fil" from the earlier call, which proves nothing was written.
  bl_split_path("x.y", nullptr, 0, small_name, 0, small_ext, 0);  // size 0 writes nothing
  EXPECT_STREQ(small_name, "fil");
}

TEST(PathTest, NamesLastOfAndCopyDir) {
  EXPECT_STREQ(bl_path_name("DATA/pic.bmp"), "pic.bmp");
  EXPECT_STREQ(bl_path_name("C:pic.bmp"), "pic.bmp");
  EXPECT_STREQ(bl_path_name("pic.bmp"), "pic.bmp");
  EXPECT_STREQ(bl_path_name("dir\\"), "");
  EXPECT_EQ(bl_path_name(nullptr), nullptr);

  const char* text = "a/b\\c";
  EXPECT_EQ(bl_find_last_of(text, "\\/:"), text + 3);
  EXPECT_EQ(bl_find_last_of(text, "xyz"), nullptr);
  EXPECT_EQ(bl_find_last_of("", "\\/:"), nullptr);
  EXPECT_EQ(bl_find_last_of(nullptr, "\\/:"), nullptr);

  struct {
    const char* dir;
    const char* out;
  } cases[] = {{"DATA", "DATA\\"}, {"C:", "C:"}, {"DATA/", "DATA/"}, {"", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    char out[MAX_PATH] = "junk";
    EXPECT_EQ(bl_copy_dir(out, c.dir), out);
    EXPECT_STREQ(out, c.out);
  }
  char small[6];
  EXPECT_STREQ(bl_copy_dir(small, sizeof small, "directory"), "dire\\");  // cut, the separator kept
  const std::string long_dir(400, 'x');
  char full[MAX_PATH];
  bl_copy_dir(full, long_dir.c_str());
  // Reserving the backslash leaves 258 of the 400 characters. With the backslash that makes 259,
  // plus the terminator.
  EXPECT_EQ(std::string(full), std::string(MAX_PATH - 2, 'x') + "\\");
}

TEST(PathTest, DirOpenFindsDirectoriesOnly) {
  // A folder left over from an earlier run is accepted.
  ASSERT_EQ(mkdir("PathTest_dir", 0755) == 0 || errno == EEXIST, true);
  // The file makes sure the folder is not empty when it is searched.
  std::FILE* f = std::fopen("PathTest_dir/a.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  BlFindRecord* found = bl_dir_open("PathTest_dir");
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found->search, -1);
  bl_dir_close(found);
  found = bl_dir_open("PathTest_dir\\");  // Windows separators work too
  ASSERT_NE(found, nullptr);
  bl_dir_close(found);
  EXPECT_EQ(bl_dir_open("PathTest_missing"), nullptr);
  bl_dir_close(nullptr);
  // A directory name longer than MAX_PATH is refused cleanly, not overflowed.
  EXPECT_EQ(bl_dir_open(std::string(600, 'q').c_str()), nullptr);
}

TEST(RectTest, IntersectTable) {
  struct Case {
    // Rectangles are x, y, w, h. A result of 1 means a non-empty overlap written to out, and 0
    // covers both touching and empty rectangles.
    BlRect a, b;
    int32_t result;
    BlRect out;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, 1, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 0, {}},   // touching
      {{0, 0, 10, 10}, {0, 10, 5, 5}, 0, {}},
      {{2, 3, 4, 5}, {0, 0, 100, 100}, 1, {2, 3, 4, 5}},
      {{-5, -5, 10, 10}, {0, 0, 3, 3}, 1, {0, 0, 3, 3}},
      {{0, 0, 0, 10}, {0, 0, 10, 10}, 0, {}},
      // Ends beyond the i32 range do not wrap.
      {{INT32_MAX - 1, 0, 100, 1}, {0, 0, INT32_MAX, 1}, 1, {INT32_MAX - 1, 0, 1, 1}},
      {{INT32_MAX - 5, 0, 100, 1}, {INT32_MAX - 3, 0, 100, 1}, 1, {INT32_MAX - 3, 0, 98, 1}},
      {{INT32_MIN, 0, INT32_MAX, 1}, {-1, 0, 10, 1}, 0, {}},  // ends at -1: touching
  };
  for (const Case& c : cases) {
    // Prefilled with -1, so a passing case proves every field was written.
    BlRect out{-1, -1, -1, -1};
    EXPECT_EQ(bl_rect_intersect(&out, &c.a, &c.b), c.result);
    if (c.result) {
      EXPECT_EQ(out.x, c.out.x);
      EXPECT_EQ(out.y, c.out.y);
      EXPECT_EQ(out.w, c.out.w);
      EXPECT_EQ(out.h, c.out.h);
    }
  }
  BlRect r{0, 0, 10, 10};
  const BlRect clip{2, 2, 4, 4};
  // The output may alias an input.
  EXPECT_EQ(bl_rect_intersect(&r, &r, &clip), 1);  // in place
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.w, 4);
}

}  // namespace
