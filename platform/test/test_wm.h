// Test support: a window manager (openbox, icewm, ...) on a test's own X
// server, ended with the object. It runs with a home folder of its own,
// made for it and removed after it, so that no run sees what another run's
// manager wrote there. running() is false when it could not be started (not
// installed) or never framed a window, and failure() then says why, for the
// test's failure: scripts/setup installs the managers the tests start, so a
// test never skips for want of one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "platform/test/test_child_end.h"

extern char** environ;

namespace testx {

class WindowManager {
 public:
  // `dpy` is the test's connection to the server named `display`; `argv`
  // the manager's program and its arguments.
  WindowManager(Display* dpy, const std::string& display, std::vector<std::string> argv) : name_(argv.at(0)) {
    const char* tmp = getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/vr-wm-XXXXXX";
    if (!mkdtemp(home.data())) {
      Failed(std::string("no home folder for it: ") + std::strerror(errno));
      return;
    }
    home_ = home;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      bool replaced = false;
      for (const char* name : {"DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="})
        replaced = replaced || kv.rfind(name, 0) == 0;
      if (!replaced) env.push_back(kv);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home_);
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
    env.push_back("XDG_CACHE_HOME=" + home_ + "/.cache");
    env.push_back("XDG_DATA_HOME=" + home_ + "/.local/share");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      Failed(std::string("it could not be started: ") + std::strerror(spawned));
      return;
    }
    // It manages windows once it frames one: it names its check window on
    // the root before it takes requests, and a window mapped in between
    // would be left unmapped.
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool ended = false;  // it ended before it framed the probe: no use waiting on
    while (!running_ && !ended && std::chrono::steady_clock::now() < until) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, probe, &root, &parent, &children, &n)) running_ = parent != root;
      if (children) XFree(children);
      if (!running_) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        // Mapped before it took the screen: asked again.
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    if (running_) return;
    if (!ended) {
      Failed("it framed no window within 30 s");
      return;
    }
    pid_ = -1;
    Failed("it " + child_end(status) + " before it framed a window");
  }
  ~WindowManager() {
    if (pid_ > 0) {
      // Some managers (fluxbox) do not end on SIGTERM: after a bounded wait
      // they are killed.
      kill(pid_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool running() const { return running_; }
  // Why it is not running, for the test's failure; "" when it is.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }

 private:
  void Failed(const std::string& what) {
    failure_ = name_ + ", the window manager, is not running: " + what + " (scripts/setup installs " + name_ + ")";
  }

  std::string name_;
  std::string home_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string failure_;
};

}  // namespace testx
