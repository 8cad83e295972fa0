// Test support: a mount namespace of the process's own, for a test that
// must change what a program sees of the file system (its own /tmp, no
// /proc) without touching the machine's.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat::testing {

// How a namespace is had: root makes a mount namespace; anyone else makes a
// user namespace that maps only the user's own ids onto themselves, so the
// program runs as the same user and loses the namespace's powers at exec,
// and a mount namespace in it.
enum class Namespace { None, Mount, UserAndMount };

// The lines a user namespace's maps take: "<id> <id> 1".
struct IdMaps {
  char uid[32] = {}, gid[32] = {};
  IdMaps() {
    std::snprintf(uid, sizeof uid, "%u %u 1\n", unsigned(geteuid()), unsigned(geteuid()));
    std::snprintf(gid, sizeof gid, "%u %u 1\n", unsigned(getegid()), unsigned(getegid()));
  }
};

// Writes `text` into the file `path`; after a fork, plain system calls only.
inline bool write_file(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = write(fd, text, std::strlen(text));
  close(fd);
  return n == ssize_t(std::strlen(text));
}

// Enters a namespace of the kind asked for, its mounts private to it.
inline bool enter_namespace(Namespace kind, const IdMaps& maps) {
  if (kind == Namespace::Mount) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else if (kind == Namespace::UserAndMount) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", maps.uid) || !write_file("/proc/self/gid_map", maps.gid))
      return false;
  } else {
    return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace plat::testing
