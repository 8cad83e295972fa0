// Test support for the tests that play as other users (fork, then
// setgroups/setgid/setuid in the child): whether such a user can reach the
// places the test made for it at all. A build tree below a folder other
// users may not enter (root's home, a home of mode 0700) leaves every step
// of theirs with "Permission denied", which tells nothing of the code under
// test: such a test skips and says why.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace plat::testing {

// "" when a process of `uid` (group `gid`, supplementary `groups`) can
// reach `path`: find it by its name, every folder on the way entered. Else
// why not, in a sentence fit for GTEST_SKIP: acting as another user needs
// root, or that user cannot reach it.
inline std::string unreachable_by(uid_t uid, gid_t gid, const std::string& path,
                                  const std::vector<gid_t>& groups = {}) {
  if (::geteuid() != 0) return "acting as another user needs root";
  if (uid == 0) return "";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot ask: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    int error = 0;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      error = errno;
    } else {
      const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      if (fd < 0) error = errno;
    }
    if (::write(fds[1], &error, sizeof error) != sizeof error) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  int error = -1;
  const bool said = child > 0 && ::read(fds[0], &error, sizeof error) == sizeof error;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (!said) return "cannot ask whether uid " + std::to_string(uid) + " can reach '" + path + "'";
  if (error == 0) return "";
  return "uid " + std::to_string(uid) + " cannot reach '" + path + "' (" + std::strerror(error) +
         "): the build tree lies below a folder other users may not enter";
}

}  // namespace plat::testing
