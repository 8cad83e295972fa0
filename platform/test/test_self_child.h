// Test support: this test program started again as a child that runs one
// test of its own, to stand for a second program of the player's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plat::testing {

// This test program started again with `filter` and the variables `extra`
// added (or replacing this process's), fd 3 a pipe back to us.
struct SelfChild {
  pid_t pid = -1;
  int from = -1;  // its fd 3

  SelfChild(const std::string& filter, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (const std::string& x : extra) replaced |= kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string flag = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, flag.data(), nullptr};
    if (posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    from = fds[0];
  }
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;
  ~SelfChild() {
    Kill();
    if (from >= 0) close(from);
  }

  // The first byte it sends, or 0 when it sends none within the bound.
  char Answer() {
    pollfd p{from, POLLIN, 0};
    char c = 0;
    if (pid > 0 && poll(&p, 1, 30000) == 1 && read(from, &c, 1) == 1) return c;
    return 0;
  }
  // Its exit code once it has ended, calling `meanwhile` as it runs; -1 when
  // it is still running after the bound (it is killed).
  int Wait(const std::function<void()>& meanwhile = {}) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (meanwhile) meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Kill();
    return -1;
  }
  // Ends it as a crash would: no chance to let go of anything.
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// In the child: answers the test that started it.
inline void answer(char c) {
  if (write(3, &c, 1) != 1) std::_Exit(3);
}

}  // namespace plat::testing
