// The processes this one starts from a given moment on, such as the one SDL
// shows a message box from, held by handles (pidfds) so that ending them can
// reach no other process: a number, from a scan of /proc or told by the
// child, may by the time it is used belong to another process, once the
// child has ended and been reaped. A handle is held only on a child of this
// process, which the kernel tells through the handle (no /proc needed).
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace plat {

// The processes whose parent is this one, from a scan of /proc.
std::vector<pid_t> own_children();

class NewChildren {
 public:
  using Lister = std::function<std::vector<pid_t>()>;
  // The children there are now are not counted. `list` names the
  // candidates: the scan of /proc by default, or the numbers the children
  // told (tests hand it processes of their own).
  explicit NewChildren(Lister list = &own_children);
  ~NewChildren();
  NewChildren(const NewChildren&) = delete;
  NewChildren& operator=(const NewChildren&) = delete;

  // Takes a handle on each child that came since, as soon as it is seen.
  void HoldNew();
  // Whether a handle on a child is held.
  bool Holding() const { return !held_.empty(); }
  // Kills each child held (SIGKILL), looking once more first. Where the
  // kernel has no pidfds, none is held and none is signalled.
  void Kill();

 private:
  struct Held {
    pid_t pid;
    int fd;
  };
  Lister list_;
  std::vector<pid_t> before_;
  std::vector<Held> held_;
};

}  // namespace plat
