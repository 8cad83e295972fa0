// Test support: a file changed between a reader's open and its first read,
// as another who may write it can change it, or as a file of a FUSE file
// system with direct I/O holds more than the length it said at the open.
// The change waits on fanotify's permission events, so that it comes at
// that one moment every time: the reader's first read of the file waits
// until the change is made, then reads the changed file. Those events need
// CAP_SYS_ADMIN; without it the watch says why it is not set, for a skip.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace plat::testing {

class ChangedAtFirstRead {
 public:
  // Watches the file `path` (which must be there) and runs `change` at the
  // first read of it, while that read waits. `change` may write the file
  // but not read it: its own read would wait on itself.
  ChangedAtFirstRead(const std::string& path, std::function<void()> change) : change_(std::move(change)) {
    events_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (events_ < 0 || ::fanotify_mark(events_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      why_ = std::string("fanotify's permission events, which need CAP_SYS_ADMIN, are not had here: ") +
             std::strerror(errno);
      return;
    }
    watcher_ = std::thread([this] { Watch(); });
  }
  ~ChangedAtFirstRead() {
    if (watcher_.joinable()) {
      (void)!::write(stop_[1], "", 1);
      watcher_.join();
    }
    for (const int fd : {events_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  ChangedAtFirstRead(const ChangedAtFirstRead&) = delete;
  ChangedAtFirstRead& operator=(const ChangedAtFirstRead&) = delete;

  // Why the file is not watched, or "" when it is.
  const std::string& unavailable() const { return why_; }

 private:
  // Lets every read of the file go on, the first after the change.
  void Watch() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{events_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(events_, buffer, sizeof buffer);
      for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); n > 0 && FAN_EVENT_OK(e, n);
           e = FAN_EVENT_NEXT(e, n)) {
        if (e->mask & FAN_ACCESS_PERM) {
          if (change_) std::exchange(change_, nullptr)();
          const fanotify_response allow{e->fd, FAN_ALLOW};
          (void)!::write(events_, &allow, sizeof allow);
        }
        if (e->fd >= 0) ::close(e->fd);
      }
    }
  }

  std::function<void()> change_;
  int events_ = -1;
  int stop_[2] = {-1, -1};
  std::string why_;
  std::thread watcher_;
};

}  // namespace plat::testing
