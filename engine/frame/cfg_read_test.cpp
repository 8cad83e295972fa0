// Reading the configuration goes through the links that its save and its
// lock follow, and no others; what is no regular file holds no settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/test_planted_files.h"
#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"
#include "platform/config_path.h"
#include "platform/kernel_path.h"
#include "vorel/log.h"

namespace {

namespace fs = std::filesystem;

std::string own_log() {
  vorel::flush_global_log();
  vorel::LogStream* log = vorel::global_log();
  return log->buf->path().empty() ? std::string() : read_file(platform::native_path(log->buf->path().c_str()));
}

// Loads `name`; false when the reading still waited after the bound (then
// a writer is let in so that it ends).
bool load_ends(cfgCTy& cfg, const fs::path& name) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, waited = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    waited = true;
    const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  cfg.Load(name.c_str());
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watch.join();
  return !waited;
}

TEST(CfgRead, OnlyTheLinksTheSaveWouldFollowAndOnlyARegularFile) {
  FrameBoxes boxes;
  const fs::path dir = fs::absolute("read_links");
  fs::remove_all(dir);
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(01777));
  write_file((dir / "private.cfg").string(), "best_result = 99\n");
  fs::create_symlink(dir / "private.cfg", dir / "shared" / "mine.cfg");
  ASSERT_EQ(::mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null.cfg");

  const struct Case {
    const char* name;
    bool read;
  } cases[] = {{"shared/mine.cfg", true}, {"fifo.cfg", false}, {"null.cfg", false}};
  for (const Case& c : cases) {
    cfgCTy cfg;
    EXPECT_TRUE(load_ends(cfg, dir / c.name)) << c.name << ": the reading waited for a writer";
    EXPECT_STREQ(cfg.GetStr("best_result"), c.read ? "99" : "") << c.name;
  }

  if (geteuid() == 0) {
    // Planted by another user in a folder anyone may write: it leads to the
    // player's own file, which the game would then replace.
    fs::create_symlink(dir / "private.cfg", dir / "shared" / "planted.cfg");
    ASSERT_EQ(::lchown((dir / "shared" / "planted.cfg").c_str(), 65534, gid_t(-1)), 0);
    cfgCTy cfg;
    cfg.Load((dir / "shared" / "planted.cfg").c_str());
    EXPECT_STREQ(cfg.GetStr("best_result"), "");
    const std::string said = "the configuration '" + (dir / "shared" / "planted.cfg").string() +
                             "' is not read: it is reached through a link that another user owns";
    EXPECT_NE(own_log().find(said), std::string::npos) << said << " not in the log";
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

// A shared configuration that another member made a gigabyte long (holes
// cost no disk) took seconds to read, and its save gigabytes of memory and
// a .bak of a gigabyte of zeros. Past its limit it is not read, the log
// says why, the game's own values stand, and no save touches it: the file
// keeps every byte, and no .bak is made. At the limit it is read.
TEST(CfgRead, AFilePastItsLimitIsNeitherReadNorSaved) {
  FrameBoxes boxes;
  const fs::path dir = fs::absolute("read_limit");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string text = "best_result = 99\n";
  const fs::path at = dir / "at.cfg", past = dir / "past.cfg";
  ASSERT_TRUE(planted::put(planted::Kind::holes, at.string(), CFG_FILE_MAX, text));
  ASSERT_TRUE(planted::put(planted::Kind::holes, past.string(), CFG_FILE_MAX + 1, text));
  cfgCTy within;
  within.Load(at.c_str());
  EXPECT_STREQ(within.GetStr("best_result"), "99");

  struct stat before {};
  ASSERT_EQ(::stat(past.c_str(), &before), 0);
  cfgCTy cfg;
  cfg.SetInt("best_result", 7);
  cfg.Load(past.c_str());
  EXPECT_STREQ(cfg.GetStr("best_result"), "7");
  ASSERT_NE(cfg.File(), nullptr);
  EXPECT_TRUE(cfg.File()->Unfollowed());
  EXPECT_EQ(cfg.File()->Why(), "it is larger than 65536 bytes");
  const std::string said = "[frame] error: the configuration '" + past.string() +
                           "' is not read: it is larger than 65536 bytes; the game's own settings are used, and they "
                           "are not saved";
  EXPECT_NE(own_log().find(said), std::string::npos) << said << " not in the log";

  cfg.SetInt("best_result", 8);
  errno = 0;
  EXPECT_FALSE(cfg.Save(past.c_str()));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(cfg.SaveFailedWhy(), "it is larger than 65536 bytes");
  struct stat after {};
  ASSERT_EQ(::stat(past.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(past.string()).substr(0, text.size() + 1), text + '\0');
  EXPECT_FALSE(fs::exists(dir / "past.cfg.bak"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "a file was made beside it";
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

}  // namespace
