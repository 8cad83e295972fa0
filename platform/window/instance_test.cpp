#include "platform/window/instance.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/instance_seams.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_private_dir.h"
#include "platform/test/test_self_child.h"
#include "platform/test/test_window.h"

namespace {

namespace fs = std::filesystem;

const char kProgram[] = "instance_test";

using plat::testing::answer;
using Child = plat::testing::SelfChild;

// ---- finding the first program's window ----

TEST(InstanceChild, SecondProgram) {
  const char* cls = std::getenv("VR_FIND_CLASS");
  const char* title = std::getenv("VR_FIND_TITLE");
  if (!cls || !title) GTEST_SKIP() << "runs only as the second program of Instance.FindsTheFirstProgram";
  plat::instance_claim(kProgram, "Names the program", "");
  HWND w = FindWindowA(cls, title);
  if (!w) std::_Exit(1);
  std::_Exit(SetForegroundWindow(w) ? 0 : 2);
}

TEST(Instance, FindsTheFirstProgramAndAsksItToComeForward) {
  plat::instance_claim(kProgram, "Names the program", "");
  std::string title = "Instance test " + std::to_string(getpid());
  testwin::RecordingWindow first(WS_POPUP | WS_VISIBLE, 50, 50, title);
  ASSERT_NE(first.hwnd, nullptr);
  EXPECT_EQ(FindWindowA(first.class_name().c_str(), title.c_str()), first.hwnd);  // our own, directly
  ShowWindow(first.hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(first.hwnd));

  // The second program's answer comes once this one has raised the window
  // from its message pump.
  auto second = [&](const std::string& cls, const std::string& t) {
    Child c("InstanceChild.SecondProgram", {"VR_FIND_CLASS=" + cls, "VR_FIND_TITLE=" + t});
    return c.Wait([&] { first.pump(); });
  };
  EXPECT_EQ(second(first.class_name(), title + " other"), 1);  // another title does not count
  EXPECT_EQ(second("OtherClass", title), 1);
  EXPECT_EQ(instance_test_raise_requests(first.hwnd), 0);

  // Class names compare without regard to letter case.
  std::string upper = first.class_name();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_EQ(second(upper, title), 0);
  EXPECT_EQ(instance_test_raise_requests(first.hwnd), 1);
  EXPECT_FALSE(IsIconic(first.hwnd));
  EXPECT_EQ(GetForegroundWindow(), first.hwnd);

  // Not on another display.
  {
    Child c("InstanceChild.SecondProgram", {"VR_FIND_CLASS=" + first.class_name(), "VR_FIND_TITLE=" + title,
                                       "DISPLAY=:" + std::to_string(4000 + getpid() % 1000)});
    EXPECT_EQ(c.Wait([&] { first.pump(); }), 1);
  }

  // Once the window is gone, so is the lock.
  std::string cls = first.class_name();
  DestroyWindow(first.hwnd);
  EXPECT_EQ(second(cls, title), 1);
}

// ---- the display ----

TEST(Instance, DisplayKeysNameOneDisplayOneWay) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
  std::string saved[2];
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  // DISPLAY, WAYLAND_DISPLAY (null: unset), and a case that names the same display.
  struct Case {
    const char *x, *wayland, *same_x, *same_wayland;
    bool same;
  } cases[] = {
      {":1", nullptr, ":1.0", nullptr, true},
      {":1", nullptr, "unix:1.2", nullptr, true},
      {":1", nullptr, ":01", nullptr, true},
      {":1", "wayland-0", ":1", nullptr, true},  // X decides where X is
      {":1", nullptr, ":2", nullptr, false},
      {":1", nullptr, ":10", nullptr, false},
      {":1", nullptr, "otherhost:1", nullptr, false},
      {"localhost:10.0", nullptr, ":10", nullptr, false},  // a forwarded display is another server
      {nullptr, "wayland-1", nullptr, "wayland-1", true},
      {nullptr, "wayland-1", nullptr, "wayland-2", false},
      {nullptr, "wayland-1", ":1", nullptr, false},
      {nullptr, nullptr, nullptr, nullptr, true},
  };
  auto key = [&](const char* x, const char* wayland) {
    if (x) setenv("DISPLAY", x, 1); else unsetenv("DISPLAY");
    if (wayland) setenv("WAYLAND_DISPLAY", wayland, 1); else unsetenv("WAYLAND_DISPLAY");
    return plat::instance_display_key();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x ? c.x : "-") + " " + (c.wayland ? c.wayland : "-") + " vs " +
                 (c.same_x ? c.same_x : "-") + " " + (c.same_wayland ? c.same_wayland : "-"));
    const std::string a = key(c.x, c.wayland), b = key(c.same_x, c.same_wayland);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a == b, c.same) << a << " / " << b;
  }
  for (int i = 0; i < 2; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1); else unsetenv(names[i]);
  }
}

// ---- the locks ----

// Runs only as the holder of the lock tests: takes the lock named in its
// environment, says whether it has it, and keeps it until it is killed.
TEST(InstanceChild, HoldsALock) {
  const char* kind = std::getenv("VR_HOLD");
  if (!kind) GTEST_SKIP() << "runs only as the holder of the lock tests";
  const bool held =
      plat::instance_claim(std::getenv("VR_HOLD_PROGRAM"), "LockClass", std::getenv("VR_HOLD_TITLE")) ==
      plat::InstanceClaim::Held;
  answer(held ? '1' : '0');
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::_Exit(0);
}

TEST(Instance, OneProgramPerDisplayNameAndWindowUntilItEndsHoweverItEnds) {
  // This process holds what it took for good: a title of each run's own.
  static int runs = 0;
  const std::string title = "Lock test " + std::to_string(getpid()) + " " + std::to_string(++runs);
  const std::string display = ":" + std::to_string(3000 + getpid() % 1000);
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";

  Child holder("InstanceChild.HoldsALock", {"VR_HOLD=window", "VR_HOLD_PROGRAM=lp", "VR_HOLD_TITLE=" + title,
                                       "DISPLAY=" + display});
  ASSERT_EQ(holder.Answer(), '1');
  const struct Case {
    std::string display, program, cls, title;
    bool free;
  } cases[] = {
      {display, "lp", "LockClass", title, false},
      {display + ".0", "lp", "LockClass", title, false},
      {display, "lp", "LOCKCLASS", title, false},
      {display + "1", "lp", "LockClass", title, true},  // another display
      {display, "lp_copy", "LockClass", title, true},   // a copy under another name
      {display, "lp", "LockClass", title + " 2", true},
      {display, "lp", "OtherClass", title, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display + " " + c.program + " " + c.cls + " " + c.title);
    setenv("DISPLAY", c.display.c_str(), 1);
    EXPECT_EQ(plat::instance_claim(c.program.c_str(), c.cls.c_str(), c.title.c_str()),
              c.free ? plat::InstanceClaim::Held : plat::InstanceClaim::Taken);
    // Held for good, once taken.
    if (c.free) {
      EXPECT_EQ(plat::instance_claim(c.program.c_str(), c.cls.c_str(), c.title.c_str()), plat::InstanceClaim::Held);
    }
  }
  // A crash leaves no lock behind.
  setenv("DISPLAY", display.c_str(), 1);
  holder.Kill();
  EXPECT_EQ(plat::instance_claim("lp", "LockClass", title.c_str()), plat::InstanceClaim::Held);
  if (saved) setenv("DISPLAY", saved_display.c_str(), 1); else unsetenv("DISPLAY");
}

// Places for the private folders of one test's own (see
// platform/test/test_private_dir.h), below a folder `leaf` of the working
// folder: for this process and, through the variable, the test programs it
// starts. Put back when the test ends.
class OwnRoots {
 public:
  explicit OwnRoots(const std::string& leaf) {
    const char* saved = std::getenv(plat::testing::kOwnRootsVariable);
    had_variable_ = saved != nullptr;
    saved_variable_ = saved ? saved : "";
    top_ = fs::absolute("instance_roots_" + std::to_string(getpid()));
    fs::remove_all(top_);
    const fs::path at = top_ / leaf;
    fs::create_directories(at / "tmp");
    fs::create_directories(at / "run_user");
    chmod((at / "tmp").c_str(), 01777);
    tmp = at / "tmp";
    run_user = at / "run_user";
    plat::testing::set_private_roots({tmp.string(), run_user.string()});
    setenv(plat::testing::kOwnRootsVariable, at.c_str(), 1);
  }
  ~OwnRoots() {
    plat::testing::set_private_roots(saved_);
    if (had_variable_) setenv(plat::testing::kOwnRootsVariable, saved_variable_.c_str(), 1);
    else unsetenv(plat::testing::kOwnRootsVariable);
    fs::remove_all(top_);
  }
  fs::path tmp, run_user;

 private:
  plat::PrivateRoots saved_ = plat::testing::private_roots();
  bool had_variable_ = false;
  std::string saved_variable_;
  fs::path top_;
};

// The hash that names a window's lock, of its display, program, class and title.
unsigned long long window_hash(const std::string& program, const std::string& cls, const std::string& title) {
  std::string lower = cls;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string key = plat::instance_display_key() + '\0' + program + '\0' + lower + '\0' + title;
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A socket bound at `name`, abstract when it starts with '@'. A path longer
// than an address holds is reached through its folder's descriptor.
int bound(const std::string& name) {
  std::string path = name;
  int dir = -1;
  if (name[0] != '@' && name.size() >= sizeof(sockaddr_un{}.sun_path)) {
    dir = open(fs::path(name).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    path = "/proc/self/fd/" + std::to_string(dir) + "/" + fs::path(name).filename().string();
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (path[0] == '@') addr.sun_path[0] = '\0';
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] != '@'));
  if (fd >= 0 && (path.size() >= sizeof addr.sun_path || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)) {
    close(fd);
    fd = -1;
  }
  if (dir >= 0) close(dir);
  return fd;
}

// Another user (nobody) takes the names of a window's lock first: the
// abstract name the lock once had, which any user could bind, and a socket
// at the lock's own place, bound there for it (no other user could enter
// the folder) and listening as that user. It answers every request as the
// game would. Neither is taken for the game, and the lock is the player's.
TEST(Instance, AnotherUserCanNeitherTakeTheLockFirstNorAnswerForTheGame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
  OwnRoots roots("squat");
  plat::instance_claim(kProgram, "Names the program", "");
  const std::string cls = "SquatClass", title = "Squatted " + std::to_string(getpid());
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", window_hash(kProgram, cls, title));
  const fs::path folder = roots.tmp / ("vorel-" + std::to_string(geteuid()));
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  const std::string names[] = {"@vorel-window-0-" + std::string(hash),
                               (folder / ("window-" + std::string(hash) + ".sock")).string()};
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t other = fork();
  if (other == 0) {
    pollfd p[2];
    for (int i = 0; i < 2; ++i) p[i] = {bound(names[i]), POLLIN, 0};
    if (p[0].fd < 0 || p[1].fd < 0 || !plat::testing::become({65534, 65534}) ||
        listen(p[0].fd, 8) != 0 || listen(p[1].fd, 8) != 0)
      std::_Exit(3);
    if (write(ready[1], "1", 1) != 1) std::_Exit(3);
    for (;;) {
      if (poll(p, 2, -1) <= 0) continue;
      for (const pollfd& q : p) {
        if (!(q.revents & POLLIN)) continue;
        const int c = accept(q.fd, nullptr, nullptr);
        char buf[16];
        if (c >= 0 && read(c, buf, sizeof buf) > 0 && send(c, "ok\n", 3, MSG_NOSIGNAL) < 0) std::_Exit(3);
        if (c >= 0) close(c);
      }
    }
  }
  close(ready[1]);
  char c = 0;
  pollfd p{ready[0], POLLIN, 0};
  const bool listening = poll(&p, 1, 30000) == 1 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (listening) {
    HWND found = FindWindowA(cls.c_str(), title.c_str());
    EXPECT_TRUE(found == nullptr || !SetForegroundWindow(found)) << "another user's listener answered for the game";
    EXPECT_EQ(plat::instance_claim(kProgram, cls.c_str(), title.c_str()), plat::InstanceClaim::Held);
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  ASSERT_TRUE(listening) << "the other user's listener did not start";
}

// A private folder too deep for a socket's address (108 bytes) still holds
// the lock, and the second program finds the first one's window there.
TEST(Instance, APrivateFolderOfALongNameHoldsTheLockAllTheSame) {
  OwnRoots roots(std::string(90, 'r') + "/" + std::string(40, 'u'));
  plat::instance_claim(kProgram, "Names the program", "");
  const std::string title = "Long folder " + std::to_string(getpid());
  testwin::RecordingWindow first(WS_POPUP | WS_VISIBLE, 50, 50, title);
  ASSERT_NE(first.hwnd, nullptr);
  Child second("InstanceChild.SecondProgram", {"VR_FIND_CLASS=" + first.class_name(), "VR_FIND_TITLE=" + title});
  EXPECT_EQ(second.Wait([&] { first.pump(); }), 0);
  EXPECT_EQ(instance_test_raise_requests(first.hwnd), 1);
}

}  // namespace
