// Test support: an X server of the test's own (Xvfb on a free display
// number, at the size asked for), stopped when the object goes. display()
// is empty when no server could be started, and failure() then says why,
// for the test's failure: scripts/setup installs Xvfb, so a test never
// skips for want of it. Stop() ends it early. Given `auth`, the server
// takes only the clients that bring a key from that file (-auth).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/test/test_child_end.h"

extern char** environ;

namespace testx {

class Xvfb {
 public:
  // `more`: further arguments of the server's (as "-extension", "X-Resource"
  // to go without one, or "-auth", a file, for a server that asks a key).
  explicit Xvfb(const char* geometry_text = "640x480x24", std::vector<std::string> more = {}) {
    // Close-on-exec, and above fd 3: no other child inherits the pipe, and
    // the dup2 onto fd 3 below never meets the pipe's own descriptor.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      Failed(std::string("no pipe for its display number: ") + std::strerror(errno));
      return;
    }
    for (int& fd : fds) {
      const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      close(fd);
      fd = high;
    }
    if (fds[0] < 0 || fds[1] < 0) {
      Failed(std::string("no pipe for its display number: ") + std::strerror(errno));
      for (int fd : fds)
        if (fd >= 0) close(fd);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // Nothing of the test's own: a server that outlives a crashed test must
    // not hold the test runner's output open.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char prog[] = "Xvfb", displayfd[] = "-displayfd", three[] = "3", screen[] = "-screen", zero[] = "0",
         nolisten[] = "-nolisten", tcp[] = "tcp";
    std::string geometry = geometry_text;
    std::vector<char*> argv = {prog, displayfd, three, screen, zero, geometry.data(), nolisten, tcp};
    for (std::string& m : more) argv.push_back(m.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(fds[0]);
      Failed(std::string("Xvfb could not be started: ") + std::strerror(spawned));
      return;
    }
    // Xvfb writes its display number and a line end once it accepts
    // connections, and ends itself if it cannot write them: the read end
    // stays open until the server is stopped, and the wait is bounded.
    read_fd_ = fds[0];
    std::string number;
    bool timed_out = false;
    for (;;) {
      pollfd p{read_fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) {
        timed_out = true;
        break;
      }
      char c;
      if (read(read_fd_, &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      display_ = ":" + number;
      return;
    }
    if (timed_out) {
      Failed("Xvfb named no display within 30 s");
      return;
    }
    // It closed the pipe without a number: it ended, or is ending.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
      ended = waitpid(pid_, &status, WNOHANG);
      if (ended == 0) usleep(20000);
    }
    if (ended != pid_) {
      Failed("Xvfb closed its display pipe without a display number (\"" + number + "\")");
      return;
    }
    pid_ = -1;
    Failed("Xvfb " + child_end(status) + " before it took connections");
  }
  ~Xvfb() {
    Stop();
    if (read_fd_ >= 0) close(read_fd_);
  }
  const std::string& display() const { return display_; }
  // Why no server could be started, for the test's failure; "" when one runs.
  const std::string& failure() const { return failure_; }
  // Ends the server as a session's end does: its clients lose the connection.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void Failed(const std::string& what) {
    failure_ = "no X server could be started: " + what + " (scripts/setup installs Xvfb, from the package xvfb)";
  }

  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::string display_;
  std::string failure_;
};

// For a test whose death tests run it again in a child: the parent starts a
// server and names its display in the variable `name`; the child, finding
// the variable, takes that server instead of starting one of its own.
// Empty when no server could be started; `server->failure()` says why.
inline std::string display_shared_with_children(const char* name, std::unique_ptr<Xvfb>& server) {
  if (const char* inherited = std::getenv(name); inherited && *inherited) return inherited;
  server = std::make_unique<Xvfb>();
  if (server->display().empty()) return "";
  setenv(name, server->display().c_str(), 1);
  return server->display();
}

}  // namespace testx
