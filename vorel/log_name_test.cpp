#include "vorel/log_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel_path.h"
#include "vorel/log.h"
#include "vorel/test_log.h"

namespace vorel {
namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string program_directory() {
  PathBuffer path;
  path.assign_module_path();
  const size_t sep = path.find_last_of("\\/");
  return std::string(path.view().substr(0, sep + 1));
}

TEST(LogName, NamesComeFromTheProgramFile) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"C:\\Apps\\game.exe", "game"}, {"game.exe", "game"},         {"game", "game"},
      {"/a/b.c/game", "game"},        {"dir/game.tar.gz", "game.tar"}, {"C:\\Apps/x.y\\run.exe", "run"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_base_name(c.path), c.base) << c.path;
  EXPECT_STREQ(log_file_name(), "vorel_tests.log");
  EXPECT_STREQ(log_settings_name(), "vorel_tests.log.ini");
}

TEST(LogName, NumbersInBase36) {
  const std::pair<uint32_t, const char*> cases[] = {{1, "1"}, {9, "9"}, {10, "a"}, {35, "z"}, {36, "10"}, {101, "2t"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(base36(n), text);
}

TEST(LogName, PathBuffer) {
  PathBuffer p;
  EXPECT_TRUE(p.empty());
  ASSERT_TRUE(p.assign("C:\\Apps\\game.exe"));
  PathBuffer::Parts parts = p.split();
  EXPECT_EQ(parts.directory, "C:\\Apps");
  EXPECT_EQ(parts.base, "game");
  EXPECT_EQ(parts.extension, ".exe");
  EXPECT_EQ(p.find_last_of("\\/"), 7u);
  EXPECT_EQ(p.find_last_of("#"), PathBuffer::npos);

  p.erase(0, 3);
  EXPECT_EQ(p.view(), "Apps\\game.exe");
  p.erase(4, 100);  // the count is cut at the end
  EXPECT_STREQ(p.c_str(), "Apps");
  ASSERT_TRUE(p.resize(6, '_'));
  EXPECT_EQ(p.view(), "Apps__");
  ASSERT_TRUE(p.append(2, '.'));
  EXPECT_EQ(p.view(), "Apps__..");

  // Names without a directory or extension, a trailing separator, a dot in a directory.
  ASSERT_TRUE(p.assign("dir.d/name"));
  EXPECT_EQ(p.split().directory, "dir.d");
  EXPECT_EQ(p.split().base, "name");
  EXPECT_EQ(p.split().extension, "");
  ASSERT_TRUE(p.assign("a/"));
  EXPECT_EQ(p.split().directory, "a");
  EXPECT_EQ(p.split().base, "");

  // Any path the system names fits, one character more does not; the
  // buffer keeps what it had.
  ASSERT_EQ(PathBuffer::capacity, size_t(PATH_MAX - 1));
  ASSERT_TRUE(p.assign(std::string(PathBuffer::capacity, 'x')));
  EXPECT_FALSE(p.append(1, 'y'));
  EXPECT_TRUE(p.too_long());
  EXPECT_EQ(p.size(), PathBuffer::capacity);
  EXPECT_FALSE(p.assign(std::string(PathBuffer::capacity + 1, 'x')));

  PathBuffer copy = p;
  EXPECT_EQ(copy.view(), p.view());
  EXPECT_GT(p.assign_module_path(), 0u);
  EXPECT_GT(p.assign_temp_path(), 0u);
}

TEST(LogName, WritingGoesToTheGivenDirectoryThenToTheProgramsDirectory) {
  const std::string dir = test::scratch("ln_dir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  File f;
  std::string opened;
  ASSERT_TRUE(open_log_file(f, (dir + "/x.log").c_str(), om_out | om_trunc, &opened));
  EXPECT_EQ(opened, dir + "\\x.log");
  EXPECT_FALSE(open_log_file(f, (dir + "/x.log").c_str(), om_out | om_trunc)) << "already open";
  f.close();

  // Without a directory: the program's own, whose path already ends with a separator.
  const std::string name = test::scratch("ln_prog") + ".log";
  ASSERT_TRUE(open_log_file(f, name.c_str(), om_out | om_trunc, &opened));
  EXPECT_EQ(opened, program_directory() + name);
  f.close();
  ::unlink(opened.c_str());
}

TEST(LogName, TakenNamesGetNumbers) {
  const std::string dir = test::scratch("ln_num");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string name = dir + "/game.log";
  // Ten running copies hold game.log and game_1.log to game_9.log.
  std::vector<std::unique_ptr<File>> held;
  std::string opened;
  for (const char* expect : {"game.log", "game_1.log", "game_2.log"}) {
    held.push_back(std::make_unique<File>());
    ASSERT_TRUE(open_log_file(*held.back(), name.c_str(), om_out | om_trunc, &opened));
    EXPECT_EQ(opened, dir + "\\" + expect);
  }
  for (int i = 3; i <= 9; ++i) {
    held.push_back(std::make_unique<File>());
    ASSERT_TRUE(open_log_file(*held.back(), name.c_str(), om_out | om_trunc, &opened));
  }
  EXPECT_EQ(opened, dir + "\\game_9.log");

  const std::string before = test::global_log_text();
  File eleventh;
  ASSERT_TRUE(open_log_file(eleventh, name.c_str(), om_out | om_trunc, &opened));
  EXPECT_EQ(opened, dir + "\\game_a.log");
  // One retry entry before every numbered name after the first.
  EXPECT_EQ(count_of(test::global_log_text(), "[] can't create unique file, trying again") -
                count_of(before, "[] can't create unique file, trying again"),
            9u);
}

TEST(LogName, ReadingLooksInOnePlaceOnly) {
  // A settings file in the current directory is not the program's.
  const std::string name = test::scratch("ln_read") + ".ini";
  test::write_file(name, "[x]");
  File f;
  EXPECT_FALSE(open_log_file(f, name.c_str(), om_in));

  // A given directory is final when reading: no numbered names, no other place.
  const std::string dir = test::scratch("ln_rdir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  test::write_file(dir + "/x_1.ini", "");
  EXPECT_FALSE(open_log_file(f, (dir + "/x.ini").c_str(), om_in));
  EXPECT_FALSE(open_log_file(f, (dir + "/" + name).c_str(), om_in));
  std::string opened;
  EXPECT_TRUE(open_log_file(f, ("./" + name).c_str(), om_in, &opened));
  EXPECT_EQ(opened, ".\\" + name);
}

TEST(LogName, NamesTooLongForAPathAreRefused) {
  File f;
  EXPECT_FALSE(open_log_file(f, std::string(300, 'n').c_str(), om_out | om_trunc));
  EXPECT_FALSE(f.is_open());
}

}  // namespace
}  // namespace vorel
