// Small helpers for file descriptors held open as handles on files and
// folders (O_PATH), so that a file once found stays the file meant.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace plat {

// Closes `fd` when it is open and marks it closed (-1).
void close_fd(int& fd);
// Closes `fd`. False with errno when the close reports a failure (for a
// file written, data that may not have reached it).
bool close_file(int fd);

// A descriptor that one object owns at a time: closed with it, and handed
// on when it is moved, so that a class that holds one moves by default.
class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() { close_fd(fd_); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  // -1 when none is owned.
  int get() const { return fd_; }
  // Closes the one owned, and owns `fd` from then on.
  void reset(int fd = -1) {
    close_fd(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up to the caller, who closes it from then on.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// "/proc/self/fd/<fd>": the file open as `fd`, opened again by that name.
std::string fd_path(int fd);

// Opens `name` in the folder open as `folder` (AT_FDCWD: the current one)
// with `flags` and `mode` as openat(2) takes them, without waiting on what
// stands there (O_NONBLOCK while opening, then cleared unless `flags` asks
// for it), never as a controlling terminal and closed on exec; an
// interrupted open is tried again. The platform layer opens through here
// every file it reads, writes or locks and every folder it flushes or
// judges. Left out are a handle (O_PATH), which opens nothing and so can
// neither wait nor do what opening a device does; a folder listed with
// opendir(3), whose O_DIRECTORY refuses anything else before it could
// wait; the system's own files under /proc; and the soundfont, which
// FluidSynth opens by its name itself (platform/audio/midi.cpp), one of
// the system's under /usr/share or the one the developer names in
// VR_SOUNDFONT. -1 with errno.
int open_no_wait(int folder, const char* name, int flags, mode_t mode = 0);

// Opens the file held as `fd` (an O_PATH handle will do) again with
// `flags` (O_RDONLY, O_WRONLY or O_RDWR and the like), as open_no_wait
// does. -1 with errno.
int reopen(int fd, int flags);

// What a caller takes of a file: 0 for one it takes, else the errno to
// refuse it with.
using FileJudge = std::function<int(const struct stat&)>;

// Opens the file held as `handle` again with `flags`, as reopen does, when
// `judge` takes it. It is judged twice: by the handle's status before the
// open, so that nothing it refuses (a FIFO, a device) is ever opened, and
// by the open file's status after it, which must be the same file, so that
// what is opened is what was judged whatever its name means by now and
// whatever became of it meanwhile (a second name made, the file grown).
// `*st`, when given, gets the open file's status. -1 with errno.
int reopen_judged(int handle, int flags, const FileJudge& judge, struct stat* st = nullptr);

// The real path of the folder open as `fd`, or "" when it cannot be had
// (a folder removed since has none).
std::string folder_path(int fd);

}  // namespace plat
