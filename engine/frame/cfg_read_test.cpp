// Reading the configuration goes through the links that its save and its
// lock follow, and no others; what is no regular file holds no settings; a
// file is read to its end, and one that cannot be read is not saved over.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/test_planted_files.h"
#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"
#include "platform/files/config_path.h"

namespace {

namespace fs = std::filesystem;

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
  const fs::path dir = fresh_folder("read_limit");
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

// A process that runs with the environment `env` until the object ends:
// its /proc/<pid>/environ is a file whose length says 0 but that holds the
// environment's strings.
class Environ {
 public:
  explicit Environ(std::vector<std::string> env) {
    // Made before the fork: the child only calls execve.
    std::vector<char*> strings;
    for (std::string& e : env) strings.push_back(e.data());
    strings.push_back(nullptr);
    char sleep[] = "sleep", time[] = "60";
    char* argv[] = {sleep, time, nullptr};
    int exec[2];
    if (::pipe2(exec, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve("/bin/sleep", argv, strings.data());
      ::_exit(127);
    }
    ::close(exec[1]);
    char c;
    while (pid_ > 0 && ::read(exec[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(exec[0]);  // the pipe's end went with the exec
  }
  ~Environ() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Path() const { return "/proc/" + std::to_string(pid_) + "/environ"; }

 private:
  pid_t pid_ = -1;
};

// A configuration whose file says it is 0 bytes long (as /proc files and
// those of some FUSE file systems say) holds settings all the same: it is
// read to its end, and refused as one too long when that end lies past the
// limit. Read as empty, it was saved over with the game's own settings.
TEST(CfgRead, AFileThatSaysItIsEmptyIsReadToItsEnd) {
  FrameBoxes boxes;
  const Environ settings({"best_result = 99\nWND_NAME = says 0\n"});
  struct stat st {};
  ASSERT_EQ(::stat(settings.Path().c_str(), &st), 0) << std::strerror(errno);
  ASSERT_EQ(st.st_size, 0);
  cfgCTy cfg;
  cfg.Load(settings.Path().c_str());
  EXPECT_STREQ(cfg.GetStr("best_result"), "99");
  EXPECT_STREQ(cfg.GetStr("WND_NAME"), "says 0");

  const std::string comment = "-- " + std::string(40000, 'x') + "\n";
  const Environ past({comment, comment, "best_result = 99\n"});
  cfgCTy refused;
  refused.SetInt("best_result", 7);
  refused.Load(past.Path().c_str());
  EXPECT_STREQ(refused.GetStr("best_result"), "7");
  ASSERT_NE(refused.File(), nullptr);
  EXPECT_TRUE(refused.File()->Unfollowed());
  EXPECT_EQ(refused.File()->Why(), "it is larger than 65536 bytes");
  EXPECT_TRUE(boxes.texts.empty());
}

// How many of the next streams over a text in memory fail to be made, as
// they do when memory runs out.
std::atomic<int> g_cookie_streams_failing{0};

}  // namespace

extern "C" FILE* fopencookie(void* cookie, const char* mode, cookie_io_functions_t io) noexcept {
  if (g_cookie_streams_failing > 0) {
    --g_cookie_streams_failing;
    errno = ENOMEM;
    return nullptr;
  }
  using Real = FILE* (*)(void*, const char*, cookie_io_functions_t);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fopencookie"));
  return real(cookie, mode, io);
}

namespace {

// The configuration's text was read but no stream could be made of it: it
// is refused as a file that cannot be read is, neither taken for a missing
// file nor saved over with the game's own settings.
TEST(CfgRead, AFileReadThatGivesNoStreamIsNotSavedOver) {
  FrameBoxes boxes;
  const std::string text = "best_result = 99\n";
  write_file("no_stream.cfg", text);
  cfgCTy cfg;
  g_cookie_streams_failing = 1;
  cfg.Load("no_stream.cfg");
  g_cookie_streams_failing = 0;
  EXPECT_STREQ(cfg.GetStr("best_result"), "");
  ASSERT_NE(cfg.File(), nullptr);
  EXPECT_TRUE(cfg.File()->Unfollowed());
  EXPECT_EQ(cfg.File()->Why(), std::string("it could not be read: ") + std::strerror(ENOMEM));
  cfg.SetInt("best_result", 5);
  EXPECT_FALSE(cfg.Save("no_stream.cfg"));
  EXPECT_EQ(read_file("no_stream.cfg"), text);
  EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
