#include "platform/files/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files/descriptor.h"
#include "platform/files/file_write.h"
#include "platform/kernel/kernel_path.h"
#include "platform/files/path_walk.h"

namespace plat {

namespace {

bool one_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

void HeldFolder::release() {
  fd_.reset();
  path_.clear();
}

bool HeldFolder::hold(const std::string& path) {
  release();
  std::string dir = platform::native_path(path.c_str());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A path of "." parts only names the folder it starts from: a walk
  // takes it for a folder with no name in it.
  const bool start_only = dir.find_first_not_of("./") == std::string::npos && dir.find("..") == std::string::npos;
  int fd = -1;
  if (dir.empty()) {
    error_ = ENOENT;
  } else if (start_only) {
    fd = ::open(dir[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    error_ = fd < 0 ? errno : 0;
  } else {
    PathWalk walk;
    walk.Start(dir);
    if (walk.error != 0) {
      error_ = walk.error;
    } else if (walk.file < 0) {
      error_ = ENOENT;
    } else if (!S_ISDIR(walk.st.st_mode)) {
      error_ = ENOTDIR;
    } else {
      std::swap(fd, walk.file);
      error_ = 0;
    }
  }
  if (fd < 0) return false;
  fd_.reset(fd);
  path_ = dir == "/" ? dir : dir + "/";
  return true;
}

bool HeldFolder::hold_current() {
  release();
  fd_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) {
    error_ = errno;
    return false;
  }
  error_ = 0;
  // A folder removed since has no path: it is still the one held.
  const std::string here = folder_path(fd_.get());
  path_ = here.empty() ? "./" : here == "/" ? here : here + "/";
  return true;
}

int open_own_file_unfollowed(const HeldFolder& folder, const std::string& name, int flags) {
  if (!folder.held()) {
    errno = EBADF;
    return -1;
  }
  if (!one_name(name)) {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  // The name itself, never what a link under it names: judged through this
  // handle and opened again through it, so the file judged is the file
  // opened whatever the name stands for by then.
  int held = ::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return -1;
  const int fd = open_own_held(held, flags);
  const int error = errno;
  close_fd(held);
  errno = error;
  return fd;
}

bool NewFile::close() {
  if (fd_.get() < 0) return false;
  return ::close(fd_.release()) == 0;
}

void NewFile::remove(const HeldFolder& folder) {
  fd_.reset();
  struct stat there {};
  if (known_ && folder.held() &&
      ::fstatat(folder.fd(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == device_ &&
      there.st_ino == inode_)
    ::unlinkat(folder.fd(), name_.c_str(), 0);
  known_ = false;
}

int NewFile::release() { return fd_.release(); }

NewFile make_numbered_file(const HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                           uint32_t count, uint32_t bound, const std::function<bool(const std::string&)>& take_own,
                           std::chrono::steady_clock::time_point until) {
  NewFile out;
  if (!folder.held()) {
    out.error_ = folder.error() != 0 ? folder.error() : EBADF;
    return out;
  }
  out.error_ = EEXIST;
  // The clock is read once a run of names: a name costs a few calls.
  constexpr uint32_t kRun = 1024;
  for (uint32_t n = 0; n < count; ++n) {
    if (n != 0 && n % kRun == 0 && std::chrono::steady_clock::now() > until) return out;
    out.tried_ = n + 1;
    out.name_ = name_of(n);
    const int fd = make_new_file(folder.fd(), out.name_, O_WRONLY, 0666);
    if (fd >= 0) {
      struct stat st {};
      out.known_ = ::fstat(fd, &st) == 0;
      out.device_ = st.st_dev;
      out.inode_ = st.st_ino;
      out.fd_.reset(fd);
      out.error_ = 0;
      return out;
    }
    if (errno != EEXIST) {
      out.error_ = errno;
      return out;
    }
    // A regular file of the player's is the player's whatever names it has
    // besides (a backup made with hard links gives each a second one): it
    // never counts toward the bound. Only one with this name alone may be
    // taken, since through another name someone else may write it.
    struct stat st {};
    if (::fstatat(folder.fd(), out.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      if (own_file(st) && take_own && take_own(out.name_)) {
        out.error_ = 0;
        return out;
      }
      continue;
    }
    if (++out.others_ >= bound) return out;
  }
  return out;
}

}  // namespace plat
