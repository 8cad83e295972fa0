// Test support: what another user who may add names where the program
// reads can put under a name, made in the test's own folder: a FIFO that no
// one writes, links to devices (opening /dev/ptmx makes a terminal, and
// /dev/tty is the player's), and a file with holes that is longer than the
// reader's limit but costs no disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace planted {

enum class Kind { fifo, ptmx, tty, holes };

struct Planted {
  Kind kind;
  const char* what;  // for the test's trace
};

// Every kind, for a table of cases.
inline std::vector<Planted> all() {
  return {{Kind::fifo, "a FIFO no one writes"},
          {Kind::ptmx, "a link to /dev/ptmx"},
          {Kind::tty, "a link to /dev/tty"},
          {Kind::holes, "a file with holes past the limit"}};
}

// Puts `kind` under `path`, replacing what stood there. A file with holes
// begins with `head` and is `length` bytes long. False when it cannot be
// made.
inline bool put(Kind kind, const std::string& path, uint64_t length = 0, const std::string& head = "") {
  ::unlink(path.c_str());
  switch (kind) {
    case Kind::fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case Kind::ptmx: return ::symlink("/dev/ptmx", path.c_str()) == 0;
    case Kind::tty: return ::symlink("/dev/tty", path.c_str()) == 0;
    case Kind::holes: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      const bool ok = ::write(fd, head.data(), head.size()) == ssize_t(head.size()) &&
                      ::ftruncate(fd, off_t(length)) == 0;
      ::close(fd);
      return ok;
    }
  }
  return false;
}

}  // namespace planted
