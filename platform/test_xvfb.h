// Test support: an X server of the test's own (Xvfb on a free display
// number, at the size asked for), stopped when the object goes. display()
// is empty when no server could be started, so a test can skip.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace testx {

class Xvfb {
 public:
  explicit Xvfb(const char* geometry_text = "640x480x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    char prog[] = "Xvfb", displayfd[] = "-displayfd", three[] = "3", screen[] = "-screen", zero[] = "0",
         nolisten[] = "-nolisten", tcp[] = "tcp";
    std::string geometry = geometry_text;
    char* argv[] = {prog, displayfd, three, screen, zero, geometry.data(), nolisten, tcp, nullptr};
    bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (devnull >= 0) close(devnull);
    close(fds[1]);
    if (!started) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts connections.
    char buf[16] = {};
    ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
    close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buf, buf + n - (buf[n - 1] == '\n' ? 1 : 0));
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testx
