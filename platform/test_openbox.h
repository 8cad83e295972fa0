// Test support: openbox, a window manager that frames windows, on a test's
// own X server, ended with the object. running() is false when it could not
// be started (not installed) or never framed a window.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace testx {

class Openbox {
 public:
  // `dpy` is the test's connection to the server named `display`.
  Openbox(Display* dpy, const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char prog[] = "openbox", no_sm[] = "--sm-disable";
    char* argv[] = {prog, no_sm, nullptr};
    if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;
    // It manages windows once it frames one: it names its check window on
    // the root before it takes requests, and a window mapped in between
    // would be left unmapped.
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!running_ && std::chrono::steady_clock::now() < until) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, probe, &root, &parent, &children, &n)) running_ = parent != root;
      if (children) XFree(children);
      if (!running_) {
        // Mapped before it took the screen: asked again.
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
  }
  ~Openbox() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace testx
