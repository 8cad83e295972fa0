#include "platform/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/instance.h"

namespace {

std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Linux's rule for links in sticky folders that anyone may write: the
// follower or the folder's owner must own the link.
bool may_follow(const std::string& link, const struct stat& link_st) {
  struct stat dir {};
  if (::stat(dir_of(link).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || link_st.st_uid == ::geteuid() || link_st.st_uid == dir.st_uid;
}

}  // namespace

namespace plat {

int resolve_config_path(const std::string& path, std::string* target) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return ELOOP;  // as the kernel itself gives up
    if (!may_follow(p, st)) return EACCES;
    std::string to(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) return errno;
    if (size_t(n) >= to.size()) return ENAMETOOLONG;  // it grew while read
    to.resize(size_t(n));
    if (to[0] == '/') {
      p = to;
    } else {
      const std::string dir = dir_of(p);
      p = dir == "." ? to : dir.back() == '/' ? dir + to : dir + "/" + to;
    }
  }
  *target = p;
  return 0;
}

ConfigLock config_lock_take(const char* path, long* holder, std::string*) {
  return instance_claim_file(path, holder) ? ConfigLock::Taken : ConfigLock::InUse;
}

void config_lock_before_replace(const std::string&, int) {}
void config_lock_after_replace(const std::string&, bool) {}

}  // namespace plat
