/*
 * Tests plat::HeldFolder, which keeps hold of the folder it opened rather than of its name,
 * together with the helpers that work inside a held folder: open_own_file_unfollowed,
 * make_numbered_file and the NewFile it returns. Each test makes plain files, links, fifos and
 * folders in the current folder and then checks the results by name with std::filesystem and
 * slurp. The first test asserts that mkdir of "sub" succeeds, so the names the tests use must be
 * free in the current folder when they run.
 */
#include "platform/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

// The expected shown path of a hold on the current folder is this plus a trailing "/".
std::string here() { return std::filesystem::current_path().string(); }

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HeldFolder, HoldsTheFolderItsPathNamedWhateverThePathNamesLater) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  std::ofstream("file") << "x";
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold("sub/"));
  EXPECT_EQ(folder.path(), "sub/");
  // The name "sub" now stands for a new folder, but the hold is on the folder that was opened, so
  // the made file must land in away/made.
  ASSERT_EQ(::rename("sub", "away"), 0);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  plat::NewFile made = plat::make_numbered_file(folder, [](uint32_t) { return "made"; }, 1, 1);
  ASSERT_TRUE(made.is_open());
  EXPECT_TRUE(std::filesystem::exists("away/made"));
  EXPECT_FALSE(std::filesystem::exists("sub/made"));

  // Moved, the hold goes with it; a hold that fails holds nothing.
  plat::HeldFolder moved = std::move(folder);
  EXPECT_TRUE(moved.held());
  // The moved-from folder holds nothing, yet it can hold again, as the cases loop below does with
  // it.
  EXPECT_FALSE(folder.held());
  // A failed hold also drops the hold that was there before, so held() turns false.
  EXPECT_FALSE(moved.hold("file"));
  EXPECT_EQ(moved.error(), ENOTDIR);
  EXPECT_FALSE(moved.held());
  EXPECT_FALSE(moved.hold("none"));
  EXPECT_EQ(moved.error(), ENOENT);
  EXPECT_FALSE(moved.hold(""));

  // The shown path keeps the text as given, with a backslash turned into "/" and a trailing "/"
  // added: "./away/../sub" is not collapsed.
  const struct {
    std::string path, shown;
  } cases[] = {{".", "./"}, {"./", "./"}, {"/", "/"}, {"away\\", "away/"}, {"./away/../sub", "./away/../sub/"},
               {here(), here() + "/"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(folder.hold(c.path)) << c.path;
    EXPECT_EQ(folder.path(), c.shown);
  }
  ASSERT_TRUE(folder.hold_current());
  EXPECT_EQ(folder.path(), here() + "/");
}

// Only a regular file of the player's own with one name is opened, and
// never through a link, not even the player's own.
TEST(HeldFolder, AnOwnFileIsOpenedUnderItsNameAndNothingElse) {
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold_current());
  std::ofstream("mine") << "mine";
  std::ofstream("twice") << "twice";
  ASSERT_EQ(::link("twice", "twice.2"), 0);
  ASSERT_EQ(::symlink("mine", "link"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  const struct {
    const char* name;
    int error;
  } refused[] = {{"link", EACCES}, {"twice", EACCES}, {"fifo", EACCES}, {"folder", EACCES},
                 {"none", ENOENT}, {"a/b", EINVAL},   {"..", EINVAL}};
  for (const auto& r : refused) {
    // Reset so that a stale errno cannot make the check pass.
    errno = 0;
    EXPECT_EQ(plat::open_own_file_unfollowed(folder, r.name, O_WRONLY | O_TRUNC), -1) << r.name;
    EXPECT_EQ(errno, r.error) << r.name;
  }
  // The refused opens asked for O_TRUNC, so unchanged contents show that nothing was opened.
  EXPECT_EQ(slurp("mine"), "mine");
  EXPECT_EQ(slurp("twice"), "twice");
  const int fd = plat::open_own_file_unfollowed(folder, "mine", O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(slurp("mine"), "new");
}

// The first free name is made; the player's own files are passed or taken,
// anything else counts toward the bound.
TEST(HeldFolder, ANumberedFileTakesTheFirstFreeName) {
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold_current());
  const auto name_of = [](uint32_t n) { return "f_" + std::to_string(n); };
  std::ofstream("f_0") << "own";
  ASSERT_EQ(::symlink("f_0", "f_1"), 0);
  ASSERT_EQ(::mkfifo("f_2", 0600), 0);

  // Ten names may be tried, but only two others are allowed: f_0 is the player's own and is
  // passed, the link f_1 counts 1 and the fifo f_2 counts 2, so the search stops at f_2 with
  // EEXIST.
  plat::NewFile bounded = plat::make_numbered_file(folder, name_of, 10, 2);
  EXPECT_FALSE(bounded.is_open());
  EXPECT_EQ(bounded.error(), EEXIST);
  EXPECT_EQ(bounded.name(), "f_2");
  EXPECT_EQ(bounded.others(), 2u);

  // Only f_0 to f_2 are tried, and every one is taken.
  plat::NewFile all_taken = plat::make_numbered_file(folder, name_of, 3, 10);
  EXPECT_FALSE(all_taken.is_open());
  EXPECT_EQ(all_taken.error(), EEXIST);

  std::string offered;
  // A callback that returns true takes the player's own f_0: no file is opened and the error is 0.
  plat::NewFile taken = plat::make_numbered_file(folder, name_of, 10, 10, [&](const std::string& name) {
    offered += name;
    return true;
  });
  EXPECT_FALSE(taken.is_open());
  EXPECT_EQ(taken.error(), 0);
  EXPECT_EQ(taken.name(), "f_0");
  EXPECT_EQ(offered, "f_0");

  // With f_0 declined, f_1 and f_2 count toward the bound and f_3 is the first free name.
  plat::NewFile made = plat::make_numbered_file(folder, name_of, 10, 10, [](const std::string&) { return false; });
  ASSERT_TRUE(made.is_open());
  EXPECT_EQ(made.name(), "f_3");
  EXPECT_EQ(::write(made.fd(), "shot", 4), 4);
  EXPECT_TRUE(made.close());
  EXPECT_EQ(slurp("f_0"), "own");
  EXPECT_EQ(slurp("f_3"), "shot");

  plat::NewFile too_long = plat::make_numbered_file(folder, [](uint32_t) { return std::string(300, 'n'); }, 10, 10);
  EXPECT_EQ(too_long.error(), ENAMETOOLONG);
  // A folder that holds nothing gives EBADF.
  EXPECT_EQ(plat::make_numbered_file(plat::HeldFolder(), name_of, 10, 10).error(), EBADF);
}

// A file made and given up goes, unless its name stands for another file
// by now.
TEST(HeldFolder, ANewFileRemovedLeavesAnotherFileUnderItsName) {
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold_current());
  const auto name_of = [](uint32_t) { return std::string("shot"); };
  plat::NewFile gone = plat::make_numbered_file(folder, name_of, 1, 1);
  ASSERT_TRUE(gone.is_open());
  gone.remove(folder);
  EXPECT_FALSE(gone.is_open());
  EXPECT_FALSE(std::filesystem::exists("shot"));

  plat::NewFile replaced = plat::make_numbered_file(folder, name_of, 1, 1);
  ASSERT_TRUE(replaced.is_open());
  // After the rename, "shot" names another file; remove must leave that file, and the moved one
  // stays.
  ASSERT_EQ(::rename("shot", "moved"), 0);
  std::ofstream("shot") << "another";
  replaced.remove(folder);
  EXPECT_EQ(slurp("shot"), "another");
  EXPECT_TRUE(std::filesystem::exists("moved"));
}

}  // namespace
