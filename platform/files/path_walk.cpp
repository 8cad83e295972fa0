/*
 * Walks a path one part at a time from an O_PATH handle on the current folder or the root, opening
 * each part without following it, so every part is looked up in the folder already held. Start and
 * StartIn set `folder` and hand the parts to Run, which loops NextPart and OpenPart, then either
 * FollowLink, which puts a link's text in front of the parts still to go, or EnterFolder, until
 * the last part's handle lands in `file`. Every failure goes through Stop, which records the errno
 * and where the walk stopped. `own` stays true only while every folder and link passed is the
 * player's.
 */
#include "platform/files/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/kernel/kernel_path.h"

namespace plat {

namespace {

// As the kernel gives up.
constexpr int kMaxLinks = 40;

// The link rule of path_walk.h.
bool may_follow(const struct stat& link, const struct stat& folder) {
  // The sticky bit plays no part: 01777 and 02775 are both shared, 0755 is not.
  const bool shared = folder.st_mode & (S_IWGRP | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The parts of a path in order, without empty ones and ".". A path that
// ends in "/" names a folder: an empty part stands for that at its end.
void push_parts(const std::string& path, std::deque<std::string>* parts, bool in_front) {
  std::deque<std::string> found;
  // `at <= size` takes the part after the last "/" too; "a//./b/" gives "a", "b" and then the
  // empty end part.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") found.push_back(part);
    at = end + 1;
  }
  // The empty end part keeps the part before it from being the last, so EnterFolder must find it a
  // folder. "/" alone yields no parts at all.
  if (!found.empty() && path.back() == '/') found.push_back(std::string());
  if (in_front)
    parts->insert(parts->begin(), found.begin(), found.end());
  else
    parts->insert(parts->end(), found.begin(), found.end());
}

std::string joined(const std::string& first, const std::deque<std::string>& rest) {
  std::string out = first;
  for (const std::string& part : rest) out += "/" + part;
  return out;
}

}  // namespace

bool folder_own(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

PathWalk::~PathWalk() {
  close_fd(folder);
  close_fd(file);
}

void PathWalk::Stop(int why, bool link, const std::string& part, const std::deque<std::string>& rest) {
  error = why;
  unfollowed = link;
  // The path is read back from the handle; when it cannot be had, `stopped` stays empty.
  const std::string real = plat::folder_path(folder);
  stopped = real.empty() ? std::string() : joined(platform::path_in(real, part), rest);
}

void PathWalk::StartIn(int from, const std::string& name, const std::string& shown) {
  close_fd(folder);
  // A copy at 3 or above, so the caller's handle stays open and the walk can close its own.
  folder = ::fcntl(from, F_DUPFD_CLOEXEC, 3);
  folder_path = shown;
  if (folder < 0) {
    error = errno;
    return;
  }
  Run({name});
}

void PathWalk::Start(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  close_fd(folder);
  folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  folder_path = absolute ? "/" : ".";
  if (path.empty()) {
    error = ENOENT;
  } else if (folder < 0) {
    error = errno;
  } else {
    std::deque<std::string> parts;
    push_parts(path, &parts, false);
    Run(std::move(parts));
  }
}

void PathWalk::Run(std::deque<std::string> parts) {
  int links = 0;
  for (;;) {
    std::string part;
    if (!NextPart(&parts, &part)) return;
    struct stat folder_st {}, part_st{};
    const int fd = OpenPart(part, parts, &folder_st, &part_st);
    if (fd < 0) return;
    // A last-part link with follow_last false falls through and is returned as the link itself.
    if (S_ISLNK(part_st.st_mode) && !(parts.empty() && !follow_last)) {
      if (!FollowLink(fd, part, part_st, folder_st, &links, &parts)) return;
      continue;
    }
    if (parts.empty()) {
      leaf = part;
      file = fd;
      st = part_st;
      return;
    }
    if (!EnterFolder(fd, part, part_st, parts)) return;
  }
}

bool PathWalk::NextPart(std::deque<std::string>* parts, std::string* part) {
  for (;;) {
    if (parts->empty()) {
      // The path ends in a folder: there is no file name in it.
      error = EISDIR;
      return false;
    }
    *part = parts->front();
    parts->pop_front();
    // An empty part in the middle comes from a link's text that ends in "/"; the folder before it
    // was already entered, so it is passed.
    if (!part->empty()) return true;
    // The end of a part that had to be a folder, and was.
    if (parts->empty()) {
      error = EISDIR;
      return false;
    }
  }
}

int PathWalk::OpenPart(const std::string& part, const std::deque<std::string>& rest, struct stat* folder_st,
                       struct stat* part_st) {
  if (::fstat(folder, folder_st) != 0) {
    Stop(errno, false, part, rest);
    return -1;
  }
  own = own && folder_own(*folder_st);
  const int fd = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing last part is no error: `error` stays 0 and `file` -1, with `leaf` set, so the
    // caller can make it.
    if (errno == ENOENT && rest.empty())
      leaf = part;  // a file not made yet
    else
      Stop(errno, false, part, rest);
    return -1;
  }
  if (::fstat(fd, part_st) != 0) {
    const int why = errno;
    ::close(fd);
    Stop(why, false, part, rest);
    return -1;
  }
  return fd;
}

bool PathWalk::FollowLink(int fd, const std::string& part, const struct stat& link, const struct stat& folder_st,
                          int* links, std::deque<std::string>* parts) {
  // The count rises only for links the rule allows, so a refused link gives EACCES; the 41st
  // followed link gives ELOOP, while a chain of 40 succeeds.
  if (!may_follow(link, folder_st) || ++*links > kMaxLinks) {
    ::close(fd);
    Stop(*links > kMaxLinks ? ELOOP : EACCES, true, part, *parts);
    return false;
  }
  own = own && link.st_uid == ::geteuid();
  // One byte past st_size, so a text that grew since fills the buffer and is caught as too long; a
  // size of 0 falls back to PATH_MAX.
  std::string to(size_t(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
  // The empty name reads the link that the O_PATH handle itself stands on.
  const ssize_t n = ::readlinkat(fd, "", to.data(), to.size());
  const int why = errno;
  ::close(fd);
  if (n <= 0 || size_t(n) >= to.size()) {
    Stop(n < 0 ? why : n == 0 ? ENOENT : ENAMETOOLONG, false, part, *parts);
    return false;
  }
  to.resize(size_t(n));
  // An absolute target restarts from the root; a relative one goes on in the folder that holds the
  // link.
  if (to[0] == '/') {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      Stop(errno, false, part, *parts);
      return false;
    }
    close_fd(folder);
    folder = root;
    folder_path = "/";
  }
  push_parts(to, parts, true);
  return true;
}

bool PathWalk::EnterFolder(int fd, const std::string& part, const struct stat& part_st,
                           const std::deque<std::string>& rest) {
  if (!S_ISDIR(part_st.st_mode)) {
    ::close(fd);
    Stop(ENOTDIR, false, part, rest);
    return false;
  }
  close_fd(folder);
  folder = fd;
  folder_path = platform::path_in(folder_path, part);
  return true;
}

}  // namespace plat
