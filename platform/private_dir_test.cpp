#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// The runtime folder, the folder inside it, the /tmp folder: where the
// folder is had (or none, with a reason naming the fault), and always with
// mode 0700 and the player's.
TEST(PrivateFolder, IsThePlayersOwnClosedToOthersOrNone) {
  const bool root = ::geteuid() == 0;
  const fs::path scratch = fs::temp_directory_path() / ("private_dir_test_" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "target");
  ::chmod(scratch.c_str(), 0700);
  ::chmod((scratch / "target").c_str(), 0755);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = saved ? saved : "";

  enum Where { InRuntime, InTmp, None };
  const struct Case {
    const char* what;
    bool runtime_set;
    Stands runtime, inside, tmp;
    Where expect;
    const char* why;  // part of the reason, when none is had
    bool needs_root;  // to make another user's folder
  } cases[] = {
      {"a runtime folder of the player's", true, Stands::Own0700, Stands::Nothing, Stands::Nothing, InRuntime, "", false},
      {"its folder open to others is narrowed", true, Stands::Own0700, Stands::Own0755, Stands::Nothing, InRuntime, "", false},
      {"a runtime folder open to others", true, Stands::Own0755, Stands::Nothing, Stands::Nothing, InTmp, "", false},
      {"another user's runtime folder", true, Stands::Others, Stands::Nothing, Stands::Nothing, InTmp, "", true},
      {"a runtime folder that is a link", true, Stands::Link, Stands::Nothing, Stands::Nothing, InTmp, "", false},
      {"a link in the runtime folder", true, Stands::Own0700, Stands::Link, Stands::Nothing, InTmp, "", false},
      {"a runtime folder writable by all", true, Stands::Own0777, Stands::Nothing, Stands::Own0755, InTmp, "", false},
      {"no runtime folder", false, Stands::Nothing, Stands::Nothing, Stands::Nothing, InTmp, "", false},
      {"a missing runtime folder", true, Stands::Nothing, Stands::Nothing, Stands::Nothing, InTmp, "", false},
      {"another user's /tmp folder", false, Stands::Nothing, Stands::Nothing, Stands::Others, None, "another user", true},
      {"a /tmp folder that is a link", false, Stands::Nothing, Stands::Nothing, Stands::Link, None, "not a folder", false},
      {"a /tmp file", false, Stands::Nothing, Stands::Nothing, Stands::File, None, "not a folder", false},
      {"a /tmp folder of the player's writable by all", false, Stands::Nothing, Stands::Nothing, Stands::Own0777, None,
       "written by other users", false},
      {"a /tmp folder of the player's open to others is narrowed", false, Stands::Nothing, Stands::Nothing,
       Stands::Own0755, InTmp, "", false},
      {"neither place", true, Stands::Own0755, Stands::Nothing, Stands::Others, None, "another user", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    const std::string name = "private_dir_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    const fs::path runtime = scratch / ("run_" + name);
    const fs::path inside = runtime / name;
    const fs::path tmp = "/tmp/" + name + "-" + std::to_string(::geteuid());
    make(runtime, c.runtime, scratch / "target");
    if (c.runtime == Stands::Own0700 || c.runtime == Stands::Own0777) make(inside, c.inside, scratch / "target");
    make(tmp, c.tmp, scratch / "target");
    if (c.runtime_set) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");

    std::string why;
    const std::string got = plat::private_folder(name.c_str(), &why);
    const std::string want = c.expect == InRuntime ? inside.string() : c.expect == InTmp ? tmp.string() : "";
    EXPECT_EQ(got, want) << why;
    if (!got.empty()) {
      struct stat st {};
      ASSERT_EQ(::lstat(got.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(mode_of(got), 0700u);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Another user's folder, or the place a link leads to, is left as it was.
    if (c.tmp == Stands::Others) {
      EXPECT_EQ(mode_of(tmp.string()), 0700u);
    }
    if (c.tmp == Stands::Own0777) {
      EXPECT_EQ(mode_of(tmp.string()), 0777u);
    }
    EXPECT_EQ(mode_of((scratch / "target").string()), 0755u);
    fs::remove_all(tmp);
    fs::remove_all(runtime);
  }
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(scratch);
}

}  // namespace
