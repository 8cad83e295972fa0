// The processes this one starts from a given moment on, such as the one SDL
// shows a message box from, held so that ending them can reach no other
// process.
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
  // The children there are now are not counted. `list` stands in for the
  // scan of /proc (tests hand it processes of their own).
  explicit NewChildren(Lister list = &own_children);
  ~NewChildren();
  NewChildren(const NewChildren&) = delete;
  NewChildren& operator=(const NewChildren&) = delete;

  // Takes hold of each child that came since, as soon as it is seen.
  void Look();
  // Kills each child that came since (SIGKILL), looking once more first.
  void Kill();

 private:
  Lister list_;
  std::vector<pid_t> before_;
};

}  // namespace plat
