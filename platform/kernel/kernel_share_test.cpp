#include "platform/kernel/kernel_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"
#include "platform/test/test_private_dir.h"
#include "platform/test/test_self_child.h"

namespace {

namespace fs = std::filesystem;

// Runs only as a child of the test below, with the places of that test:
// opens the file named in its environment for writing, sharing nothing,
// answers on fd 3 with the open's last error ('0' for none) and holds the
// file until it is killed.
TEST(KernelShareChild, HoldsAFileOpen) {
  const char* name = std::getenv("VR_SHARE_OPEN");
  if (!name) GTEST_SKIP() << "runs only as a child of KernelShare.TheLocksLiveInThePlayersPrivateFolder";
  const HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const char said = h == INVALID_HANDLE_VALUE ? static_cast<char>('0' + GetLastError() % 64) : '0';
  plat::testing::answer(said);
  for (;;) pause();
}

// This test program started as KernelShareChild.HoldsAFileOpen on `file`,
// its private folders in the places below `roots`; `said` is its answer, 0
// for none.
struct Holder {
  plat::testing::SelfChild child;
  char said;

  Holder(const fs::path& roots, const fs::path& file)
      : child("KernelShareChild.HoldsAFileOpen",
              {std::string(plat::testing::kOwnRootsVariable) + "=" + roots.string(), "VR_SHARE_OPEN=" + file.string()}),
        said(child.Answer()) {}
};

// A file's share-mode lock is made in the player's private folder, where no
// other user can make it or hold it: vr-share in /run/user/<uid> where that
// is the player's, else /tmp/vr-share-<uid>. Where there is no runtime
// folder and another user made the name in /tmp first, files open without
// the check, and nothing goes into the other user's folder.
TEST(KernelShare, TheLocksLiveInThePlayersPrivateFolder) {
  const bool root = geteuid() == 0;
  const std::string uid = std::to_string(geteuid());
  const fs::path scratch = fs::absolute("kernel_share_test_" + std::to_string(getpid()));
  fs::remove_all(scratch);
  enum Where { InTmp, InRuntime, None };
  const struct Case {
    const char* what;
    bool squatted, runtime;  // another user's /tmp/vr-share-<uid>; /run/user/<uid> of the player's
    Where expect;
  } cases[] = {
      {"a runtime folder", false, true, InRuntime},
      {"no runtime folder", false, false, InTmp},
      {"another user's folder in /tmp", true, true, InRuntime},
      {"another user's folder and no runtime folder", true, false, None},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.squatted && !root) continue;
    const fs::path roots = scratch / std::to_string(n++);
    const fs::path tmp = roots / "tmp", run_user = roots / "run_user";
    fs::create_directories(tmp);
    fs::create_directories(run_user);
    chmod(tmp.c_str(), 01777);
    const fs::path in_tmp = tmp / ("vr-share-" + uid), in_runtime = run_user / uid / "vr-share";
    if (c.squatted) {
      fs::create_directory(in_tmp);
      chmod(in_tmp.c_str(), 0700);
      ASSERT_EQ(chown(in_tmp.c_str(), 65534, 65534), 0);
    }
    if (c.runtime) {
      fs::create_directory(run_user / uid);
      chmod((run_user / uid).c_str(), 0700);
    }
    const fs::path file = roots / "shared.dat";
    std::ofstream(file) << "x";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    char lock[64];
    std::snprintf(lock, sizeof lock, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));

    Holder first(roots, file);
    ASSERT_EQ(first.said, '0');
    const fs::path want = c.expect == InTmp ? in_tmp / lock : c.expect == InRuntime ? in_runtime / lock : fs::path();
    for (const fs::path& place : {in_tmp / lock, in_runtime / lock}) {
      EXPECT_EQ(fs::exists(place), place == want) << place;
    }
    if (!want.empty()) {
      struct stat folder {};
      ASSERT_EQ(stat(want.parent_path().c_str(), &folder), 0);
      EXPECT_EQ(folder.st_uid, geteuid());
      EXPECT_EQ(folder.st_mode & 07777, 0700u);
    }
    if (c.squatted) {
      EXPECT_TRUE(fs::is_empty(in_tmp));
    }
    // The lock holds against a second program of the player's; without one
    // the open goes ahead.
    Holder second(roots, file);
    EXPECT_EQ(second.said, c.expect == None ? '0' : static_cast<char>('0' + ERROR_SHARING_VIOLATION % 64));
  }
  fs::remove_all(scratch);
}

}  // namespace
