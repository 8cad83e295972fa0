#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/test_private_dir.h"

namespace {

namespace fs = std::filesystem;

// What stands at a place before the folder is asked for.
enum class Stands { Nothing, Own0700, Own0755, Own0777, Others, Link, File };

// Makes `what` at `path`; a link leads to `target`, a folder of the player's.
void make(const fs::path& path, Stands what, const fs::path& target) {
  switch (what) {
    case Stands::Nothing:
      return;
    case Stands::Link:
      fs::create_directory_symlink(target, path);
      return;
    case Stands::File:
      std::ofstream(path) << "x";
      return;
    default:
      break;
  }
  fs::create_directory(path);
  const mode_t mode = what == Stands::Own0755 ? 0755 : what == Stands::Own0777 ? 0777 : 0700;
  ::chmod(path.c_str(), mode);
  if (what == Stands::Others) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The places of this process, put back when the test ends.
struct RootsKept {
  plat::testing::PrivateRoots saved = plat::testing::private_roots();
  ~RootsKept() { plat::testing::set_private_roots(saved); }
};

// /tmp/<name>-<uid>, else <name> in /run/user/<uid>, else none with a reason
// naming the fault in each place; a folder had is always the player's with
// mode 0700.
TEST(PrivateFolder, IsThePlayersOwnInTmpElseInTheRuntimeFolderElseNone) {
  const bool root = ::geteuid() == 0;
  RootsKept kept;
  const fs::path scratch = fs::absolute("private_dir_test_" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "target");
  ::chmod((scratch / "target").c_str(), 0755);
  const std::string uid = std::to_string(::geteuid());

  enum Where { InTmp, InRuntime, None };
  const struct Case {
    const char* what;
    Stands tmp, runtime, inside;  // runtime: /run/user/<uid>; inside: <name> in it
    Where expect;
    const char *tmp_why, *runtime_why;  // parts of the reason, when none is had
    bool needs_root;                    // to make another user's folder
  } cases[] = {
      {"nothing yet", Stands::Nothing, Stands::Nothing, Stands::Nothing, InTmp, "", "", false},
      {"/tmp first, with a runtime folder too", Stands::Nothing, Stands::Own0700, Stands::Nothing, InTmp, "", "",
       false},
      {"the player's own /tmp folder", Stands::Own0700, Stands::Own0700, Stands::Nothing, InTmp, "", "", false},
      {"one open to others is narrowed", Stands::Own0755, Stands::Nothing, Stands::Nothing, InTmp, "", "", false},
      {"another user's /tmp folder", Stands::Others, Stands::Own0700, Stands::Nothing, InRuntime, "", "", true},
      {"its folder open to others is narrowed", Stands::Others, Stands::Own0700, Stands::Own0755, InRuntime, "", "",
       true},
      {"a /tmp folder that is a link", Stands::Link, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"a /tmp file", Stands::File, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"a /tmp folder writable by all", Stands::Own0777, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"no runtime folder", Stands::Others, Stands::Nothing, Stands::Nothing, None, "belongs to another user",
       "No such file", true},
      {"a runtime folder open to others", Stands::Others, Stands::Own0755, Stands::Nothing, None,
       "belongs to another user", "open to other users", true},
      {"another user's runtime folder", Stands::Link, Stands::Others, Stands::Nothing, None, "not a folder",
       "belongs to another user", true},
      {"a runtime folder that is a link", Stands::File, Stands::Link, Stands::Nothing, None, "not a folder",
       "not a folder", false},
      {"a link in the runtime folder", Stands::Own0777, Stands::Own0700, Stands::Link, None,
       "written by other users", "not a folder", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    const fs::path top = scratch / std::to_string(n++);
    fs::create_directories(top / "tmp");
    fs::create_directories(top / "run_user");
    ::chmod((top / "tmp").c_str(), 01777);
    ::chmod((top / "run_user").c_str(), 0755);
    plat::testing::set_private_roots({(top / "tmp").string(), (top / "run_user").string()});
    const fs::path tmp = top / "tmp" / ("game-" + uid), runtime = top / "run_user" / uid, inside = runtime / "game";
    make(tmp, c.tmp, scratch / "target");
    make(runtime, c.runtime, scratch / "target");
    if (c.runtime == Stands::Own0700) make(inside, c.inside, scratch / "target");

    std::string why;
    const std::string got = plat::private_folder("game", &why);
    const std::string want = c.expect == InTmp ? tmp.string() : c.expect == InRuntime ? inside.string() : "";
    EXPECT_EQ(got, want) << why;
    if (!got.empty()) {
      struct stat st {};
      ASSERT_EQ(::lstat(got.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(mode_of(got), 0700u);
    } else {
      EXPECT_NE(why.find("'" + tmp.string() + "' "), std::string::npos) << why;
      EXPECT_NE(why.find(c.tmp_why), std::string::npos) << why;
      EXPECT_NE(why.find(runtime.string()), std::string::npos) << why;
      EXPECT_NE(why.find(c.runtime_why), std::string::npos) << why;
    }
    // Another user's folder, a folder others may write, the runtime folder
    // and the place a link leads to are left as they were.
    if (c.tmp == Stands::Others) {
      EXPECT_EQ(mode_of(tmp.string()), 0700u);
      EXPECT_TRUE(fs::is_empty(tmp));
    }
    if (c.tmp == Stands::Own0777) {
      EXPECT_EQ(mode_of(tmp.string()), 0777u);
    }
    if (c.runtime == Stands::Own0755) {
      EXPECT_EQ(mode_of(runtime.string()), 0755u);
      EXPECT_TRUE(fs::is_empty(runtime));
    }
    EXPECT_EQ(mode_of((scratch / "target").string()), 0755u);
    EXPECT_TRUE(fs::is_empty(scratch / "target"));
  }
  fs::remove_all(scratch);
}

// The environment does not move the folder: a start from a terminal of su
// or sudo, with no runtime folder or another one, must find the lock of the
// player's game started from the desktop.
TEST(PrivateFolder, IsTheSameWhateverTheEnvironment) {
  RootsKept kept;
  // The real places, under a name of this test's own, removed after.
  plat::testing::set_private_roots({});
  const std::string name = "private_dir_test_" + std::to_string(::getpid());
  const fs::path runtime = fs::absolute(name + "_runtime");
  fs::remove_all(runtime);
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = saved ? saved : "";

  const std::string want = "/tmp/" + name + "-" + std::to_string(::geteuid());
  for (const char* value : std::initializer_list<const char*>{runtime.c_str(), "", nullptr, "/run/user/0"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value) ::setenv("XDG_RUNTIME_DIR", value, 1); else ::unsetenv("XDG_RUNTIME_DIR");
    std::string why;
    EXPECT_EQ(plat::private_folder(name.c_str(), &why), want) << why;
  }
  EXPECT_TRUE(fs::is_empty(runtime));
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(want);
  fs::remove_all(runtime);
}

}  // namespace
