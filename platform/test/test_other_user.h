// Test support for the tests that play as other users: a step run in a
// forked child that becomes another user (groups, group, then uid), and
// whether such a user can reach the places the test made for it at all. A
// build tree below a folder other users may not enter (root's home, a home
// of mode 0700) leaves every step of theirs with "Permission denied", which
// tells nothing of the code under test: such a test skips and says why.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace plat::testing {

// A user a test plays: its uid, its primary group, and the groups it is a
// member of (none when empty; list the primary group too where a step
// needs it among them).
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups = {};
};

// Makes this process `user`, every id of it, for good. Call it in a forked
// child only: the test process itself stays root.
inline bool become(const User& user) {
  return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0;
}

// Runs `work` in a forked child as `user`: true when the child became that
// user and `work` returned true there.
inline bool as(const User& user, const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(become(user) && work() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "" when a process of `user` can reach `path`: find it by its name, every
// folder on the way entered. Else why not, in a sentence fit for
// GTEST_SKIP: acting as another user needs root, or that user cannot reach
// it.
inline std::string unreachable_by(const User& user, const std::string& path) {
  if (::geteuid() != 0) return "acting as another user needs root";
  if (user.uid == 0) return "";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot ask: ") + std::strerror(errno);
  // The child says the error of its open, 0 for none; it says nothing when
  // it could not become the user.
  const bool asked = as(user, [&] {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    return ::write(fds[1], &error, sizeof error) == sizeof error;
  });
  ::close(fds[1]);
  int error = -1;
  const bool said = asked && ::read(fds[0], &error, sizeof error) == sizeof error;
  ::close(fds[0]);
  if (!said) return "cannot ask whether uid " + std::to_string(user.uid) + " can reach '" + path + "'";
  if (error == 0) return "";
  return "uid " + std::to_string(user.uid) + " cannot reach '" + path + "' (" + std::strerror(error) +
         "): the build tree lies below a folder other users may not enter";
}

// The same for a user of uid `uid`, group `gid` and `groups`.
inline std::string unreachable_by(uid_t uid, gid_t gid, const std::string& path,
                                  const std::vector<gid_t>& groups = {}) {
  return unreachable_by(User{uid, gid, groups}, path);
}

}  // namespace plat::testing
