#include "platform/files/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

std::string here() { return std::filesystem::current_path().string(); }

// A fresh folder for one test, made in the current folder and held; its
// names are reached as At(name).
struct Fresh {
  std::string path;
  plat::HeldFolder folder;
  Fresh() {
    char name[] = "held_XXXXXX";
    if (::mkdtemp(name)) path = here() + "/" + name;
    folder.hold(path);
  }
  std::string At(const std::string& name) const { return path + "/" + name; }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HeldFolder, HoldsTheFolderItsPathNamedWhateverThePathNamesLater) {
  const Fresh fresh;
  ASSERT_TRUE(fresh.folder.held());
  const std::string sub = fresh.At("sub"), away = fresh.At("away");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  std::ofstream(fresh.At("file")) << "x";
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold(sub + "/"));
  EXPECT_EQ(folder.path(), sub + "/");
  ASSERT_EQ(::rename(sub.c_str(), away.c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  plat::NewFile made = plat::make_numbered_file(folder, [](uint32_t) { return "made"; }, 1, 1);
  ASSERT_TRUE(made.is_open());
  EXPECT_TRUE(std::filesystem::exists(away + "/made"));
  EXPECT_FALSE(std::filesystem::exists(sub + "/made"));

  // Moved, the hold goes with it; a hold that fails holds nothing.
  plat::HeldFolder moved = std::move(folder);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(folder.held());
  EXPECT_FALSE(moved.hold(fresh.At("file")));
  EXPECT_EQ(moved.error(), ENOTDIR);
  EXPECT_FALSE(moved.held());
  EXPECT_FALSE(moved.hold(fresh.At("none")));
  EXPECT_EQ(moved.error(), ENOENT);
  EXPECT_FALSE(moved.hold(""));

  const struct {
    std::string path, shown;
  } cases[] = {{".", "./"},
               {"./", "./"},
               {"/", "/"},
               {away + "\\", away + "/"},
               {fresh.path + "/./away/../sub", fresh.path + "/./away/../sub/"},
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
  const Fresh fresh;
  const plat::HeldFolder& folder = fresh.folder;
  ASSERT_TRUE(folder.held());
  std::ofstream(fresh.At("mine")) << "mine";
  std::ofstream(fresh.At("twice")) << "twice";
  ASSERT_EQ(::link(fresh.At("twice").c_str(), fresh.At("twice.2").c_str()), 0);
  ASSERT_EQ(::symlink("mine", fresh.At("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(fresh.At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(fresh.At("folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    int error;
  } refused[] = {{"link", EACCES}, {"twice", EACCES}, {"fifo", EACCES}, {"folder", EACCES},
                 {"none", ENOENT}, {"a/b", EINVAL},   {"..", EINVAL}};
  for (const auto& r : refused) {
    errno = 0;
    EXPECT_EQ(plat::open_own_file_unfollowed(folder, r.name, O_WRONLY | O_TRUNC), -1) << r.name;
    EXPECT_EQ(errno, r.error) << r.name;
  }
  EXPECT_EQ(slurp(fresh.At("mine")), "mine");
  EXPECT_EQ(slurp(fresh.At("twice")), "twice");
  const int fd = plat::open_own_file_unfollowed(folder, "mine", O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(slurp(fresh.At("mine")), "new");
}

// The first free name is made; the player's own files are passed or taken,
// anything else counts toward the bound.
TEST(HeldFolder, ANumberedFileTakesTheFirstFreeName) {
  const Fresh fresh;
  const plat::HeldFolder& folder = fresh.folder;
  ASSERT_TRUE(folder.held());
  const auto name_of = [](uint32_t n) { return "f_" + std::to_string(n); };
  std::ofstream(fresh.At("f_0")) << "own";
  ASSERT_EQ(::symlink("f_0", fresh.At("f_1").c_str()), 0);
  ASSERT_EQ(::mkfifo(fresh.At("f_2").c_str(), 0600), 0);

  plat::NewFile bounded = plat::make_numbered_file(folder, name_of, 10, 2);
  EXPECT_FALSE(bounded.is_open());
  EXPECT_EQ(bounded.error(), EEXIST);
  EXPECT_EQ(bounded.name(), "f_2");
  EXPECT_EQ(bounded.others(), 2u);

  plat::NewFile all_taken = plat::make_numbered_file(folder, name_of, 3, 10);
  EXPECT_FALSE(all_taken.is_open());
  EXPECT_EQ(all_taken.error(), EEXIST);

  std::string offered;
  plat::NewFile taken = plat::make_numbered_file(folder, name_of, 10, 10, [&](const std::string& name) {
    offered += name;
    return true;
  });
  EXPECT_FALSE(taken.is_open());
  EXPECT_EQ(taken.error(), 0);
  EXPECT_EQ(taken.name(), "f_0");
  EXPECT_EQ(offered, "f_0");

  plat::NewFile made = plat::make_numbered_file(folder, name_of, 10, 10, [](const std::string&) { return false; });
  ASSERT_TRUE(made.is_open());
  EXPECT_EQ(made.name(), "f_3");
  EXPECT_EQ(::write(made.fd(), "shot", 4), 4);
  EXPECT_TRUE(made.close());
  EXPECT_EQ(slurp(fresh.At("f_0")), "own");
  EXPECT_EQ(slurp(fresh.At("f_3")), "shot");

  plat::NewFile too_long = plat::make_numbered_file(folder, [](uint32_t) { return std::string(300, 'n'); }, 10, 10);
  EXPECT_EQ(too_long.error(), ENAMETOOLONG);
  EXPECT_EQ(plat::make_numbered_file(plat::HeldFolder(), name_of, 10, 10).error(), EBADF);
}

// A file of the player's with a second name (a backup made with hard
// links) is the player's: passed without counting toward the bound, and
// never offered to be taken, since through the other name someone else may
// write it.
TEST(HeldFolder, APlayersFileWithSecondNamesIsPassedAndNeverCounted) {
  const Fresh fresh;
  const plat::HeldFolder& folder = fresh.folder;
  ASSERT_TRUE(folder.held());
  const auto name_of = [](uint32_t n) { return "f_" + std::to_string(n); };
  for (const char* name : {"f_0", "f_1", "f_2"}) {
    std::ofstream(fresh.At(name)) << "own";
    ASSERT_EQ(::link(fresh.At(name).c_str(), fresh.At(std::string("backup_") + name).c_str()), 0);
  }
  ASSERT_EQ(::symlink("f_0", fresh.At("f_3").c_str()), 0);
  std::string offered;
  plat::NewFile made = plat::make_numbered_file(folder, name_of, 10, 2, [&](const std::string& name) {
    offered += name;
    return true;
  });
  ASSERT_TRUE(made.is_open()) << "error " << made.error() << " at " << made.name();
  EXPECT_EQ(made.name(), "f_4");
  EXPECT_EQ(made.others(), 1u) << "only the link is another's";
  EXPECT_EQ(offered, "");
  EXPECT_TRUE(made.close());
  for (const char* name : {"f_0", "f_1", "f_2"}) EXPECT_EQ(slurp(fresh.At(name)), "own") << name;
}

// The player's own files are passed without bound, so the tries stop at a
// time: a search that starts past it makes no file, however many of the
// player's files stand before the first free name, while one without a
// time goes on to that name.
TEST(HeldFolder, NoNameIsTriedPastTheTimeGiven) {
  const Fresh fresh;
  ASSERT_TRUE(fresh.folder.held());
  const auto name_of = [](uint32_t n) { return "f_" + std::to_string(n); };
  const auto entries = [&fresh] {
    using std::filesystem::directory_iterator;
    return static_cast<uint32_t>(std::distance(directory_iterator(fresh.path), directory_iterator()));
  };
  // Many more of the player's files than a search passes between two looks
  // at the clock.
  constexpr uint32_t kOwn = 4000;
  constexpr uint32_t kCount = 10000;
  for (uint32_t n = 0; n < kOwn; ++n) std::ofstream(fresh.At(name_of(n))) << "own";
  ASSERT_EQ(entries(), kOwn);

  const plat::NewFile late =
      plat::make_numbered_file(fresh.folder, name_of, kCount, 1, {}, std::chrono::steady_clock::now());
  EXPECT_FALSE(late.is_open());
  EXPECT_EQ(late.error(), EEXIST);
  EXPECT_LT(late.tried(), kOwn) << "the search went on past the time to the first free name";
  EXPECT_EQ(late.name(), late.tried() == 0 ? std::string() : name_of(late.tried() - 1));
  EXPECT_EQ(late.others(), 0u);
  EXPECT_EQ(entries(), kOwn) << "a file was made past the time";

  plat::NewFile in_time = plat::make_numbered_file(fresh.folder, name_of, kCount, 1);
  ASSERT_TRUE(in_time.is_open()) << "error " << in_time.error() << " at " << in_time.name();
  EXPECT_EQ(in_time.name(), name_of(kOwn));
  EXPECT_EQ(in_time.tried(), kOwn + 1);
  EXPECT_TRUE(in_time.close());
  EXPECT_EQ(entries(), kOwn + 1);
  EXPECT_TRUE(std::filesystem::exists(fresh.At(name_of(kOwn))));
}

// A file made and given up goes, unless its name stands for another file
// by now.
TEST(HeldFolder, ANewFileRemovedLeavesAnotherFileUnderItsName) {
  const Fresh fresh;
  const plat::HeldFolder& folder = fresh.folder;
  ASSERT_TRUE(folder.held());
  const auto name_of = [](uint32_t) { return std::string("shot"); };
  plat::NewFile gone = plat::make_numbered_file(folder, name_of, 1, 1);
  ASSERT_TRUE(gone.is_open());
  gone.remove(folder);
  EXPECT_FALSE(gone.is_open());
  EXPECT_FALSE(std::filesystem::exists(fresh.At("shot")));

  plat::NewFile replaced = plat::make_numbered_file(folder, name_of, 1, 1);
  ASSERT_TRUE(replaced.is_open());
  ASSERT_EQ(::rename(fresh.At("shot").c_str(), fresh.At("moved").c_str()), 0);
  std::ofstream(fresh.At("shot")) << "another";
  replaced.remove(folder);
  EXPECT_EQ(slurp(fresh.At("shot")), "another");
  EXPECT_TRUE(std::filesystem::exists(fresh.At("moved")));
}

}  // namespace
