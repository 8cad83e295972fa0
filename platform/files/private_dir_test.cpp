#include "platform/files/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/test/test_other_user.h"
#include "platform/test/test_private_dir.h"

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
  plat::PrivateRoots saved = plat::testing::private_roots();
  ~RootsKept() { plat::testing::set_private_roots(saved); }
};

// <name> in /run/user/<uid> where that is the player's, else
// /tmp/<name>-<uid>, else none with a reason naming the fault in each place
// looked at; a folder had is always the player's with mode 0700.
TEST(PrivateFolder, IsThePlayersOwnInTheRuntimeFolderElseInTmpElseNone) {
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
    // Parts of the reason, when none is had: about /tmp (null: /tmp is not
    // named) and about the runtime folder or what is in it.
    const char *tmp_why, *runtime_why;
    bool needs_root;  // to make another user's folder
  } cases[] = {
      {"nothing yet", Stands::Nothing, Stands::Nothing, Stands::Nothing, InTmp, "", "", false},
      {"a runtime folder first, /tmp free too", Stands::Nothing, Stands::Own0700, Stands::Nothing, InRuntime, "", "",
       false},
      {"a runtime folder first, the player's /tmp folder left from before", Stands::Own0700, Stands::Own0700,
       Stands::Nothing, InRuntime, "", "", false},
      {"the player's own /tmp folder", Stands::Own0700, Stands::Nothing, Stands::Nothing, InTmp, "", "", false},
      {"one open to others is narrowed", Stands::Own0755, Stands::Nothing, Stands::Nothing, InTmp, "", "", false},
      {"another user's /tmp folder", Stands::Others, Stands::Own0700, Stands::Nothing, InRuntime, "", "", true},
      {"its folder open to others is narrowed", Stands::Others, Stands::Own0700, Stands::Own0755, InRuntime, "", "",
       true},
      {"a /tmp folder that is a link", Stands::Link, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"a /tmp file", Stands::File, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"a /tmp folder writable by all", Stands::Own0777, Stands::Own0700, Stands::Nothing, InRuntime, "", "", false},
      {"no runtime folder", Stands::Others, Stands::Nothing, Stands::Nothing, None, "belongs to another user",
       "No such file", true},
      {"a runtime folder open to others, so /tmp", Stands::Nothing, Stands::Own0755, Stands::Nothing, InTmp, "", "",
       false},
      {"a runtime folder open to others", Stands::Others, Stands::Own0755, Stands::Nothing, None,
       "belongs to another user", "open to other users", true},
      {"another user's runtime folder", Stands::Link, Stands::Others, Stands::Nothing, None, "not a folder",
       "belongs to another user", true},
      {"a runtime folder that is a link", Stands::File, Stands::Link, Stands::Nothing, None, "not a folder",
       "not a folder", false},
      // What stands in the player's runtime folder is the player's doing:
      // no folder in /tmp beside it.
      {"a link in the runtime folder", Stands::Nothing, Stands::Own0700, Stands::Link, None, nullptr, "not a folder",
       false},
      {"a file in the runtime folder", Stands::Own0700, Stands::Own0700, Stands::File, None, nullptr, "not a folder",
       false},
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
      if (c.tmp_why) {
        EXPECT_NE(why.find("'" + tmp.string() + "' "), std::string::npos) << why;
        EXPECT_NE(why.find(c.tmp_why), std::string::npos) << why;
      } else {
        EXPECT_EQ(why.find(tmp.string()), std::string::npos) << why;
      }
      EXPECT_NE(why.find(runtime.string()), std::string::npos) << why;
      EXPECT_NE(why.find(c.runtime_why), std::string::npos) << why;
    }
    // Nothing is made in /tmp where it is not the choice.
    if (c.tmp == Stands::Nothing && c.expect != InTmp) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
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

// Another user makes the player's name in /tmp (a folder open to all) and
// removes it again, between two starts of the player's or before the
// first: every start takes the same folder, or, where there is no runtime
// folder and the name is held, none and says so; never two places.
TEST(PrivateFolder, AnotherUserMakingOrRemovingTheTmpNameNeverSplitsTheFolder) {
  const uid_t other = 64996;
  const fs::path top = fs::absolute("squat_" + std::to_string(::getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "tmp");
  fs::create_directories(top / "run_user");
  ::chmod(top.c_str(), 0755);
  ::chmod((top / "tmp").c_str(), 01777);
  ::chmod((top / "run_user").c_str(), 0755);
  if (const std::string why = plat::testing::unreachable_by(other, other, (top / "tmp").string()); !why.empty())
    GTEST_SKIP() << why;
  RootsKept kept;
  plat::testing::set_private_roots({(top / "tmp").string(), (top / "run_user").string()});
  const std::string uid = std::to_string(::geteuid());
  const fs::path name = top / "tmp" / ("game-" + uid), runtime = top / "run_user" / uid;
  auto squat = [&] {
    return plat::testing::as({other, other}, [&] {
      ::umask(0);
      return ::mkdir(name.c_str(), 0777) == 0;
    });
  };
  auto leave = [&] { return plat::testing::as({other, other}, [&] { return ::rmdir(name.c_str()) == 0; }); };

  // With a runtime folder of the player's: there, whatever /tmp holds.
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ASSERT_TRUE(squat());
  std::string why;
  const std::string first = plat::private_folder("game", &why);
  EXPECT_EQ(first, (runtime / "game").string()) << why;
  ASSERT_TRUE(leave());
  EXPECT_EQ(plat::private_folder("game", &why), first) << why;
  EXPECT_FALSE(fs::exists(name)) << "a second place was made";
  ASSERT_TRUE(squat());
  EXPECT_EQ(plat::private_folder("game", &why), first) << why;
  ASSERT_TRUE(leave());

  // Without one: while the name is another user's there is no folder, and
  // the reason names that user's folder.
  fs::remove_all(runtime);
  ASSERT_TRUE(squat());
  why.clear();
  EXPECT_EQ(plat::private_folder("game", &why), "");
  EXPECT_NE(why.find("'" + name.string() + "' belongs to another user (uid " + std::to_string(other) + ")"),
            std::string::npos)
      << why;
  ASSERT_TRUE(leave());
  EXPECT_EQ(plat::private_folder("game", &why), name.string()) << why;
  fs::remove_all(top);
}

// The environment does not move the folder: a start from a terminal of su
// or sudo, with no runtime folder or another one, must find the lock of the
// player's game started from the desktop.
TEST(PrivateFolder, IsTheSameWhateverTheEnvironment) {
  RootsKept kept;
  const fs::path top = fs::absolute("environment_" + std::to_string(::getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "tmp");
  fs::create_directories(top / "run_user");
  fs::create_directories(top / "elsewhere");
  ::chmod((top / "tmp").c_str(), 01777);
  ::chmod((top / "elsewhere").c_str(), 0700);
  plat::testing::set_private_roots({(top / "tmp").string(), (top / "run_user").string()});
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = saved ? saved : "";
  const std::string uid = std::to_string(::geteuid());
  const fs::path runtime = top / "run_user" / uid;

  for (const bool has_runtime : {false, true}) {
    SCOPED_TRACE(has_runtime ? "a runtime folder" : "no runtime folder");
    if (has_runtime) {
      fs::create_directory(runtime);
      ::chmod(runtime.c_str(), 0700);
    }
    const fs::path want = has_runtime ? runtime / "game" : top / "tmp" / ("game-" + uid);
    const std::string runtime_value = runtime.string(), elsewhere = (top / "elsewhere").string();
    for (const char* value :
         std::initializer_list<const char*>{elsewhere.c_str(), runtime_value.c_str(), "", nullptr, "/run/user/0"}) {
      SCOPED_TRACE(value ? value : "(unset)");
      if (value) ::setenv("XDG_RUNTIME_DIR", value, 1); else ::unsetenv("XDG_RUNTIME_DIR");
      std::string why;
      EXPECT_EQ(plat::private_folder("game", &why), want.string()) << why;
    }
  }
  EXPECT_TRUE(fs::is_empty(top / "elsewhere"));
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(top);
}

}  // namespace
