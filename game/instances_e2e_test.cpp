// Several starts of the program on X servers of the test's own, as a
// player's desktop makes them: two starts launched together (a double-click)
// on one display leave one game running there; a start on another display
// runs its own game, unless it would write the configuration that another
// game holds; a copy under another name, with its own configuration, runs
// beside the first. A start with or without a runtime folder in its
// environment finds the player's game all the same; another user's game
// runs beside it. Nothing another user can hold of a configuration or of
// the window's lock stops a game or holds it up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_xclient.h"
#include "game/test_xinput.h"
#include "platform/test/test_openbox.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// Mapped top-level windows with this title (no window manager runs, so they
// are the root's children).
int windows_shown(Display* dpy, const std::string& title) {
  XSync(dpy, False);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
  int count = 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name && title == name)
      ++count;
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return count;
}

std::vector<std::string> on_display(const std::string& display) {
  return environment({"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"},
                     {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"});
}

// Waits until `count` windows of the title are shown, or the game ends.
bool wait_shown(Display* dpy, const std::string& title, int count, Program& game) {
  return wait_for(game, [&] { return windows_shown(dpy, title) >= count; });
}

// A start refused since another game holds the configuration says so in a
// notice on its display, where a player who started it from a desktop sees
// it, and ends once the player has pressed Enter on it.
::testing::AssertionResult refusal_shown(Display* dpy, Program& game, const fs::path& err) {
  Window box = 0;
  if (!wait_until(
          [&] { return (box = testx::viewable_named(dpy, DefaultRootWindow(dpy), "Game not started")) != 0; },
          std::chrono::seconds(60), [&] { return game.Reap(); }))
    return ::testing::AssertionFailure() << "no notice came; " << (game.ended ? exit_text(game) : "running")
                                         << "; stderr:\n" << slurp(err);
  testx::press_on(dpy, box, XK_Return);
  return ::testing::AssertionSuccess();
}

// Ends a running game as a session's end does; it saves and ends by itself.
void end_game(Program& game) {
  if (game.Reap()) return;
  kill(game.pid, SIGTERM);
  EXPECT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the game ran on after SIGTERM";
}

// The program a test starts is the real one, whose private folders are the
// player's real ones; whoever runs the tests, its locks are made in the
// test's own /tmp, and nothing of it in the player's folders.
TEST(InstancesE2E, TheProgramsLocksAreInTheTestsOwnPlaces) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("own_places", "WND_NAME = Own places " + std::to_string(getpid()) + "\nmusic = 0\n", at));
  const fs::path presents = at.work / "presents.txt", err = at.work / "stderr.txt";
  Program game(at.program, at.work, headless_environment(presents), err);
  ASSERT_TRUE(first_frame(game, presents, err));
  const std::string uid = std::to_string(geteuid());
  const fs::path mine = places().tmp / ("vorel-" + uid);
  std::vector<std::string> locks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(mine, error))
    if (entry.path().extension() == ".lock") locks.push_back(entry.path().filename().string());
  EXPECT_GE(locks.size(), 2u) << "the window's and the configuration's locks are not in " << mine;
  for (const std::string& lock : locks) {
    for (const fs::path& real : {fs::path("/tmp/vorel-" + uid), fs::path("/run/user/" + uid + "/vorel")}) {
      EXPECT_FALSE(fs::exists(real / lock)) << real / lock;
    }
  }
  end_game(game);
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << exit_text(game) << "\n" << slurp(err);
  fs::remove_all(at.work);
}

TEST(InstancesE2E, TwoStartsAtOnceOnOneDisplayRunOneGame) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "Two starts " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install("two_starts", "WND_NAME = " + title + "\nmusic = 0\n", at));
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  for (int round = 0; round < 6; ++round) {
    // Every other round the second start names the display with its screen
    // (":N.0"): the same display all the same.
    const std::string second_display = server.display() + (round % 2 ? ".0" : "");
    SCOPED_TRACE("round " + std::to_string(round) + ", second start on " + second_display);
    const fs::path err_a = at.work / "stderr_a.txt", err_b = at.work / "stderr_b.txt";
    Program a(at.program, at.work, on_display(server.display()), err_a);
    Program b(at.program, at.work, on_display(second_display), err_b);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    auto said = [&] { return "first start:\n" + slurp(err_a) + "second start:\n" + slurp(err_b); };

    // One of them ends by itself; two windows mean two games.
    for (auto until = Clock::now() + std::chrono::seconds(60);
         Clock::now() < until && !a.Reap() && !b.Reap() && windows_shown(dpy, title) < 2;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(a.ended || b.ended) << windows_shown(dpy, title) << " games ran on one display\n" << said();
    Program& left = a.ended ? a : b;
    Program& stays = a.ended ? b : a;
    EXPECT_TRUE(WIFEXITED(left.status) && WEXITSTATUS(left.status) == 0) << exit_text(left) << "\n" << said();
    EXPECT_NE(slurp(a.ended ? err_a : err_b).find("already running"), std::string::npos) << said();

    ASSERT_TRUE(wait_shown(dpy, title, 1, stays)) << "the game that stayed shows no window; " << exit_text(stays)
                                                  << "\n" << said();
    EXPECT_EQ(windows_shown(dpy, title), 1);
    end_game(stays);
    EXPECT_TRUE(WIFEXITED(stays.status) && WEXITSTATUS(stays.status) == 0) << exit_text(stays) << "\n" << said();
  }
  XCloseDisplay(dpy);
  fs::remove_all(at.work);
}

TEST(InstancesE2E, AnotherDisplayRunsItsOwnGameButNeverOnAConfigurationInUse) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "Two displays " + std::to_string(getpid());
  const std::string settings = "WND_NAME = " + title + "\nmusic = 0\n";
  Installed a, b, linked;
  ASSERT_TRUE(install("display_a", settings, a));
  ASSERT_TRUE(install("display_b", settings, b));
  // A kept configuration: a link to the first folder's file.
  ASSERT_TRUE(install("display_linked", settings, linked));
  fs::remove(linked.cfg);
  fs::create_symlink(a.cfg, linked.cfg);

  testx::Xvfb first, second;
  if (first.display().empty() || second.display().empty()) FAIL() << (first.display().empty() ? first : second).failure();
  Display* dpy1 = testx::open_display(first.display());
  Display* dpy2 = testx::open_display(second.display());
  ASSERT_NE(dpy1, nullptr);
  ASSERT_NE(dpy2, nullptr);

  Program game_a(a.program, a.work, on_display(first.display()), a.work / "stderr.txt");
  ASSERT_TRUE(wait_shown(dpy1, title, 1, game_a)) << exit_text(game_a) << "\n" << slurp(a.work / "stderr.txt");
  const std::string cfg_before = slurp(a.cfg);

  // Starts on the second display that would write the first game's
  // configuration: the same folder's program, and one whose configuration
  // is a link to it.
  const fs::path real_cfg = fs::canonical(a.cfg);
  for (const Installed* at : {&a, &linked}) {
    SCOPED_TRACE("started from " + at->work.string());
    const fs::path err = at->work / "stderr_refused.txt";
    Program refused(at->program, at->work, on_display(second.display()), err);
    EXPECT_TRUE(refusal_shown(dpy2, refused, err));
    ASSERT_TRUE(refused.WaitEnd(std::chrono::seconds(60))) << "it ran on";
    EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1) << exit_text(refused) << "\n"
                                                                               << slurp(err);
    EXPECT_NE(slurp(err).find("the configuration '" + real_cfg.string() + "' is in use by another game"),
              std::string::npos)
        << slurp(err);
    EXPECT_EQ(windows_shown(dpy2, title), 0);
  }
  EXPECT_EQ(slurp(a.cfg), cfg_before) << "a refused start wrote the configuration";
  EXPECT_TRUE(fs::is_symlink(linked.cfg));

  // Another folder's program on the second display: its own game there.
  Program game_b(b.program, b.work, on_display(second.display()), b.work / "stderr.txt");
  EXPECT_TRUE(wait_shown(dpy2, title, 1, game_b)) << exit_text(game_b) << "\n" << slurp(b.work / "stderr.txt");

  // A copy under another name beside the first, its configuration a copy of
  // the first one's (the same window title), on the first display.
  const fs::path copy = a.work / "linepuzzle_copy";
  fs::copy_file(a.program, copy);
  fs::copy_file(a.cfg, a.work / "linepuzzle_copy.cfg");
  Program game_copy(copy, a.work, on_display(first.display()), a.work / "stderr_copy.txt");
  EXPECT_TRUE(wait_shown(dpy1, title, 2, game_copy)) << exit_text(game_copy) << "\n"
                                                     << slurp(a.work / "stderr_copy.txt");

  EXPECT_FALSE(game_a.Reap());
  for (Program* game : {&game_a, &game_b, &game_copy}) end_game(*game);
  XCloseDisplay(dpy1);
  XCloseDisplay(dpy2);
  for (const Installed* at : {&a, &b, &linked}) fs::remove_all(at->work);
}

// Another user ("nobody") holding what it can of the configuration `cfg`
// before the player starts: the name the configuration's lock once had,
// which anyone could bind, and a read lock on the file, which anyone who
// may read it can take. It holds them until it is killed.
struct Squatter {
  pid_t pid = -1;
  bool holds = false;

  explicit Squatter(const fs::path& cfg) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : fs::canonical(cfg).string()) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "vorel-file-%016llx", static_cast<unsigned long long>(hash));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (!plat::testing::become({65534, 65534})) _exit(3);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name, std::strlen(name));  // abstract: a leading NUL
      const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr),
                              socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name))) == 0 &&
                         listen(s, 4) == 0;
      const int fd = open(cfg.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock l {};
      l.l_type = F_RDLCK;
      l.l_whence = SEEK_SET;
      const char held = bound && fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0 ? '1' : '0';
      if (write(fds[1], &held, 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    holds = pid > 0 && poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c == '1';
    close(fds[0]);
  }
  ~Squatter() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Nothing another user may do to a configuration it may only read keeps
// the player's game from starting; a game of anyone who may write it is
// still refused while one runs.
TEST(InstancesE2E, AnotherUserStopsNoGameButAGameOnAConfigurationInUseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (const std::string why = plat::testing::unreachable_by(65534, 65534, VR_TEST_WORK_DIR); !why.empty())
    GTEST_SKIP() << why;
  const std::string title = "Squatted " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install("squatted", "WND_NAME = " + title + "\nmusic = 0\n", at));
  fs::permissions(at.cfg, fs::perms(0644));
  const fs::path real_cfg = fs::canonical(at.cfg);
  testx::Xvfb first, second;
  if (first.display().empty() || second.display().empty()) FAIL() << (first.display().empty() ? first : second).failure();
  Display* dpy1 = testx::open_display(first.display());
  Display* dpy2 = testx::open_display(second.display());
  ASSERT_NE(dpy1, nullptr);
  ASSERT_NE(dpy2, nullptr);
  const std::string in_use = "the configuration '" + real_cfg.string() + "' is in use by another game";
  // A start on the second display that must be refused.
  auto refused = [&](const fs::path& program, const std::string& what) {
    SCOPED_TRACE(what);
    const fs::path err = at.work / "stderr_refused.txt";
    Program game(program, at.work, on_display(second.display()), err);
    EXPECT_TRUE(refusal_shown(dpy2, game, err));
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(60))) << "it ran on";
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1) << exit_text(game) << "\n" << slurp(err);
    EXPECT_NE(slurp(err).find(in_use), std::string::npos) << slurp(err);
    EXPECT_EQ(windows_shown(dpy2, title), 0);
  };
  {
    Squatter nobody(at.cfg);
    ASSERT_TRUE(nobody.holds);
    const fs::path err = at.work / "stderr.txt";
    Program game(at.program, at.work, on_display(first.display()), err);
    ASSERT_TRUE(wait_shown(dpy1, title, 1, game)) << exit_text(game) << "\n" << slurp(err);
    EXPECT_NE(slurp(err).find("the configuration '" + real_cfg.string() + "' is not locked against other games"),
              std::string::npos)
        << slurp(err);
    // The player's own second game is refused all the same.
    refused(at.program, "the player's second game");
    end_game(game);
  }
  // The file may be written by another user too: that user's game waits
  // for the player's to end.
  fs::permissions(at.cfg, fs::perms(0666));
  const fs::path as_nobody = at.work / "as_nobody.sh";
  std::ofstream(as_nobody) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '"
                           << at.program.string() << "'\n";
  fs::permissions(as_nobody, fs::perms(0755));
  const fs::path err = at.work / "stderr.txt";
  Program game(at.program, at.work, on_display(first.display()), err);
  ASSERT_TRUE(wait_shown(dpy1, title, 1, game)) << exit_text(game) << "\n" << slurp(err);
  EXPECT_EQ(slurp(err).find("not locked"), std::string::npos) << slurp(err);
  refused(as_nobody, "another user's game");
  end_game(game);
  XCloseDisplay(dpy1);
  XCloseDisplay(dpy2);
  fs::remove_all(at.work);
}

// A start from a terminal of su or sudo, or a shell started outside the
// session, has no XDG_RUNTIME_DIR, or another one: it still finds the game
// the player started from the desktop on that display, whatever the
// configuration (one the game locks itself, a missing one, a read-only
// one), brings it forward and ends with status 0.
TEST(InstancesE2E, AStartWithOrWithoutARuntimeFolderFindsThePlayersGame) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "One lock " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install("one_lock", "WND_NAME = " + title + "\nmusic = 0\n", at));
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  // A runtime folder as a login makes one: the player's, closed to others.
  const fs::path runtime = at.work / "run";
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  const std::string shipped = slurp(at.cfg);

  enum Config { Regular, Missing, ReadOnly };
  const struct Case {
    const char* what;
    Config config;
    bool first_has_runtime;
  } cases[] = {
      {"a regular configuration, the second start without a runtime folder", Regular, true},
      {"a regular configuration, the second start with a runtime folder", Regular, false},
      {"a missing configuration", Missing, true},
      {"a read-only configuration", ReadOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(at.cfg);
    if (c.config != Missing) {
      std::ofstream(at.cfg) << shipped;
      fs::permissions(at.cfg, fs::perms(c.config == ReadOnly ? 0444 : 0644));
    }
    // A missing configuration names the window as the program's defaults do.
    const std::string shown = c.config == Missing ? "Rorez Evozu Veza" : title;
    auto env = [&](bool runtime_set) {
      std::vector<std::string> e = on_display(server.display());
      std::erase_if(e, [](const std::string& kv) { return kv.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
      if (runtime_set) e.push_back("XDG_RUNTIME_DIR=" + runtime.string());
      return e;
    };
    const fs::path err_first = at.work / "stderr_first.txt", err_second = at.work / "stderr_second.txt";
    Program first(at.program, at.work, env(c.first_has_runtime), err_first);
    ASSERT_TRUE(wait_shown(dpy, shown, 1, first)) << exit_text(first) << "\n" << slurp(err_first);

    Program second(at.program, at.work, env(!c.first_has_runtime), err_second);
    // Two windows mean two games: no need to wait longer.
    wait_until([&] { return second.Reap() || windows_shown(dpy, shown) >= 2; }, std::chrono::seconds(60));
    EXPECT_TRUE(second.Reap()) << "the second start ran a game of its own; " << windows_shown(dpy, shown)
                               << " windows\n" << slurp(err_second);
    second.Kill();
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << exit_text(second) << "\n"
                                                                             << slurp(err_second);
    EXPECT_NE(slurp(err_second).find("was brought to the front"), std::string::npos) << slurp(err_second);
    EXPECT_EQ(windows_shown(dpy, shown), 1);
    EXPECT_EQ(slurp(err_first).find("without the check"), std::string::npos) << slurp(err_first);
    // A read-only configuration is not written: the game says so and ends with status 1.
    end_game(first);
    EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == (c.config == ReadOnly ? 1 : 0))
        << exit_text(first) << "\n" << slurp(err_first);
  }
  // Nothing of the game's in the runtime folder.
  EXPECT_TRUE(fs::is_empty(runtime));
  XCloseDisplay(dpy);
  fs::remove_all(at.work);
}

// A game the player minimised under a window manager: a second start
// brings it back, restored (the manager takes it as a normal window again,
// shown on the screen), and ends.
TEST(InstancesE2E, ASecondStartRestoresAMinimisedGame) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "Minimised " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install("minimised", "WND_NAME = " + title + "\nmusic = 0\n", at));
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  testx::Openbox wm(dpy, server.display());
  if (!wm.running()) FAIL() << wm.failure();
  const Window root = DefaultRootWindow(dpy);

  const fs::path err_first = at.work / "stderr_first.txt", err_second = at.work / "stderr_second.txt";
  Program first(at.program, at.work, on_display(server.display()), err_first);
  Window game = 0;
  ASSERT_TRUE(wait_for(first, [&] { return (game = testx::viewable_named(dpy, root, title)) != 0; }))
      << exit_text(first) << "\n" << slurp(err_first);
  // The player minimises it: the manager unmaps it and says it is iconic.
  XIconifyWindow(dpy, game, DefaultScreen(dpy));
  XSync(dpy, False);
  ASSERT_TRUE(wait_for(first, [&] {
    XSync(dpy, False);
    return testx::wm_state(dpy, game) == IconicState;
  })) << "the manager did not minimise it";

  Program second(at.program, at.work, on_display(server.display()), err_second);
  ASSERT_TRUE(second.WaitEnd(std::chrono::seconds(60))) << "the second start ran on";
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << exit_text(second) << "\n"
                                                                           << slurp(err_second);
  EXPECT_NE(slurp(err_second).find("was brought to the front"), std::string::npos) << slurp(err_second);
  EXPECT_TRUE(wait_for(first, [&] {
    XSync(dpy, False);
    return testx::wm_state(dpy, game) == NormalState && testx::viewable_named(dpy, root, title) == game;
  })) << "the game stayed minimised: WM_STATE " << testx::wm_state(dpy, game);
  end_game(first);
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << exit_text(first) << "\n"
                                                                         << slurp(err_first);
  XCloseDisplay(dpy);
  fs::remove_all(at.work);
}

// Another user's game beside the player's on the same display: each user
// has a lock of their own, so both run, and a second start of either
// brings forward that user's own game.
TEST(InstancesE2E, AnotherUsersGameOnTheSameDisplayRunsBesideThePlayers) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (const std::string why = plat::testing::unreachable_by(65534, 65534, VR_TEST_WORK_DIR); !why.empty())
    GTEST_SKIP() << why;
  const std::string title = "Two players " + std::to_string(getpid());
  const std::string settings = "WND_NAME = " + title + "\nmusic = 0\n";
  Installed mine, theirs;
  ASSERT_TRUE(install("player", settings, mine));
  ASSERT_TRUE(install("other_player", settings, theirs));
  for (const auto& entry : fs::recursive_directory_iterator(theirs.work))
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(theirs.work.c_str(), 65534, 65534), 0);
  const fs::path as_nobody = mine.work / "as_nobody.sh";
  std::ofstream(as_nobody) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '"
                           << theirs.program.string() << "'\n";
  fs::permissions(as_nobody, fs::perms(0755));
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  const std::vector<std::string> env = on_display(server.display());

  Program game(mine.program, mine.work, env, mine.work / "stderr.txt");
  ASSERT_TRUE(wait_shown(dpy, title, 1, game)) << exit_text(game) << "\n" << slurp(mine.work / "stderr.txt");
  Program other(as_nobody, theirs.work, env, mine.work / "stderr_other.txt");
  ASSERT_TRUE(wait_shown(dpy, title, 2, other)) << "the other user's game did not run beside; " << exit_text(other)
                                                << "\n" << slurp(mine.work / "stderr_other.txt");
  for (const fs::path* start : std::initializer_list<const fs::path*>{&mine.program, &as_nobody}) {
    SCOPED_TRACE(start->string());
    const fs::path err = mine.work / "stderr_second.txt";
    Program second(*start, start == &as_nobody ? theirs.work : mine.work, env, err);
    ASSERT_TRUE(second.WaitEnd(std::chrono::seconds(60))) << "the second start ran on";
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << exit_text(second) << "\n"
                                                                             << slurp(err);
    EXPECT_NE(slurp(err).find("was brought to the front"), std::string::npos) << slurp(err);
    EXPECT_EQ(windows_shown(dpy, title), 2);
  }
  for (Program* p : {&game, &other}) {
    end_game(*p);
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 0) << exit_text(*p);
  }
  XCloseDisplay(dpy);
  fs::remove_all(mine.work);
  fs::remove_all(theirs.work);
}

// Another user (nobody) holds, before the player (root) starts, every name
// the game's locks had or might take: the abstract name the window's lock
// once had, which any user could bind, and /tmp/vorel-0 and /tmp/vr-share-0
// made its own. The game runs in a /tmp and a /run/user of the test's own
// (see test_program::places), so the folders squatted for it are no other
// program's. Without a runtime folder of the player's it starts without
// the check for another game and says why; with one, it keeps the check
// there, and a second start brings the first one forward.
TEST(InstancesE2E, AnotherUserHoldingTheNamesFirstNeitherStopsNorHoldsUpTheGame) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "Squatted " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install("squatted", "WND_NAME = " + title + "\nmusic = 0\n", at));
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const fs::path tmp = places().tmp, runtime = places().run_user / "0";
  // The places stay for the whole process: a run before this one (the test
  // repeated) left its runtime folder, which the first row must not find.
  fs::remove_all(runtime);
  for (const char* name : {"vorel-0", "vr-share-0"}) {
    fs::create_directory(tmp / name);
    chmod((tmp / name).c_str(), 0700);
    ASSERT_EQ(chown((tmp / name).c_str(), 65534, 65534), 0);
  }
  // The window lock's old name: its user, and a hash of the display, the
  // program's name, its class and the title.
  const std::string key = "x11:" + server.display() + '\0' + at.program.filename().string() + '\0' +
                          "gameappwndclass" + '\0' + title;
  unsigned long long hash = 1469598103934665603ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char old_name[64];
  const int old_len = std::snprintf(old_name, sizeof old_name, "%cvorel-window-0-%016llx", '\0', hash);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, old_name, size_t(old_len));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (!plat::testing::become({65534, 65534}) ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + old_len)) != 0 ||
        listen(fd, 8) != 0 || write(ready[1], "1", 1) != 1)
      std::_Exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool squatting = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  struct Killer {
    pid_t pid;
    ~Killer() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } killer{squatter};
  ASSERT_TRUE(squatting) << "the other user could not bind the old name";

  const std::string unchecked = "runs without the check for another game on this display";
  const std::vector<std::string> env = on_display(server.display());
  for (const bool has_runtime : {false, true}) {
    SCOPED_TRACE(has_runtime ? "a runtime folder of the player's" : "no runtime folder");
    if (has_runtime && !fs::is_directory("/run/user")) GTEST_SKIP() << "no /run/user to stand in for";
    if (has_runtime) {
      fs::create_directory(runtime);
      chmod(runtime.c_str(), 0700);
    }
    const fs::path err = at.work / (has_runtime ? "stderr_runtime.txt" : "stderr_tmp.txt");
    Program game(at.program, at.work, env, err);
    ASSERT_TRUE(wait_shown(dpy, title, 1, game)) << "the game did not start; " << exit_text(game) << "\n"
                                                 << slurp(err);
    if (!has_runtime) {
      // Said on the terminal and in the log, with the reason.
      const std::string said = slurp(err);
      EXPECT_NE(said.find(unchecked), std::string::npos) << said;
      EXPECT_NE(said.find("'/tmp/vorel-0' belongs to another user"), std::string::npos) << said;
      EXPECT_NE(slurp(at.work / (at.program.filename().string() + ".log")).find(unchecked), std::string::npos);
    } else {
      EXPECT_EQ(slurp(err).find(unchecked), std::string::npos) << slurp(err);
      const fs::path err2 = at.work / "stderr_second.txt";
      Program second(at.program, at.work, env, err2);
      ASSERT_TRUE(second.WaitEnd(std::chrono::seconds(60))) << "the second start ran on";
      EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << exit_text(second);
      EXPECT_NE(slurp(err2).find("was brought to the front"), std::string::npos) << slurp(err2);
      EXPECT_EQ(windows_shown(dpy, title), 1);
      EXPECT_TRUE(fs::is_directory(runtime / "vorel") && !fs::is_empty(runtime / "vorel"))
          << "the locks are not in the runtime folder";
    }
    // Nothing of the game's in the other user's folders, which stay theirs.
    for (const char* name : {"vorel-0", "vr-share-0"}) {
      struct stat st {};
      EXPECT_EQ(stat((tmp / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u) << name;
      EXPECT_TRUE(fs::is_empty(tmp / name)) << name;
    }
    end_game(game);
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << exit_text(game) << "\n" << slurp(err);
  }
  XCloseDisplay(dpy);
  fs::remove_all(at.work);
}

}  // namespace
