// The program itself, headless, installed where its paths are long: folders
// of about 300 and 4000 characters (the system names up to 4095), a folder
// deeper than the system can name, and a program file whose name is longer
// than the configuration's name may be. Where it can run, it reaches its
// board, reads its pictures (one of them from DATA.zip), writes its log and
// its configuration beside itself; where it cannot, it says that the path is
// too long, naming it, and never that its data is missing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/test_program.h"
#include "game/test_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

void spill(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Moves the named picture of DATA into DATA.zip beside it.
void zip_away(const fs::path& home, const std::string& name) {
  test_zip::zip_files((home / "DATA.zip").string(), (home / "DATA").string(), {name});
  fs::remove(home / "DATA" / name);
}

// Folder names of 200 characters (a component may have 255) below `top`,
// enough of them that `top`/names.../`leaf` is at least `length` long.
std::vector<std::string> deep_names(const fs::path& top, size_t length, size_t leaf) {
  std::vector<std::string> names;
  size_t total = top.string().size() + 1 + leaf;
  for (int i = 0; total < length; ++i) {
    const size_t want = std::min<size_t>(200, std::max<size_t>(1, length - total));
    std::string name = "d" + std::to_string(i) + "_";
    name.resize(std::max(name.size(), want), 'x');
    total += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// Copies the file at `from` to `name` in the folder `dir`, keeping its mode.
bool copy_at(const fs::path& from, int dir, const std::string& name) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  fstat(in, &st);
  const int out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  bool ok = out >= 0;
  for (off_t at = 0; ok && at < st.st_size;) ok = sendfile(out, in, &at, size_t(st.st_size - at)) > 0;
  if (out >= 0) close(out);
  close(in);
  return ok;
}

// Copies the program, its configuration and DATA of `at` into a new folder
// reached from `top` through `names`, one step at a time, as a path longer
// than PATH_MAX cannot be given whole. The folder's descriptor, or -1.
int install_deeper(const Installed& at, const fs::path& top, const std::vector<std::string>& names) {
  int dir = open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
  for (const std::string& n : names) {
    if (dir < 0) return -1;
    mkdirat(dir, n.c_str(), 0755);
    const int next = openat(dir, n.c_str(), O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  if (dir < 0) return -1;
  bool ok = copy_at(at.program, dir, at.program.filename()) && copy_at(at.cfg, dir, at.cfg.filename()) &&
            mkdirat(dir, "DATA", 0755) == 0;
  const int data = openat(dir, "DATA", O_DIRECTORY | O_CLOEXEC);
  for (const auto& e : fs::directory_iterator(at.work / "DATA"))
    ok = ok && data >= 0 && copy_at(e.path(), data, e.path().filename());
  if (data >= 0) close(data);
  if (!ok) {
    close(dir);
    return -1;
  }
  return dir;
}

// Removes the entry `name` of the folder `parent` and all below it, one
// step at a time (a path past PATH_MAX cannot be given whole).
void remove_at(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0) return;
  const int dir = openat(parent, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  if (DIR* list = fdopendir(dir)) {
    std::vector<std::string> entries;
    while (dirent* e = readdir(list))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    for (const std::string& e : entries) remove_at(dirfd(list), e.c_str());
    closedir(list);
  } else {
    close(dir);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Folders the system can name, and a program name longer than the
// configuration's name may be: the game runs from each, reads its pictures
// (from DATA.zip too), says in its log beside itself what it could not
// read, and keeps the best score in its configuration beside itself.
TEST(LongPaths, TheGameRunsFromAnyFolderTheSystemCanName) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string tag = std::to_string(getpid());
  const struct {
    const char* name;
    size_t path_length;   // of the program file, at least; 0 keeps it short
    std::string program;  // its file name; empty: the built program's
  } cases[] = {
      {"a folder of 300 characters", 300, ""},
      {"a folder of about 4000 characters", 4000, ""},
      {"a program name of 70 characters", 0, "linepuzzle_" + std::string(59, 'n')},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed at;
    ASSERT_TRUE(install("longpath" + std::to_string(++serial), "", at));
    const fs::path top = at.work;
    const std::string program = c.program.empty() ? at.program.filename().string() : c.program;
    fs::path home = top;
    for (const std::string& n : deep_names(top, c.path_length, program.size())) home /= n;
    ASSERT_TRUE(fs::create_directories(home) || home == top);
    if (home != top) fs::rename(top / "DATA", home / "DATA");
    fs::rename(at.program, home / program);
    // The configuration takes the program's name, cut to what its field holds.
    const fs::path cfg = home / (program.substr(0, 63) + ".cfg");
    fs::rename(at.cfg, cfg);
    std::ofstream(cfg, std::ios::app) << "WND_NAME = Long paths " << tag << "_" << serial
                                      << "\nbest_result = 57\nmusic = 0\n";
    ASSERT_GE((home / program).string().size(), c.path_length);
    ASSERT_LT((home / program).string().size(), size_t(PATH_MAX));
    zip_away(home, "but_help0.bmp");
    const std::string over = slurp(home / "DATA" / "gameover.bmp");
    spill(home / "DATA" / "gameover.bmp", over.substr(0, 40));  // a picture the log names

    // Started from elsewhere, as from a launcher.
    const fs::path presents = top / "presents.txt";
    const fs::path err = top / "stderr.txt";
    const fs::path temp = top / "tmp";
    fs::create_directories(temp);
    Program game(home / program, top, headless_environment(presents, {"TMPDIR=" + temp.string()}), err);
    ASSERT_GT(game.pid, 0);
    EXPECT_TRUE(first_frame(game, presents, err));
    kill(game.pid, SIGTERM);
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << "status " << game.status << "; stderr:\n" << slurp(err);
    EXPECT_EQ(slurp(err).find("Can't find data directory"), std::string::npos) << slurp(err);

    const fs::path log_path = home / (program + ".log");
    const std::string log = slurp(log_path);
    EXPECT_TRUE(fs::exists(log_path)) << "no log beside the program; in the temporary folder: "
                                      << fs::exists(temp / (program + ".log"));
    EXPECT_NE(log.find("cannot load the picture 'DATA/gameover.bmp'"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot load the picture 'DATA/but_help0.bmp'"), std::string::npos)
        << "the picture in DATA.zip was not found:\n" << log;
    if (program.size() > 63) {
      EXPECT_NE(log.find("too long"), std::string::npos) << "the cut name is not said:\n" << log;
      EXPECT_NE(log.find(program), std::string::npos) << log;
    }
    const auto saved = config(cfg);
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "57");
    EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was not written at the end";
    fs::remove_all(top);
  }
}

// A folder deeper than the system can name (a path past PATH_MAX, reached
// one step at a time): the program cannot learn where it is. It says that
// its path is too long, naming the program as it was started, does not call
// it missing data, and ends with status 1 by itself.
TEST(LongPaths, AFolderBeyondWhatTheSystemCanNameIsReportedByName) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("beyond", "WND_NAME = Beyond " + std::to_string(getpid()) + "\nmusic = 0\n", at));
  const std::string program = at.program.filename().string();
  const std::vector<std::string> names = deep_names(at.work, PATH_MAX + 300, program.size());
  const int dir = install_deeper(at, at.work, names);
  ASSERT_GE(dir, 0);
  const fs::path err = at.work / "stderr.txt";
  const fs::path presents = at.work / "presents.txt";
  // Started as ./program from that folder, a descriptor: its path is too long to be given.
  Program game("./" + program, dir, headless_environment(presents), err);
  close(dir);
  ASSERT_GT(game.pid, 0);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(60))) << "the program did not end; stderr:\n" << slurp(err);
  const std::string said = slurp(err);
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1) << "status " << game.status << "\n" << said;
  EXPECT_EQ(said.find("Can't find data directory"), std::string::npos) << said;
  EXPECT_NE(said.find("path is too long"), std::string::npos) << said;
  EXPECT_NE(said.find("'./" + program + "'"), std::string::npos) << "the program is not named:\n" << said;
  EXPECT_EQ(lines_in(presents), 0u);
  remove_at(AT_FDCWD, at.work.c_str());
}

}  // namespace
