// Win32 share modes between open handles of one file, in this process and in
// others. Each open handle of a regular file keeps a descriptor on a small
// lock file named after the file's device and inode, in a per-user directory,
// and holds open-file-description byte locks on it: one byte per access it
// has, one byte per access it denies. A brief exclusive lock on byte 0 makes
// check-and-take one step across processes.
#pragma once

#include <sys/types.h>

namespace platform::kernel {

struct ShareRequest {
  bool read = false;         // the handle reads
  bool write = false;        // the handle writes
  bool share_read = false;   // others may read
  bool share_write = false;  // others may write
};

enum class ShareResult { Granted, Violation, Unavailable };

// One handle's hold on a file's share state; released when destroyed.
class ShareHold {
 public:
  ShareHold() = default;
  ShareHold(const ShareHold&) = delete;
  ShareHold& operator=(const ShareHold&) = delete;
  ~ShareHold() { release(); }

  // Checks the request against every other holder of the file and takes it.
  // Unavailable means the lock directory cannot be used; the open then goes
  // ahead without share checks.
  ShareResult acquire(dev_t dev, ino_t ino, const ShareRequest& request);
  void release();

 private:
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace platform::kernel
