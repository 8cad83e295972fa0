// A configuration that another writer makes longer than its limit while
// the game runs (a file with holes costs them no disk) costs the save no
// more than one at the limit: it is neither copied into the ".bak" nor
// padded to its length in place, and the player's text is still saved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/test_file_limit.h"
#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"
#include "platform/test/test_syscall_steps.h"
#include "vorel/log.h"

namespace {

namespace fs = std::filesystem;

off_t length_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Far past the limit, yet small enough that a save that copies or pads it
// fails quickly under the file-size limit below rather than taking minutes.
constexpr off_t kGrown = 64 << 20;
// No file may be written past this in the save: room for the text and the
// log, none for a copy or a padding of the grown file.
constexpr rlim_t kWritable = 8 << 20;

// The file is read at the start, then grown past the limit, then saved
// under a file-size limit that leaves no room for a copy or a padding of
// it. Where a new file replaces it, the grown file is kept as it is as the
// ".bak" when its unread lines are to be kept; where it is written in
// place (it has a second name), the text goes over its start and the file
// is cut to it, and nothing is kept beside it.
TEST(CfgGrown, AFileGrownPastTheLimitDuringPlayIsNeitherCopiedNorPadded) {
  FrameBoxes boxes;
  const fs::path root = fs::absolute("cfg_grown");
  fs::remove_all(root);
  const struct Case {
    const char* what;
    const char* old_text;
    bool second_name;  // a second name makes the save write in place
    const char* logged;
  } cases[] = {
      {"replaced, its unread lines kept", "A = 1\nbest_result = 7\nBROKEN LINE\nunread = 1\n", false,
       "; it is kept as it is as '"},
      {"in place, its unread lines kept", "A = 1\nbest_result = 7\nBROKEN LINE\nunread = 1\n", true,
       "; the new text is written over its start and the file cut to it; its lines not read are not kept"},
      {"in place", "A = 1\nbest_result = 7\n", true,
       "; the new text is written over its start and the file cut to it\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path config = dir / "c.cfg", other = dir / "other_name.cfg", backup = dir / "c.cfg.bak";
    write_file(config.string(), c.old_text);
    if (c.second_name) fs::create_hard_link(config, other);
    cfgCTy cfg;
    bl_try([&] { cfg.Load(config.c_str()); });
    bl_try_catch();
    ASSERT_STREQ(cfg.GetStr("best_result"), "7");
    cfg.SetInt("best_result", 5000);
    const ino_t old_inode = inode_of(config);
    ASSERT_EQ(::truncate(config.c_str(), kGrown), 0);

    // The log is the child's: it is looked at there.
    const std::string said = "the configuration file '" + config.string() + "' has grown past 65536 bytes since it was "
                             "read" + c.logged;
    vorel::flush_global_log();
    EXPECT_TRUE(with_file_size_limit(kWritable, [&] {
      return cfg.Save(config.c_str()) && own_log().find(said) != std::string::npos;
    })) << "not saved, or the log does not say: " << said;
    const std::string want = "A = 1\nbest_result = 5000\n";
    EXPECT_EQ(read_file(config.string()), want);
    if (c.second_name) {
      EXPECT_EQ(inode_of(config), old_inode) << "not written in place";
      EXPECT_EQ(read_file(other.string()), want);
      EXPECT_FALSE(fs::exists(backup));
    } else {
      EXPECT_EQ(inode_of(backup), old_inode) << "the grown file is not the backup";
      EXPECT_EQ(length_of(backup), kGrown);
      EXPECT_EQ(read_file(backup.string()).substr(0, std::strlen(c.old_text)), c.old_text);
    }
    // Nothing left behind: the configuration and the backup or second name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(root);
}

// A disk that fills up while the text goes over the start of a grown file
// in place fails the save, and the file is left as it was: its first bytes
// and its length.
TEST(CfgGrown, AFailedWriteOverAGrownFileLeavesItAsItWas) {
  FrameBoxes boxes;
  const fs::path dir = fresh_folder("cfg_grown_full");
  const fs::path config = dir / "c.cfg";
  const std::string old_text = "best_result = 7\n";
  write_file(config.string(), old_text);
  fs::create_hard_link(config, dir / "other_name.cfg");
  cfgCTy cfg;
  cfg.Load(config.c_str());
  cfg.SetStr("WND_NAME", std::string(200, 'w').c_str());
  cfg.SetInt("best_result", 5000);
  ASSERT_EQ(::truncate(config.c_str(), kGrown), 0);
  // The text's first bytes go in; the rest finds the disk full.
  EXPECT_FALSE(with_file_size_limit(old_text.size() + 8, [&] { return cfg.Save(config.c_str()); }));
  EXPECT_EQ(length_of(config), kGrown);
  const std::string now = read_file(config.string());
  EXPECT_EQ(now.substr(0, old_text.size() + 1), old_text + '\0');
  EXPECT_EQ(now.find_first_not_of('\0', old_text.size()), std::string::npos);
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

// A flush that fails once the grown file is cut to the text fails the
// save, and the file is put back as it was: its length, and all of its
// first bytes that the save read (the limit and a byte), not only those the
// text went over, which left the rest of them reading as zeros. The flush
// is failed by the kernel's answer to it, in a child whose system calls are
// followed.
TEST(CfgGrown, AFailedFlushAfterTheCutPutsBackAllThatWasRead) {
  namespace steps = plat::testing;
  if (!steps::kCanFailCalls) GTEST_SKIP() << "a system call cannot be made to fail on this machine";
  if (const std::string why = steps::untraceable(); !why.empty()) GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path dir = fresh_folder("cfg_grown_flush");
  const fs::path config = dir / "c.cfg";
  write_file(config.string(), "best_result = 7\n");
  fs::create_hard_link(config, dir / "other_name.cfg");  // saved in place
  cfgCTy cfg;
  cfg.Load(config.c_str());
  cfg.SetInt("best_result", 5000);
  // Another writer's lines well past what the save reads, then a hole.
  std::string grown = "best_result = 7\n";
  while (grown.size() < 80 * 1024) grown += "# another writer's line at " + std::to_string(grown.size()) + "\n";
  write_file(config.string(), grown);
  ASSERT_EQ(::truncate(config.c_str(), kGrown), 0);
  struct stat held {};
  ASSERT_EQ(::stat(config.c_str(), &held), 0);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!steps::trace_me()) ::_exit(3);
    ::_exit(cfg.Save(config.c_str()) ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  bool cut = false;
  int failed = 0;
  const steps::Followed followed = steps::follow(pid, [&](const steps::Syscall& call) {
    const bool flush = call.nr == SYS_fsync || call.nr == SYS_fdatasync;
    if ((call.nr != SYS_ftruncate && !flush) || !steps::opens(call.pid, call.args[0], held)) return steps::Then{};
    if (!call.entry && call.nr == SYS_ftruncate && call.result == 0 && off_t(call.args[1]) < kGrown) cut = true;
    if (call.entry && flush && cut && failed++ == 0) return steps::Then{steps::Then::Fail, EIO};
    return steps::Then{};
  });
  ASSERT_TRUE(followed.ended);
  EXPECT_TRUE(WIFEXITED(followed.status) && WEXITSTATUS(followed.status) == 1)
      << "the save did not fail: wait status " << followed.status;
  ASSERT_GE(failed, 1) << "the save never flushed the file after cutting it";
  EXPECT_EQ(inode_of(config), held.st_ino) << "not written in place";
  EXPECT_EQ(length_of(config), kGrown);
  const std::string now = read_file(config.string());
  const size_t read_by_the_save = 65536 + 1;
  const std::string want = grown.substr(0, read_by_the_save);
  const std::string got = now.substr(0, read_by_the_save);
  ASSERT_EQ(got.size(), want.size());
  const size_t differs = size_t(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  EXPECT_EQ(differs, got.size()) << "the first bytes are not put back from byte " << differs << " on: '"
                                 << got.substr(differs, 40) << "' where '" << want.substr(differs, 40) << "' was";
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

}  // namespace
