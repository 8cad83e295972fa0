#include "engine/frame/cfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/test_file_limit.h"
#include "engine/frame/test_frame.h"
#include "platform/test/test_end_request.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_syscall_steps.h"
#include "vorel/log.h"

namespace {

struct Pair {
  std::string name, value;
  bool operator==(const Pair&) const = default;
};

// Every pair of `text`, and the error text that ended the reading ("" when
// it reached the end), read inside a try frame as start-up does.
std::vector<Pair> pairs_of(const std::string& text, std::string* error) {
  // Tests of this program run side by side in one directory: one file each.
  const std::string path =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".cfg";
  write_file(path.c_str(), text);
  std::vector<Pair> out;
  FILE* f = cfg_open_read(path.c_str());
  EXPECT_NE(f, nullptr);
  int32_t code = bl_try([&] {
    char name[CFG_LINE_MAX], value[CFG_LINE_MAX];
    while (cfg_next_pair(f, name, value)) out.push_back({name, value});
  });
  cfg_close(f);
  *error = code ? bl_error_block()->text : "";
  bl_try_catch();
  return out;
}

TEST(CfgFile, GrammarOfOneLine) {
  FrameBoxes boxes;
  struct Case {
    const char* line;
    std::vector<Pair> pairs;
    const char* error;
  } cases[] = {
      {"Full_Screen = 1 -- comment\n", {{"Full_Screen", "1"}}, ""},
      {"\t  Full_Screen\t=\t1\t--comment\n", {{"Full_Screen", "1"}}, ""},
      {"WND_NAME = My Game = 2\n", {{"WND_NAME", "My Game = 2"}}, ""},
      {"WND_NAME = a--b\n", {{"WND_NAME", "a"}}, ""},
      {"NAME =\n", {{"NAME", ""}}, ""},
      {"NAME=   -- nothing\n", {{"NAME", ""}}, ""},
      {"two words = x y \n", {{"two words", "x y"}}, ""},
      {"NAME\n", {}, "Invalid line"},
      {"NAME -- = 5\n", {}, "Invalid line"},
      {"= 5\n", {}, "Empty variable name"},
      {"  = 5\n", {}, "Empty variable name"},
      {"\n   \n-- just a comment\n\t\n", {}, ""},
      {"A = 1\r\nB = two words\r\nC =\r\n", {{"A", "1"}, {"B", "two words"}, {"C", ""}}, ""},
      {"A = 1\nB\nC = 3\n", {{"A", "1"}}, "Invalid line"},
      {"LAST = no line end", {{"LAST", "no line end"}}, ""},
      // A value that only starts with a quote reads as it stands.
      {"Q = \"half\n", {{"Q", "\"half"}}, ""},
      {"Q = \"a\" b\n", {{"Q", "\"a\" b"}}, ""},
      {"Q = \" a -- b \" -- note\n", {{"Q", " a -- b "}}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(pairs_of(c.line, &error), c.pairs) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgFile, LongLinesAreReadInPieces) {
  FrameBoxes boxes;
  std::string value(1023 - 4, 'v');  // "A = " + value: exactly 1023 characters
  std::string error;
  EXPECT_EQ(pairs_of("A = " + value + "\nB = 2\n", &error), (std::vector<Pair>{{"A", value}, {"B", "2"}}));
  EXPECT_EQ(error, "");
  // One character more: the rest of the line is a line of its own.
  EXPECT_EQ(pairs_of("A = " + value + "x=y\n", &error), (std::vector<Pair>{{"A", value}, {"x", "y"}}));
  EXPECT_EQ(pairs_of("A = " + value + "xy\n", &error), (std::vector<Pair>{{"A", value}}));
  EXPECT_EQ(error, "Invalid line");
}

TEST(CfgFile, ErrorWithoutFrameGoesToTheReportBox) {
  FrameBoxes boxes;
  write_file("bad.cfg", "A = 1\n= 2\nB = 3\n");
  cfgCTy cfg;
  cfg.Load("bad.cfg");
  EXPECT_STREQ(cfg.GetStr("A"), "1");
  EXPECT_EQ(cfg.Find("B"), nullptr);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("Empty variable name"), std::string::npos);
  EXPECT_EQ(cfg_next_pair(nullptr, nullptr, nullptr), 0);
}

TEST(CfgStore, VariablesAndNumbers) {
  FrameBoxes boxes;
  cfgCTy cfg;
  EXPECT_STREQ(cfg.GetStr("missing"), "");
  EXPECT_EQ(cfg.GetInt("missing"), 0);
  cfg.UpdateInt("missing", 5);
  EXPECT_EQ(cfg.Find("missing"), nullptr);

  cfg.SetInt("FULL_SCREEN", 0);
  cfg.SetStr("full_screen", "1");
  EXPECT_EQ(cfg.Count(), 1u);
  EXPECT_STREQ(cfg.At(0)->name, "FULL_SCREEN");
  cfg.UpdateInt("Full_Screen", -42);
  EXPECT_STREQ(cfg.GetStr("FULL_SCREEN"), "-42");
  EXPECT_EQ(cfg.Add("FULL_SCREEN"), cfg.At(0));

  struct {
    const char* text;
    int32_t value;
  } numbers[] = {
      {"12abc", 12},       {"abc", 0},          {"  -7", -7},         {"+8", 8},
      {"", 0},             {"-", 0},            {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},                {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},               {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& n : numbers) {
    cfg.SetStr("N", n.text);
    EXPECT_EQ(cfg.GetInt("N"), n.value) << n.text;
  }
}

TEST(CfgStore, LoadFindsExistingNamesAndLaterLinesWin) {
  FrameBoxes boxes;
  write_file("load.cfg", "full_screen = 1 -- on\nNEW = a\nnew = b\n");
  cfgCTy cfg;
  cfg.SetInt("FULL_SCREEN", 0);
  cfg.Load("load.cfg");
  cfg.Load("no such file.cfg");
  ASSERT_EQ(cfg.Count(), 2u);
  EXPECT_STREQ(cfg.At(0)->name, "FULL_SCREEN");
  EXPECT_STREQ(cfg.At(0)->value, "1");
  EXPECT_STREQ(cfg.At(1)->name, "NEW");
  EXPECT_STREQ(cfg.At(1)->value, "b");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgStore, SavedFileReadsBackAsItWas) {
  FrameBoxes boxes;
  cfgCTy cfg;
  const char* values[][2] = {
      {"FULL_SCREEN", "0"},
      {"WND_NAME", "Rorez Evozu Veza"},
      {"EMPTY", ""},
      {"DASHES", "a--b -- c"},
      {"PADDED", "  both ends\t"},
      {"LINES", "one\ntwo\r\nthree"},
      {"QUOTED", "\"quoted\" \\ back\\slash"},
      {"PATH", "C:\\games\\data"},
      {"CONTROL", "bell\x07"},
      {"EQUALS", "a = b"},
  };
  for (auto& v : values) cfg.SetStr(v[0], v[1]);
  ASSERT_TRUE(cfg.Save("round.cfg"));
  EXPECT_EQ(read_file("round.cfg").substr(0, 35), "FULL_SCREEN = 0\nWND_NAME = Rorez Ev");
  EXPECT_NE(read_file("round.cfg").find("PATH = C:\\games\\data\n"), std::string::npos);

  cfgCTy back;
  back.Load("round.cfg");
  ASSERT_EQ(back.Count(), cfg.Count());
  for (uint32_t i = 0; i < cfg.Count(); ++i) {
    EXPECT_STREQ(back.At(i)->name, cfg.At(i)->name);
    EXPECT_STREQ(back.At(i)->value, cfg.At(i)->value) << cfg.At(i)->name;
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgStore, FailedSaveKeepsTheOldFileAndSaysSo) {
  FrameBoxes boxes;
  write_file("keep.cfg", "OLD = 1\n");
  cfgCTy cfg;
  cfg.SetStr("NEW", "2");
  EXPECT_FALSE(cfg.Save("no/such/dir/keep.cfg"));
  EXPECT_EQ(read_file("keep.cfg"), "OLD = 1\n");
  EXPECT_TRUE(cfg.Save("keep.cfg"));
  EXPECT_EQ(read_file("keep.cfg"), "NEW = 2\n");
  EXPECT_TRUE(boxes.texts.empty());
}

// A save that cannot be written, in ways that stop root as well as anyone:
// the caller learns why through errno, the log names the configuration file
// with that reason, and an old file stays byte for byte.
TEST(CfgStore, FailedSaveTellsWhyAndNamesTheFile) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  const fs::path dir = fresh_folder("failed_saves");
  write_file((dir / "plain_file").string(), "not a directory\n");
  fs::create_directories(dir / "is_a_dir.cfg" / "inside");
  const fs::path gone = dir / "gone";
  fs::create_directories(gone);
  fs::remove(gone);
  const struct Case {
    const char* what;
    fs::path file;
    int error;
  } cases[] = {
      {"its directory is missing", dir / "no" / "such" / "dir.cfg", ENOENT},
      {"its directory is a file", dir / "plain_file" / "x.cfg", ENOTDIR},
      {"its directory was removed", gone / "x.cfg", ENOENT},
      {"its name is a directory", dir / "is_a_dir.cfg", EISDIR},
  };
  cfgCTy cfg;
  cfg.SetStr("best_result", "1234");
  cfg.SetStr("WND_NAME", "Rorez Evozu Veza");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.file.string();
    const bool had_old = fs::is_regular_file(c.file) || !fs::exists(c.file);
    if (had_old && fs::exists(c.file.parent_path())) write_file(name, "best_result = 7\n");
    const bool old_written = fs::is_regular_file(c.file);
    errno = 0;
    EXPECT_FALSE(cfg.Save(name.c_str()));
    const int error = errno;
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(cfg.SaveFailedFile(), name);
    const std::string said = "cannot save the configuration to '" + name + "': " + std::strerror(c.error);
    EXPECT_NE(own_log().find(said), std::string::npos) << said << " not in the log";
    if (old_written) {
      EXPECT_EQ(read_file(name), "best_result = 7\n");
    }
  }
  // What stood in the way is left alone.
  EXPECT_TRUE(fs::is_directory(dir / "is_a_dir.cfg" / "inside"));
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

// A name that ends in "/" names a folder, as the kernel takes it: a file of
// that name is neither read nor written, and nothing is made for a name
// that is not there.
TEST(CfgStore, ANameEndingInASlashNamesAFolder) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  write_file("slash.cfg", "best_result = 7\n");
  fs::remove("slash_new.cfg");
  cfgCTy cfg;
  cfg.Load("slash.cfg/");
  EXPECT_EQ(cfg.Count(), 0u) << "a file was read through a name that means a folder";
  cfg.SetInt("best_result", 5000);
  errno = 0;
  EXPECT_FALSE(cfg.Save("slash.cfg/"));
  EXPECT_EQ(errno, ENOTDIR) << std::strerror(errno);
  EXPECT_EQ(read_file("slash.cfg"), "best_result = 7\n");
  cfgCTy other;
  other.SetInt("best_result", 5000);
  EXPECT_FALSE(other.Save("slash_new.cfg/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("slash_new.cfg"))) << "a file was made for a folder's name";
  EXPECT_TRUE(boxes.texts.empty());
}

// The folder of a configuration named from the working folder is removed
// during play: the failed save names that folder by its path, not as ".".
TEST(CfgStore, AFolderRemovedDuringPlayIsNamedByItsPath) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  fs::remove_all("removed_in_play");
  fs::create_directories("removed_in_play");
  const fs::path dir = fs::canonical("removed_in_play");
  write_file((dir / "c.cfg").string(), "best_result = 7\n");
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  cfgCTy cfg;
  cfg.Load("c.cfg");
  fs::remove(dir / "c.cfg");
  fs::remove(dir);
  cfg.SetInt("best_result", 5000);
  errno = 0;
  const bool saved = cfg.Save("c.cfg");
  const int error = errno;
  EXPECT_EQ(::fchdir(back), 0);
  ::close(back);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, ENOENT) << std::strerror(error);
  EXPECT_EQ(cfg.SaveFailedFile(), dir.string());
  const std::string said = "cannot save the configuration to 'c.cfg': '" + dir.string() + "': " + std::strerror(ENOENT);
  EXPECT_NE(own_log().find(said), std::string::npos) << said << " not in the log";
  EXPECT_TRUE(boxes.texts.empty());
}

// The player of the folder tests: "nobody" when the tests run as root, so
// that the permissions of what stands in the folder count; else the user
// running the tests.
bool as_root() { return geteuid() == 0; }
constexpr uid_t kPlayer = 65534;
// Other users of the machine: the owner of a group's shared file, another
// member of that group, and someone who plants links.
constexpr uid_t kOwner = 4241, kMember = 4243, kStranger = 4244;
constexpr gid_t kShared = 4242;

// Who saves in a child process: the player by default; uid 0 keeps root.
// Tests run by another user save as that user.
struct Who {
  uid_t uid = kPlayer;
  gid_t gid = kPlayer;
  std::vector<gid_t> groups;  // supplementary groups
};

// What a save made in a child process reported.
struct Outcome {
  bool finished = false;  // the child reported before its bound
  bool stopped = false;   // the child was stopped at the step asked for
  bool saved = false;
  int error = 0;          // errno after a failed save
  std::string logged;     // the errors and warnings it logged
  std::string failed;     // the file the save said failed
  std::string left;       // what it said it left (SaveFailedLeft)
  std::string steps;      // the steps of a save in place (in_place_step), blank-separated
};

int g_report_fd = -1;
void report_log(const char* text) {
  if (g_report_fd >= 0 && ::write(g_report_fd, text, std::strlen(text)) < 0) {
  }
}

// The step of a save in place that the saving child took with the call
// `call`, seen at its end, on the configuration `config` (its device and
// inode) named `leaf` in its folder: "N" for a look at the name, "W<bytes>"
// for a write into the file, "F" for its flush to the disk, "C<length>" for
// its cut; "" for any other call.
std::string in_place_step(const plat::testing::Syscall& call, const struct stat& config, const std::string& leaf) {
  using plat::testing::opens;
  if (call.entry || call.result < 0) return "";
  const bool look = (call.nr == SYS_newfstatat && (call.args[3] & AT_SYMLINK_NOFOLLOW)) ||
                    (call.nr == SYS_statx && (call.args[2] & AT_SYMLINK_NOFOLLOW));
  if (look && plat::testing::text_at(call.pid, call.args[1]) == leaf) return "N";
  if (call.nr == SYS_write && call.result > 0 && opens(call.pid, call.args[0], config))
    return "W" + std::to_string(call.result);
  if ((call.nr == SYS_fsync || call.nr == SYS_fdatasync) && opens(call.pid, call.args[0], config)) return "F";
  if (call.nr == SYS_ftruncate && opens(call.pid, call.args[0], config)) return "C" + std::to_string(call.args[1]);
  return "";
}

// Runs `cfg.Save(name)` in a child process as the player (or `who`), with
// the umask 022, and with no file allowed to grow past `file_limit` bytes
// (as on a disk that fills up). With `stop_after` or `at_step`, the child's
// system calls are followed, and the steps of a save in place into the file
// `name` names now (in_place_step) are counted from 1: `at_step` is called
// at the end of each while the child waits, and the child is ended there at
// step `stop_after`. The log's errors reach the parent through a pipe,
// whatever the log file's owner or size.
Outcome save_as_player(const cfgCTy& cfg, const std::string& name, rlim_t file_limit = RLIM_INFINITY,
                       const Who& who = {}, int stop_after = 0,
                       const std::function<void(int step)>& at_step = {}) {
  Outcome out;
  const bool stepped = stop_after > 0 || at_step;
  struct stat config {};
  if (stepped && ::stat(name.c_str(), &config) != 0) return out;
  vorel::flush_global_log();
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    vorel::global_log()->buf->debugger = true;
    vorel::LogFileBuf::debug_output = report_log;
    ::umask(022);
    std::optional<FileSizeLimit> limit;
    if (file_limit != RLIM_INFINITY && !limit.emplace(file_limit).ok()) ::_exit(3);
    if (stepped && !plat::testing::trace_me()) ::_exit(3);
    if (as_root() && who.uid != 0 &&
        (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0))
      ::_exit(3);
    errno = 0;
    const bool saved = cfg.Save(name.c_str());
    const std::string result =
        "\n#result " + std::to_string(saved) + " " + std::to_string(errno) + "\n" + cfg.SaveFailedFile() + "\n" +
        cfg.SaveFailedLeft();
    report_log(result.c_str());
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return out;
  }
  int status = 0;
  if (stepped) {
    const std::string leaf = std::filesystem::path(name).filename().string();
    int steps = 0;
    const plat::testing::Followed followed = plat::testing::follow(pid, [&](const plat::testing::Syscall& call) {
      const std::string step = in_place_step(call, config, leaf);
      if (step.empty()) return plat::testing::Then{};
      out.steps += (out.steps.empty() ? "" : " ") + step;
      ++steps;
      if (at_step) at_step(steps);
      if (steps != stop_after) return plat::testing::Then{};
      out.stopped = true;
      return plat::testing::Then{plat::testing::Then::End};
    });
    status = followed.status;
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  ::close(fds[0]);
  if (!stepped) ::waitpid(pid, &status, 0);
  const size_t at = got.rfind("\n#result ");
  if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  int saved = 0;
  if (std::sscanf(got.c_str() + at, "\n#result %d %d", &saved, &out.error) != 2) return out;
  const size_t failed_at = got.find('\n', at + 1) + 1, left_at = got.find('\n', failed_at);
  out.failed = got.substr(failed_at, left_at - failed_at);
  out.left = left_at == std::string::npos ? std::string() : got.substr(left_at + 1);
  out.finished = true;
  out.saved = saved != 0;
  out.logged = got.substr(0, at);
  return out;
}

// A folder of one case, and what the player finds planted in it: owned by
// the player unless it belongs to someone else.
struct Folder {
  std::filesystem::path dir;
  std::filesystem::path at(const std::string& name) const { return dir / name; }
  void own(const std::string& name) const {
    if (as_root() && ::lchown(at(name).c_str(), kPlayer, kPlayer) != 0) ADD_FAILURE() << "chown " << name;
  }
  void file(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    write_file(at(name).string(), text);
    ::chmod(at(name).c_str(), mode);
    own(name);
  }
  // Another user's file: root's when the tests run as root, else one that
  // may not be written (the player's own rights are not checked by root).
  void foreign_file(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    write_file(at(name).string(), text);
    ::chmod(at(name).c_str(), as_root() ? mode : 0444);
  }
  void folder(const std::string& name) const {
    std::filesystem::create_directories(at(name));
    own(name);
  }
  void link(const std::string& name, const std::string& to) const {
    std::filesystem::create_symlink(to, at(name));
    own(name);
  }
  // Every name in the folder and below it, links not followed.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      out.insert(e.path().lexically_relative(dir).string());
    return out;
  }
};

// Removes a folder of cases, also one a failed case left without write
// permission.
void remove_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(dir, error);
}

// Where a link points, or "(not a link)".
std::string link_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path to = std::filesystem::read_symlink(path, error);
  return error ? "(not a link)" : to.string();
}

std::string lines_of_comments(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "-- " + std::string(96, 'c') + "\n";
  return out;
}

// The save replaces the configuration whole, whatever stands in its folder:
// a name it would use that is a link, a directory or another user's file is
// neither followed nor in the way; a configuration that is a link stays one
// and its target takes the new text; the file's mode stays; a folder that
// takes no new file but whose configuration may be written gets the text in
// place; a disk that fills up leaves the old file whole, no backup cut short,
// nothing behind, and a log line naming the file that could not be written.
// The file stays what it was: one the player may not write is not written,
// what is not a regular file (/dev/null, a device, a FIFO) is written, never
// replaced, and neither is a file with a second name or one of another
// owner or group; a link another user planted in a shared sticky folder is
// not followed.
//
// The cases that only root can set up (another user's file, a device) are
// a test of their own, reported as skipped where the tests do not run as
// root.
void save_whatever_stands_in_the_folder(bool needing_root) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  const std::string old_text = "best_result = 7\n";
  // Read only up to its malformed line: the save keeps it as a backup.
  const std::string cut_text = "A = 1\nBROKEN LINE\nbest_result = 7\n";
  const std::string new_text = "WND_NAME = Rorez Evozu Veza\nbest_result = 5000\n";
  const std::string victim = "another file of the player\n";
  const fs::path root = fs::absolute(needing_root ? "folder_situations_as_root" : "folder_situations");
  remove_folder(root);
  struct Case {
    const char* what;
    std::function<void(const Folder&)> plant;  // "c.cfg" is the configuration saved
    bool read_first = false;                   // the store was loaded from "c.cfg" first
    bool big = false;                          // a store of some kilobytes
    rlim_t file_limit = RLIM_INFINITY;
    int error = 0;                             // 0: the save goes through; else the errno of its failure
    std::string config = "c.cfg";              // the file that holds the configuration's text
    std::string named = "";                    // a failure names this (relative to the folder) and more
    std::function<void(const Folder&)> check = [](const Folder&) {};
    Who who = {};             // who saves
    bool needs_root = false;  // only root can set the case up (another user's file, a device)
    std::string why = "";     // a failure says this for why, else the errno's text
  };
  int reader = -1;  // the parent's end of a FIFO it holds open
  auto fifo = [&](const Folder& f, bool read, int pipe_size = 0) {
    if (::mkfifo(f.at("c.cfg").c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo";
    ::chmod(f.at("c.cfg").c_str(), 0666);
    f.own("c.cfg");
    if (!read) return;
    reader = ::open(f.at("c.cfg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0 || (pipe_size && ::fcntl(reader, F_SETPIPE_SZ, pipe_size) < 0)) ADD_FAILURE() << "reader";
  };
  auto still_a_fifo = [&](const Folder& f) {
    EXPECT_EQ(fs::symlink_status(f.at("c.cfg")).type(), fs::file_type::fifo);
    if (reader >= 0) ::close(reader);
    reader = -1;
  };
  const Case cases[] = {
      {"a temporary's name that is a link to another file",
       [&](const Folder& f) {
         f.file("c.cfg", old_text);
         f.file("victim", victim, 0666);
         f.link("c.cfg.tmp", "victim");
       },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) {
         EXPECT_EQ(read_file(f.at("victim")), victim);
         EXPECT_FALSE(fs::is_symlink(f.at("c.cfg")));
         EXPECT_TRUE(fs::is_symlink(f.at("c.cfg.tmp")));
       }},
      {"a backup's name that is a link to another file",
       [&](const Folder& f) {
         f.file("c.cfg", cut_text);
         f.file("victim", victim, 0666);
         f.link("c.cfg.bak", "victim");
       },
       true, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) {
         EXPECT_EQ(read_file(f.at("victim")), victim);
         EXPECT_FALSE(fs::is_symlink(f.at("c.cfg.bak")));
         EXPECT_EQ(read_file(f.at("c.cfg.bak")), cut_text);
       }},
      {"a temporary's name left by another user",
       [&](const Folder& f) {
         f.file("c.cfg", old_text);
         f.foreign_file("c.cfg.tmp", "stale\n");
       },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) { EXPECT_EQ(read_file(f.at("c.cfg.tmp")), "stale\n"); }},
      {"a directory where a temporary would be",
       [&](const Folder& f) {
         f.file("c.cfg", old_text);
         f.folder("c.cfg.tmp/inside");
       },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) { EXPECT_TRUE(fs::is_directory(f.at("c.cfg.tmp/inside"))); }},
      {"a configuration that is a link into another folder",
       [&](const Folder& f) {
         f.folder("kept");
         f.file("kept/real.cfg", old_text);
         f.link("c.cfg", "kept/real.cfg");
       },
       false, false, RLIM_INFINITY, 0, "kept/real.cfg", "",
       [&](const Folder& f) { EXPECT_EQ(link_of(f.at("c.cfg")), "kept/real.cfg"); }},
      {"a configuration that is a link to a link",
       [&](const Folder& f) {
         f.folder("kept");
         f.file("kept/real.cfg", old_text, 0600);
         f.link("kept/link.cfg", "real.cfg");
         f.link("c.cfg", f.at("kept/link.cfg").string());
       },
       false, false, RLIM_INFINITY, 0, "kept/real.cfg", "",
       [&](const Folder& f) {
         EXPECT_EQ(link_of(f.at("c.cfg")), f.at("kept/link.cfg").string());
         EXPECT_EQ(link_of(f.at("kept/link.cfg")), "real.cfg");
         EXPECT_EQ(fs::status(f.at("kept/real.cfg")).permissions(), fs::perms(0600));
       }},
      {"a configuration that is a link to a file not made yet",
       [&](const Folder& f) {
         f.folder("kept");
         f.link("c.cfg", "kept/new.cfg");
       },
       false, false, RLIM_INFINITY, 0, "kept/new.cfg", "",
       [&](const Folder& f) {
         EXPECT_EQ(link_of(f.at("c.cfg")), "kept/new.cfg");
         EXPECT_EQ(fs::status(f.at("kept/new.cfg")).permissions(), fs::perms(0644));
       }},
      {"a configuration only its owner may read",
       [&](const Folder& f) { f.file("c.cfg", old_text, 0600); },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) { EXPECT_EQ(fs::status(f.at("c.cfg")).permissions(), fs::perms(0600)); }},
      {"a folder that takes no new file, with a configuration the player may write",
       [&](const Folder& f) {
         f.file("c.cfg", old_text, 0640);
         fs::permissions(f.dir, fs::perms(0555));
       },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) { EXPECT_EQ(fs::status(f.at("c.cfg")).permissions(), fs::perms(0640)); }},
      {"a folder that takes no new file, and a disk that fills up while the configuration is written",
       [&](const Folder& f) {
         f.file("c.cfg", old_text);
         fs::permissions(f.dir, fs::perms(0555));
       },
       false, true, 4096, EFBIG, "c.cfg", "c.cfg"},
      {"a shared folder where only owners may replace files, and another user's configuration the player may write",
       [&](const Folder& f) {
         f.foreign_file("c.cfg", old_text, 0666);
         if (as_root() && ::chown(f.dir.c_str(), 0, 0) != 0) ADD_FAILURE() << "chown";
         fs::permissions(f.dir, fs::perms(01777));
       },
       false, false, RLIM_INFINITY, 0, "c.cfg", "",
       [&](const Folder& f) {
         struct stat st {};
         EXPECT_EQ(::stat(f.at("c.cfg").c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 0u);
       },
       {},
       true},
      {"a folder that takes no new file, and no configuration yet",
       [&](const Folder& f) { fs::permissions(f.dir, fs::perms(0555)); },
       false, false, RLIM_INFINITY, EACCES, "c.cfg", "."},
      {"a disk that fills up while the temporary is written",
       [&](const Folder& f) { f.file("c.cfg", old_text); },
       false, true, 4096, EFBIG, "c.cfg", "c.cfg.",
       [&](const Folder& f) {
         // With room again the new best score lands.
         cfgCTy cfg;
         cfg.SetInt("best_result", 5000);
         EXPECT_TRUE(save_as_player(cfg, f.at("c.cfg").string()).saved);
         EXPECT_EQ(read_file(f.at("c.cfg")), "best_result = 5000\n");
       }},
      {"a disk that fills up while the backup is written",
       [&](const Folder& f) { f.file("c.cfg", cut_text + lines_of_comments(16384)); },
       true, false, 8192, EFBIG, "c.cfg", "c.cfg.bak"},
      {.what = "a configuration the player may not write",
       .plant = [&](const Folder& f) { f.file("c.cfg", old_text, 0444); },
       .error = EACCES,
       .named = "c.cfg",
       .check = [](const Folder& f) { EXPECT_EQ(fs::status(f.at("c.cfg")).permissions(), fs::perms(0444)); }},
      {.what = "a configuration with no write bit, saved by root",
       .plant = [&](const Folder& f) { f.file("c.cfg", old_text, 0444); },
       .error = EACCES,
       .named = "c.cfg",
       .who = {0, 0, {}},
       .needs_root = true},
      {.what = "a configuration that is a link to /dev/null",
       .plant = [&](const Folder& f) { f.link("c.cfg", "/dev/null"); },
       .config = "",
       .check =
           [](const Folder& f) {
             EXPECT_EQ(link_of(f.at("c.cfg")), "/dev/null");
             EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
           }},
      {.what = "a configuration that is a null device, saved by root",
       .plant =
           [&](const Folder& f) {
             if (::mknod(f.at("c.cfg").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) ADD_FAILURE() << "mknod";
           },
       .config = "",
       .check =
           [](const Folder& f) { EXPECT_EQ(fs::symlink_status(f.at("c.cfg")).type(), fs::file_type::character); },
       .who = {0, 0, {}},
       .needs_root = true},
      {.what = "a configuration that is a FIFO no one reads",
       .plant = [&](const Folder& f) { fifo(f, false); },
       .error = ENXIO,
       .config = "",
       .named = "c.cfg",
       .check = still_a_fifo},
      {.what = "a configuration that is a FIFO whose reader takes nothing",
       .plant = [&](const Folder& f) { fifo(f, true, 4096); },
       .big = true,
       .error = EAGAIN,
       .config = "",
       .named = "c.cfg",
       .check = still_a_fifo},
      {.what = "a configuration that is a FIFO with a reader",
       .plant = [&](const Folder& f) { fifo(f, true); },
       .config = "",
       .check =
           [&](const Folder& f) {
             char got[4096];
             const ssize_t n = ::read(reader, got, sizeof got);
             EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(n, 0))), new_text);
             still_a_fifo(f);
           }},
      {.what = "a link another user planted in a shared sticky folder, to the player's private file",
       .plant =
           [&](const Folder& f) {
             f.folder("private");
             f.file("private/real.cfg", old_text, 0600);
             f.link("c.cfg", f.at("private/real.cfg").string());
             if (::lchown(f.at("c.cfg").c_str(), kStranger, kStranger) != 0 || ::chown(f.dir.c_str(), 0, 0) != 0)
               ADD_FAILURE() << "chown";
             fs::permissions(f.dir, fs::perms(01777));
           },
       .error = EACCES,
       .config = "private/real.cfg",
       .named = "c.cfg",
       .check = [](const Folder& f) { EXPECT_EQ(link_of(f.at("c.cfg")), f.at("private/real.cfg").string()); },
       .needs_root = true,
       .why = "it is reached through a link that another user owns in a folder that others may write"},
      {.what = "a configuration with a second name",
       .plant =
           [&](const Folder& f) {
             f.file("c.cfg", old_text);
             fs::create_hard_link(f.at("c.cfg"), f.at("other.cfg"));
           },
       .check =
           [&](const Folder& f) {
             EXPECT_TRUE(fs::equivalent(f.at("c.cfg"), f.at("other.cfg")));
             EXPECT_EQ(fs::hard_link_count(f.at("c.cfg")), 2u);
             EXPECT_EQ(read_file(f.at("other.cfg")), new_text);
           }},
      {.what = "a group's shared folder, and a configuration of another member of the group",
       .plant =
           [&](const Folder& f) {
             f.file("c.cfg", old_text, 0660);
             if (::chown(f.at("c.cfg").c_str(), kOwner, kShared) != 0 || ::chown(f.dir.c_str(), 0, kShared) != 0)
               ADD_FAILURE() << "chown";
             ::chmod(f.at("c.cfg").c_str(), 0660);
             fs::permissions(f.dir, fs::perms(0770));
           },
       .check =
           [](const Folder& f) {
             struct stat st {};
             EXPECT_EQ(::stat(f.at("c.cfg").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, kOwner);
             EXPECT_EQ(st.st_gid, kShared);
             EXPECT_EQ(st.st_mode & 07777, 0660u);
           },
       .who = {kMember, kMember, {kShared}},
       .needs_root = true},
  };
  for (const Case& c : cases) {
    if (c.needs_root != needing_root) continue;
    SCOPED_TRACE(c.what);
    const Folder f{root / std::to_string(&c - cases)};
    fs::create_directories(f.dir);
    ::chmod(f.dir.c_str(), 0755);
    f.own("");
    c.plant(f);
    const std::string config = f.at("c.cfg").string();
    // No text to read back from what is not a regular file.
    const std::string old = c.config.empty() ? "" : read_file(f.at(c.config));
    const std::set<std::string> before = f.names();

    cfgCTy cfg;
    if (c.read_first) {
      bl_try([&] { cfg.Load(config.c_str()); });
      bl_try_catch();
    }
    cfg.SetStr("WND_NAME", "Rorez Evozu Veza");
    cfg.SetInt("best_result", 5000);
    for (int i = 0; c.big && i < 10; ++i)
      cfg.SetStr(("PAD" + std::to_string(i)).c_str(), std::string(900, char('a' + i)).c_str());
    const Outcome out = save_as_player(cfg, config, c.file_limit, c.who);
    ASSERT_TRUE(out.finished) << "the save never reported";
    EXPECT_EQ(out.saved, c.error == 0) << out.logged;
    if (c.error) {
      EXPECT_EQ(out.error, c.error) << std::strerror(out.error);
      if (!c.config.empty()) {
        EXPECT_EQ(read_file(f.at(c.config)), old) << "the old file was not kept whole";
      }
      const std::string named = c.named == "." ? f.dir.string() : f.at(c.named).string();
      const std::string why = c.why.empty() ? std::string(std::strerror(c.error)) : c.why;
      const std::string said =
          "cannot save the configuration to '" + config + "': " + (named == config ? why : "'" + named);
      EXPECT_NE(out.logged.find(said), std::string::npos) << said << " not in the log:\n" << out.logged;
      EXPECT_EQ(out.failed.substr(0, named.size()), named);
      EXPECT_EQ(out.left, "the file is left as it was");
      // Nothing left behind, no backup cut short.
      EXPECT_EQ(f.names(), before);
    } else {
      const std::string want = (c.read_first ? "A = 1\n" : "") + new_text;
      if (!c.config.empty()) {
        EXPECT_EQ(read_file(f.at(c.config)), want);
      }
      if (!c.read_first) {
        EXPECT_EQ(out.logged, "") << "a save that went through said something";
      }
      std::set<std::string> after = before;
      if (!c.config.empty()) after.insert(c.config);
      if (c.read_first) after.insert("c.cfg.bak");
      EXPECT_EQ(f.names(), after) << "something was left behind";
    }
    c.check(f);
    fs::permissions(f.dir, fs::perms(0755));
  }
  EXPECT_TRUE(boxes.texts.empty());
  remove_folder(root);
}

// Where the folder's cases cannot be set up, the test says why it did not run.
std::string folder_cases_unreachable() {
  return as_root() ? plat::testing::unreachable_by(kPlayer, kPlayer, std::filesystem::current_path()) : "";
}

TEST(CfgSave, WhatStandsInTheFolderIsNeitherFollowedNorInTheWay) {
  if (const std::string why = folder_cases_unreachable(); !why.empty()) GTEST_SKIP() << why;
  save_whatever_stands_in_the_folder(false);
}

TEST(CfgSave, OtherUsersFilesAndDevicesInTheFolderAreNeitherFollowedNorInTheWay) {
  if (!as_root()) GTEST_SKIP() << "other users' files and devices need root";
  if (const std::string why = folder_cases_unreachable(); !why.empty()) GTEST_SKIP() << why;
  save_whatever_stands_in_the_folder(true);
}

// The pairs a file reads as through Load, in order, and the error that
// ended the reading ("" when it reached the end).
std::vector<Pair> loaded(const std::string& path, std::string* error) {
  cfgCTy cfg;
  const int32_t code = bl_try([&] { cfg.Load(path.c_str()); });
  *error = code ? bl_error_block()->text : "";
  bl_try_catch();
  std::vector<Pair> out;
  for (uint32_t i = 0; i < cfg.Count(); ++i) out.push_back({cfg.At(i)->name, cfg.At(i)->value});
  return out;
}

// A save in place (a folder that takes no new file) looks at the name,
// writes the text, padded to the old length, in one write, flushes it, cuts
// the file, flushes again and looks at the name once more; stopped after
// any of these steps it leaves a file that reads as the old configuration
// or the new one, never the new lines followed by the old text's tail,
// whether the new text is shorter or longer than the old.
TEST(CfgSave, StoppedInPlaceReadsAsTheOldTextOrTheNew) {
  namespace fs = std::filesystem;
  if (const std::string why = as_root() ? plat::testing::unreachable_by(kPlayer, kPlayer, fs::current_path()) : "";
      !why.empty())
    GTEST_SKIP() << why;
  if (const std::string why = plat::testing::untraceable(); !why.empty()) GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path root = fs::absolute("stopped_in_place");
  const std::string long_text = "WND_NAME = " + std::string(300, 'o') + "\nWINDOW_X = 40\nbest_result = 7\n";
  cfgCTy short_store, long_store;
  short_store.SetInt("best_result", 5000);
  short_store.SetInt("WINDOW_X", 12);
  long_store.SetStr("WND_NAME", std::string(300, 'o').c_str());
  long_store.SetInt("WINDOW_X", 40);
  long_store.SetInt("best_result", 7);
  const struct Case {
    const char* what;
    std::string old_text;
    const cfgCTy& store;
  } cases[] = {
      {"a new text shorter than the old", long_text, short_store},
      // The odd lengths left over call for padding shorter than a comment.
      {"a new text one character shorter", "best_result = 5000\nWINDOW_X = 123\n", short_store},
      {"a new text two characters shorter", "best_result = 5000\nWINDOW_X = 1234\n", short_store},
      {"a new text longer than the old", "best_result = 5000\n", long_store},
  };
  std::string error;
  const Folder f{root};
  remove_folder(root);
  fs::create_directories(root);
  f.own("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = root / "c.cfg";
    fs::permissions(root, fs::perms(0755));
    f.file("c.cfg", c.old_text);
    const std::vector<Pair> old_pairs = loaded(file, &error);
    ASSERT_EQ(error, "");
    std::vector<Pair> new_pairs;
    for (uint32_t i = 0; i < c.store.Count(); ++i) new_pairs.push_back({c.store.At(i)->name, c.store.At(i)->value});
    int steps = 0;
    std::string done;  // the steps of the save that was not stopped
    for (int k = 1;; ++k) {
      SCOPED_TRACE("stopped after step " + std::to_string(k));
      fs::permissions(root, fs::perms(0755));
      f.file("c.cfg", c.old_text);
      fs::permissions(root, fs::perms(0555));
      const Outcome out = save_as_player(c.store, file.string(), RLIM_INFINITY, {}, k);
      const std::vector<Pair> now = loaded(file, &error);
      EXPECT_TRUE(error.empty() && (now == old_pairs || now == new_pairs))
          << "read neither text:\n" << read_file(file) << "\n(" << error << ")";
      if (!out.stopped) {
        EXPECT_TRUE(out.finished && out.saved) << out.logged;
        EXPECT_EQ(now, new_pairs);
        done = out.steps;
        break;
      }
      steps = k;
      ASSERT_LT(k, 20) << "the save never ended";
    }
    // The look, the write, its flush, the cut, its flush and the look again.
    EXPECT_EQ(steps, 6);
    const size_t new_size = read_file(file).size();
    const std::string one_write = "W" + std::to_string(std::max(new_size, c.old_text.size()));
    EXPECT_EQ(done, "N " + one_write + " F C" + std::to_string(new_size) + " F N");
  }
  EXPECT_TRUE(boxes.texts.empty());
  remove_folder(root);
}

// A save in place (a folder that takes no new file) that another program's
// save overtakes, giving the name to a new file of its own after any step of
// the write, or between the save's last look at the name and its look at
// the file it wrote, never reports success having written a file the name
// no longer leads to: it fails, saying so and where its text went, and the
// name keeps the other program's text whole.
TEST(CfgSave, ASaveOvertakenByAnotherProgramsSaveSaysItWasNotKept) {
  namespace fs = std::filesystem;
  if (const std::string why = plat::testing::untraceable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = as_root() ? plat::testing::unreachable_by(kPlayer, kPlayer, fs::current_path()) : "";
      !why.empty())
    GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path root = fs::absolute("overtaken_in_place");
  const Folder f{root};
  const std::string other = "best_result = 9\n";
  cfgCTy cfg;
  cfg.SetInt("best_result", 5000);
  // The steps of a save in place after its first look at the name: the
  // write, its flush, the cut, its flush, and the look again.
  for (int k = 2; k <= 6; ++k) {
    SCOPED_TRACE("overtaken at step " + std::to_string(k));
    remove_folder(root);
    fs::create_directories(root);
    f.own("");
    f.file("c.cfg", "best_result = 7\n-- a comment that makes the old text the longer\n");
    fs::permissions(root, fs::perms(0555));
    const std::string config = f.at("c.cfg").string();
    // The other program may write the folder: the player's own, let in for it.
    const Outcome out = save_as_player(cfg, config, RLIM_INFINITY, {}, 0, [&](int step) {
      if (step != k) return;
      const std::string temp = f.at("other.tmp").string();
      fs::permissions(root, fs::perms(0755));
      write_file(temp, other);
      EXPECT_EQ(::rename(temp.c_str(), config.c_str()), 0) << std::strerror(errno);
      fs::permissions(root, fs::perms(0555));
    });
    ASSERT_TRUE(out.finished) << "the save never reported";
    EXPECT_FALSE(out.saved) << "a save that went into a file without its name was said to be kept";
    EXPECT_EQ(out.error, ESTALE) << std::strerror(out.error);
    const std::string said = "cannot save the configuration to '" + config +
                             "': another program gave the name to a new file while this save wrote the old one; the "
                             "name keeps that program's text; this save's text is in the file the game read, which "
                             "the name no longer leads to";
    EXPECT_NE(out.logged.find(said), std::string::npos) << said << " not in the log:\n" << out.logged;
    EXPECT_EQ(out.left, "this save's text is in the file the game read, which the name no longer leads to");
    EXPECT_EQ(read_file(config), other);
    EXPECT_EQ(f.names(), (std::set<std::string>{"c.cfg"}));
  }
  EXPECT_TRUE(boxes.texts.empty());
  remove_folder(root);
}

// Two programs saving one configuration at the same time each write a file
// of their own: every save goes through, and the configuration is at every
// moment one of the two texts whole.
TEST(CfgSave, TwoSavesAtOnceNeverMixTheirTexts) {
  FrameBoxes boxes;
  const std::string name = "together.cfg";
  cfgCTy one, two;
  one.SetStr("WND_NAME", std::string(700, '1').c_str());
  one.SetInt("best_result", 1);
  two.SetStr("WND_NAME", std::string(300, '2').c_str());
  two.SetInt("best_result", 2);
  const std::string texts[] = {"WND_NAME = " + std::string(700, '1') + "\nbest_result = 1\n",
                               "WND_NAME = " + std::string(300, '2') + "\nbest_result = 2\n"};
  write_file(name, texts[0]);
  pid_t pids[2];
  for (int k = 0; k < 2; ++k) {
    pids[k] = ::fork();
    if (pids[k] == 0) {
      int failed = 0;
      for (int i = 0; i < 150; ++i) failed += !(k ? two : one).Save(name.c_str());
      ::_exit(failed ? 1 : 0);
    }
    ASSERT_GT(pids[k], 0);
  }
  int running = 2, mixed = 0, status[2] = {-1, -1};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string now = read_file(name);
    if (now != texts[0] && now != texts[1]) ++mixed;
    for (int k = 0; k < 2; ++k) {
      int s = 0;
      if (status[k] == -1 && ::waitpid(pids[k], &s, WNOHANG) == pids[k]) {
        status[k] = s;
        --running;
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (status[k] == -1) {
      ::kill(pids[k], SIGKILL);
      ::waitpid(pids[k], &status[k], 0);
      ADD_FAILURE() << "saver " << k << " ran past its bound";
    }
    EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0) << "saver " << k << " had saves that failed";
  }
  EXPECT_EQ(mixed, 0) << "the configuration was read neither text whole";
  const std::string last = read_file(name);
  EXPECT_TRUE(last == texts[0] || last == texts[1]) << last;
  EXPECT_TRUE(boxes.texts.empty());
}

// A game ended by a signal saves as one ended from its window does: the
// save's reads of the old text, for a save in place and for the .bak,
// finish whatever the request to end: a read that gave up with EINTR there
// would lose the game's best score.
TEST(CfgSave, ARequestToEndNeverStopsTheSavesReads) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  const fs::path dir = fresh_folder("ending");
  std::string old_text = "-- the player's notes, which keep the file past one short read\n";
  while (old_text.size() < 700) old_text += "-- " + std::string(60, 'n') + "\n";
  old_text += "best_result = 10\n";
  const struct Case {
    const char* what;
    std::string text;
    bool second_name;  // written in place
  } cases[] = {
      {"in place, a file with a second name", old_text, true},
      {"a .bak kept of a line the game cannot read", "BROKEN LINE\n" + old_text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path cfg = dir / (std::to_string(&c - cases) + ".cfg");
    write_file(cfg.string(), c.text);
    if (c.second_name) fs::create_hard_link(cfg, cfg.string() + ".link");
    cfgCTy game;
    if (bl_try([&] { game.Load(cfg.c_str()); })) bl_try_catch();
    game.SetInt("best_result", 5000);
    messages_test_request_end(true);
    const bool saved = game.Save(cfg.c_str());
    messages_test_request_end(false);
    EXPECT_TRUE(saved) << game.SaveFailedWhy();
    cfgCTy back;
    back.Load(cfg.c_str());
    EXPECT_STREQ(back.GetStr("best_result"), "5000");
    if (c.second_name) EXPECT_EQ(read_file(cfg.string() + ".link"), read_file(cfg.string()));
    else EXPECT_EQ(read_file(cfg.string() + ".bak"), c.text);
  }
  fs::remove_all(dir);
}

}  // namespace
