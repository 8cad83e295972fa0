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

#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"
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

}  // namespace
