#include "vorel/log_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel_path.h"
#include "platform/test/test_other_user.h"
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

// Another user who shares a folder with the player (a numeric uid with no
// account behind it).
constexpr uid_t kOther = 4243;

std::string here() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// A folder of the test's, held as the only place a log may go.
struct OnePlace {
  explicit OnePlace(const std::string& name, mode_t mode = 0755) : dir(here() + "/" + test::scratch(name)) {
    ok = ::mkdir(dir.c_str(), 0700) == 0 && ::chmod(dir.c_str(), mode) == 0 && places.temp.hold(dir);
  }
  bool ok = false;
  std::string dir;
  LogPlaces places;
};

// The log "x.log" opened in `place`, where what stands under that name
// is not written: the next name is taken and written, and `victim`, the
// file what stands there might lead to, keeps its text "private".
void writes_the_next_name(const OnePlace& place, const std::string& victim) {
  File f;
  std::string opened;
  ASSERT_TRUE(open_log_file(place.places, f, "x.log", om_out | om_trunc, &opened));
  EXPECT_EQ(opened, place.dir + "/x_1.log");
  EXPECT_EQ(f.write_text("mine", 4), 4u);
  f.close();
  EXPECT_EQ(test::read_file(place.dir + "/x_1.log"), "mine");
  EXPECT_EQ(test::read_file(victim), "private");
}

TEST(LogPlace, TheHeldFolderIsUsedWhateverItsPathNamesByNow) {
  OnePlace place("lp_held");
  ASSERT_TRUE(place.ok);
  EXPECT_EQ(place.places.temp.path(), place.dir + "/");
  // The folder is moved away, and one that holds a link to a file of the
  // player's is put under its path.
  const std::string victim = here() + "/" + test::scratch("lp_victim");
  test::write_file(victim, "private");
  ASSERT_EQ(::rename(place.dir.c_str(), (place.dir + ".away").c_str()), 0);
  ASSERT_EQ(::mkdir(place.dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (place.dir + "/x.log").c_str()), 0);

  File f;
  std::string opened;
  ASSERT_TRUE(open_log_file(place.places, f, "x.log", om_out | om_trunc, &opened));
  EXPECT_EQ(opened, place.dir + "/x.log") << "named by the path it had when it was settled";
  EXPECT_EQ(f.write_text("line\n", 5), 5u);
  f.close();
  EXPECT_EQ(test::read_file(victim), "private");
  EXPECT_EQ(test::read_file(place.dir + ".away/x.log"), "line\r\n");
}

// What stands under the log's name before the game starts, and whether
// making it needs another user.
struct Planted {
  const char* what;
  bool other_user;
  std::function<int(const std::string& at, const std::string& victim)> make;
};

// `make` run as the other user: 0 when it went, as the makers say.
int as_other(const std::function<int()>& make) {
  return plat::testing::as({kOther, kOther}, [&] { return make() == 0; }) ? 0 : 1;
}

const Planted kPlanted[] = {
    {"another user's file, open to all", true,
     [](const std::string& at, const std::string&) {
       return as_other([&] {
         const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 ? 0 : 1;
       });
     }},
    {"another user's link to the player's file", true,
     [](const std::string& at, const std::string& victim) {
       return as_other([&] { return ::symlink(victim.c_str(), at.c_str()); });
     }},
    {"another user's dangling link", true,
     [](const std::string& at, const std::string& victim) {
       return as_other([&] { return ::symlink((victim + ".none").c_str(), at.c_str()); });
     }},
    {"another user's FIFO", true,
     [](const std::string& at, const std::string&) { return as_other([&] { return ::mkfifo(at.c_str(), 0666); }); }},
    {"the player's own FIFO", false, [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0600); }},
    {"a link to a device", false,
     [](const std::string& at, const std::string&) { return ::symlink("/dev/full", at.c_str()); }},
    {"the player's own link to the player's file", false,
     [](const std::string& at, const std::string& victim) { return ::symlink(victim.c_str(), at.c_str()); }},
    {"a second name of the player's file", false,
     [](const std::string& at, const std::string& victim) { return ::link(victim.c_str(), at.c_str()); }},
    {"a folder", false, [](const std::string& at, const std::string&) { return ::mkdir(at.c_str(), 0700); }},
};

TEST(LogPlace, WhatStandsUnderTheNameIsNeverWrittenTheNextNumberIsTaken) {
  // Only root can play another user, and only where that user can reach
  // the test's folder.
  OnePlace probe("lp_probe", 01777);
  ASSERT_TRUE(probe.ok);
  const std::string unreachable = plat::testing::unreachable_by(kOther, kOther, probe.dir);
  const bool other = unreachable.empty();
  int n = 0;
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.what);
    if (p.other_user && !other) continue;
    // A temporary folder that anyone may write, as /tmp.
    OnePlace place("lp_plant" + std::to_string(++n), 01777);
    ASSERT_TRUE(place.ok);
    const std::string victim = here() + "/" + test::scratch("lp_victim" + std::to_string(n));
    test::write_file(victim, "private");
    ASSERT_EQ(p.make(place.dir + "/x.log", victim), 0);
    struct stat before {};
    ASSERT_EQ(::lstat((place.dir + "/x.log").c_str(), &before), 0);

    writes_the_next_name(place, victim);
    struct stat after {};
    ASSERT_EQ(::lstat((place.dir + "/x.log").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  if (!other) GTEST_SKIP() << "the rows of another user's files did not run: " << unreachable;
}

// The start folder and TMPDIR may belong to anyone: a link their owner put
// under the log's name is not followed either, though the link rule for
// reading trusts a folder's owner.
TEST(LogPlace, NoLinkIsFollowedInAnotherUsersFolder) {
  OnePlace place("lp_theirs", 0755);
  ASSERT_TRUE(place.ok);
  if (const std::string why = plat::testing::unreachable_by(kOther, kOther, place.dir); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(::chown(place.dir.c_str(), kOther, kOther), 0);
  const std::string victim = here() + "/" + test::scratch("lp_their_victim");
  test::write_file(victim, "private");
  ASSERT_EQ(as_other([&] { return ::symlink(victim.c_str(), (place.dir + "/x.log").c_str()); }), 0);
  writes_the_next_name(place, victim);
}

TEST(LogPlace, ThePlayersOwnLogIsWrittenAgainAndASecondCopyTakesTheNextNumber) {
  OnePlace place("lp_own", 01777);
  ASSERT_TRUE(place.ok);
  test::write_file(place.dir + "/x.log", "last run's log");
  File first;
  std::string opened;
  ASSERT_TRUE(open_log_file(place.places, first, "x.log", om_out | om_trunc, &opened));
  EXPECT_EQ(opened, place.dir + "/x.log");
  EXPECT_EQ(test::read_file(place.dir + "/x.log"), "") << "emptied";
  // A second running copy: the first holds its log, so it is not emptied.
  EXPECT_EQ(first.write_text("first", 5), 5u);
  File second;
  ASSERT_TRUE(open_log_file(place.places, second, "x.log", om_out | om_trunc, &opened));
  EXPECT_EQ(opened, place.dir + "/x_1.log");
  EXPECT_EQ(test::read_file(place.dir + "/x.log"), "first");
}

TEST(LogPlace, TheSettingsAreReadFromARegularFileInTheProgramsPlaceOnly) {
  OnePlace place("lp_ini");
  ASSERT_TRUE(place.ok);
  LogPlaces only_program;
  ASSERT_TRUE(only_program.program.hold(place.dir));
  test::write_file(place.dir + "/x.ini", "[x]");
  File f;
  std::string opened;
  ASSERT_TRUE(open_log_file(only_program, f, "x.ini", om_in, &opened));
  EXPECT_EQ(opened, place.dir + "/x.ini");
  f.close();
  // The temporary folder is never read.
  EXPECT_FALSE(open_log_file(place.places, f, "x.ini", om_in));
  // A FIFO or a device under the name is not read, and nothing waits.
  ASSERT_EQ(::mkfifo((place.dir + "/y.ini").c_str(), 0600), 0);
  EXPECT_FALSE(open_log_file(only_program, f, "y.ini", om_in));
  ASSERT_EQ(::symlink("/dev/zero", (place.dir + "/z.ini").c_str()), 0);
  EXPECT_FALSE(open_log_file(only_program, f, "z.ini", om_in));
  EXPECT_FALSE(f.is_open());
}

TEST(LogPlace, ThePlacesAreTheProgramsTheTemporaryAndTheCurrentFolder) {
  const LogPlaces& places = log_places();
  EXPECT_EQ(places.program.path(), program_directory());
  EXPECT_TRUE(places.program.held());
  EXPECT_TRUE(places.temp.held());
  EXPECT_TRUE(places.current.held());
  EXPECT_EQ(&places, &log_places()) << "settled once";
  LogPlaces none;
  EXPECT_FALSE(none.temp.hold(here() + "/no such folder"));
  EXPECT_FALSE(none.temp.hold(""));
  EXPECT_FALSE(none.temp.held());
}

// Descriptors this process has open.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(LogPlace, HoldingThePlacesAgainLetsTheOldOnesGo) {
  LogPlaces places;
  places.hold_usual();
  const size_t held = open_descriptors();
  places.hold_usual();
  places.hold_usual();
  EXPECT_EQ(open_descriptors(), held);
  EXPECT_TRUE(places.current.held());
  EXPECT_EQ(places.log_name, "vorel_tests.log");
}

}  // namespace
}  // namespace vorel
