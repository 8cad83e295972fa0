// The configuration's save: the four ways a store is written into the file
// held for its name (a new file renamed over it, the file written in place,
// a plain write into what is not a regular file, or a refusal), the backup
// of a file read only in part, and the checks that keep a save from writing
// into a file the game did not read.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/cfg.h"
#include "engine/frame/cfg_save_steps.h"
#include "engine/frame/frame_log.h"
#include "platform/config_lock.h"
#include "platform/config_path.h"
#include "platform/file_write.h"
#include "platform/kernel_path.h"

namespace {

// Errors of a folder or file that refuses the player, not of the disk.
bool refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A failed step: its errno, and the name in the folder it failed on (empty:
// the folder itself).
struct SaveStep {
  int error = 0;
  std::string file;
};

// Tells a step of a save in place to the test programs' hook; true.
bool step(CfgInPlaceStep k, size_t size) {
  if (&cfg_in_place_step != nullptr && cfg_in_place_step) cfg_in_place_step(k, size);
  return true;
}

// Writes all of `data` at `at`; with `in_place`, each write is told to the
// test hook.
bool write_all(int fd, const char* data, size_t size, off_t at, bool in_place = false) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (in_place) step(CfgInPlaceStep::Write, size_t(n));
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

// Flushes a file to the disk; a file system that cannot flush is no failure.
bool flush_to_disk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool read_fd(int fd, std::string* out) {
  out->clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, size_t(n));
    at += n;
  }
}

// A new file of its own in the folder, named after `base`: made as every
// new file is (plat::make_new_file: whatever stands under a name, a link,
// a FIFO or a file another writer has open, is never opened, and a name
// left behind by anyone is simply not taken), holding `text` flushed
// to the disk, with the mode and, where the process may, the owner of `old`.
// Its name goes to `made` and, still open, to `fd`; what it really got to
// `got`.
SaveStep write_new_file(int dir_fd, const std::string& base, const std::string& text, const struct stat* old,
                        std::string* made, int* fd_out, struct stat* got) {
  static std::atomic<uint64_t> counter{0};
  constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t suffix = 11;  // ".tmp." and six characters
  // A name at the length limit leaves room for the suffix.
  const std::string stem = base.substr(0, std::min(base.size(), size_t(NAME_MAX) - suffix)) + ".tmp.";
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (uint64_t(::getpid()) << 40) ^ (counter++ << 20) ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;  // mixed, so that names made close together differ widely
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    *made = stem;
    for (int i = 0; i < 6; ++i, x /= 62) *made += digits[x % 62];
    // A new configuration gets the usual mode (0666 less the umask); a
    // copy of an old one stays private until it has the old file's mode.
    fd = plat::make_new_file(dir_fd, *made, O_WRONLY | O_CLOEXEC, old ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return {errno, ""};
  }
  if (fd < 0) return {EEXIST, ""};
  bool ok = write_all(fd, text.data(), text.size(), 0);
  if (ok && old) {
    // The owner first, as changing it clears the set-id bits of the mode.
    // Either may be refused (only root gives a file away, a group must be
    // one's own): the caller sees what the file got.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) {
    }
  }
  ok = ok && flush_to_disk(fd) && ::fstat(fd, got) == 0;
  if (!ok) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(dir_fd, made->c_str(), 0);
    return {error, *made};
  }
  *fd_out = fd;
  return {};
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The extended attributes of an open file, ACLs among them, by name; false
// when they cannot all be read.
bool attributes_of(int fd, Attributes* out) {
  out->clear();
  ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // a file system without them
  std::string names(size_t(size), '\0');
  size = ::flistxattr(fd, names.data(), names.size());
  if (size < 0) return false;
  names.resize(size_t(size));
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    std::string value(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0) return false;
    value.resize(size_t(n));
    out->emplace_back(name, value);
  }
  std::sort(out->begin(), out->end());
  return true;
}

// Whether the new file open as `fd` (its status `got`) is the old one again
// in all that a rename would change for others: owner, group, mode, ACL and
// extended attributes.
bool carries(int fd, const struct stat& got, int old_fd, const struct stat& old) {
  if (got.st_uid != old.st_uid || got.st_gid != old.st_gid || (got.st_mode & 07777) != (old.st_mode & 07777))
    return false;
  Attributes now, before;
  return attributes_of(fd, &now) && attributes_of(old_fd, &before) && now == before;
}

bool in_group(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(n > 0 ? n : 0));
  if (n > 0 && ::getgroups(n, groups.data()) == n)
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
  return false;
}

// Whether a new file can stand in for the regular file `old`, as far as can
// be told before one is made: a file with one name, whose owner and group
// the player can give a new file, in a folder that takes one.
bool may_replace(const plat::ConfigFile& file, const struct stat& old) {
  if (old.st_nlink > 1) return false;  // a second name would be split off
  const bool root = ::geteuid() == 0;
  if (!root && (old.st_uid != ::geteuid() || !in_group(old.st_gid))) return false;
  return ::faccessat(file.Folder(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// How long a reader at the other end of a FIFO may take no text before the
// save gives up: the game's exit waits no longer.
constexpr int kStalledReaderMs = 2000;

// The text written the way a plain write writes into what is not a regular
// file (a device, a FIFO) open as `fd` without waiting for a reader: written
// without waiting for ever on one that does not read, and a reader that
// went away ending nothing but the save. 0, or the errno of the failure.
int write_plain(int fd, const std::string& text) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  int error = 0;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kStalledReaderMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      error = ready == 0 ? EAGAIN : errno;
      break;
    }
    error = n == 0 ? EIO : errno;
    break;
  }
  if (error == EPIPE && !was_pending) {
    // The signal of a reader gone away is this save's own: taken before the
    // mask comes back, so that it ends nothing.
    const timespec none{};
    ::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

// Comment and blank lines of `size` characters in all, each short enough
// to be read as one line.
std::string padding(size_t size) {
  std::string out;
  while (size > 0) {
    const size_t line = std::min<size_t>(size, 64);
    if (line < 3) {
      out.append(line, '\n');
    } else {
      out += "--";
      out.append(line - 3, '-');
      out += '\n';
    }
    size -= line;
  }
  return out;
}

// The text written into the file open as `fd` itself, then flushed; the old
// text is put back when that fails. A shorter text is padded with comment
// lines to the old text's length and written over it whole in one write,
// and the file is cut to the text only once that is on the disk: a save
// stopped after any step leaves the old text or one that reads as the new,
// never new lines followed by the old text's tail. Writing over the old text
// rather than cutting first also lets a disk that fills up fail the write
// while the old text can still be put back in its own room.
// 0, or the errno of the failure.
int write_in_place(int fd, const std::string& text) {
  std::string old;
  if (!read_fd(fd, &old)) return errno;
  const std::string whole = old.size() > text.size() ? text + padding(old.size() - text.size()) : text;
  if (write_all(fd, whole.data(), whole.size(), 0, true) && flush_to_disk(fd) && step(CfgInPlaceStep::Flush, 0) &&
      ::ftruncate(fd, off_t(text.size())) == 0 && step(CfgInPlaceStep::Cut, text.size()) && flush_to_disk(fd) &&
      step(CfgInPlaceStep::Flush, 0))
    return 0;
  const int error = errno;
  if (write_all(fd, old.data(), old.size(), 0) && ::ftruncate(fd, off_t(old.size())) == 0) flush_to_disk(fd);
  return error;
}

// A new file of the save in the held folder, removed again unless it
// takes the name.
struct NewFile {
  explicit NewFile(int folder) : folder(folder) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Drop(); }
  void Drop() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    ::unlinkat(folder, name.c_str(), 0);
  }
  int folder;
  std::string name;
  int fd = -1;
};

// The old text of the file open as `fd` kept as "<base>.bak" beside it: a
// copy made as a new configuration is made, with the old file's owner and
// mode, or none at all. The copy is a new file renamed over the backup's
// name: the rename opens nothing that stands there (a link, a FIFO), and in
// a folder with the sticky bit another user's name refuses it.
SaveStep keep_backup(int dir_fd, const std::string& base, int fd, const struct stat* old) {
  std::string old_text;
  if (!read_fd(fd, &old_text)) return {errno, base};
  NewFile copy(dir_fd);
  struct stat got {};
  SaveStep step = write_new_file(dir_fd, base + ".bak", old_text, old, &copy.name, &copy.fd, &got);
  if (step.error) return step;
  if (::renameat(dir_fd, copy.name.c_str(), dir_fd, (base + ".bak").c_str()) != 0) return {errno, base + ".bak"};
  ::close(copy.fd);
  copy.fd = -1;
  return {};
}

// The new file renamed over the held name; it takes over this process's
// lock on the configuration first, and is held from then on. 0, or the
// errno of the rename (the new file is then gone).
int replace_name(plat::ConfigFile& file, NewFile* fresh) {
  plat::config_lock_before_replace(file, fresh->fd);
  const int error = file.Replace(fresh->name, fresh->fd);
  plat::config_lock_after_replace(file, error == 0);
  if (error) return error;
  ::close(fresh->fd);
  fresh->fd = -1;
  // The new name on the disk too. Not every file system can flush a
  // folder; the file is replaced by then either way.
  const int sync_fd = ::openat(file.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync_fd >= 0) {
    ::fsync(sync_fd);
    ::close(sync_fd);
  }
  return 0;
}

// The ways a save writes, chosen once for each save.
enum class Way {
  Refused,  // a file the player may not write: nothing is written
  Plain,    // not a regular file: written as a plain write writes it, never replaced
  Replace,  // a new file renamed over the name
  InPlace,  // the file itself: padded to the old length, one write, flushed, cut, flushed
};

// What a save found under the held name and how it writes it.
struct Plan {
  Way way = Way::Replace;
  int error = 0;         // no way at all: the errno
  int fd = -1;           // the file under the name, when it is the held one
  struct stat old {};    // its status; for a replace, what the new file takes
  bool had_old = false;  // there is an `old` to take
  bool foreign = false;  // the name leads to another file than the one held
  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the held name still leads to the file open as `fd`, the held
// one, which still has a name at all.
bool still_named(const plat::ConfigFile& file, int fd) {
  struct stat written {}, now{};
  return ::fstat(fd, &written) == 0 && written.st_nlink > 0 &&
         file.Look(&now) == plat::ConfigFile::Now::Same && now.st_dev == written.st_dev &&
         now.st_ino == written.st_ino;
}

// How often the name may be found changed by the player's own hand (a file
// renamed there, a link made) before the save stops looking.
constexpr int kLookTries = 8;

// Looks at what the held name names now and picks the way to write it.
// Nothing is written into a file other than the held one: a name that has
// moved on is followed again only where only the player can have moved it,
// and otherwise only the name itself is replaced.
void plan_save(plat::ConfigFile& file, Plan* plan) {
  for (int tries = 0;; ++tries) {
    struct stat now {};
    const plat::ConfigFile::Now found = file.Look(&now);
    if (found == plat::ConfigFile::Now::Other) {
      if (tries < kLookTries && file.Own() && file.Adopt()) continue;
      plan->foreign = true;
    }
    if (found != plat::ConfigFile::Now::Same) {
      // A new file in the name's place, as the held file was, where it was a
      // regular file.
      plan->way = Way::Replace;
      plan->had_old = file.Exists() && S_ISREG(file.HeldStatus().st_mode);
      if (plan->had_old) plan->old = file.HeldStatus();
      return;
    }
    if (S_ISDIR(now.st_mode)) {
      plan->error = EISDIR;
      return;
    }
    if (!S_ISREG(now.st_mode)) {
      // /dev/null, a device, a FIFO: opened without waiting for a reader.
      plan->fd = file.Open(now, O_WRONLY | O_NONBLOCK | O_NOCTTY);
      if (plan->fd < 0 && errno == ESTALE && tries < kLookTries) continue;
      plan->error = plan->fd < 0 ? errno : 0;
      plan->way = Way::Plain;
      return;
    }
    // A file made read-only keeps its settings; root, whom the permissions
    // never stop, is held back only by a file with no write bit at all.
    if (::geteuid() == 0 && !(now.st_mode & 0222)) {
      plan->way = Way::Refused;
      plan->error = EACCES;
      return;
    }
    plan->fd = file.Open(now, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (plan->fd < 0 && errno == ESTALE && tries < kLookTries) continue;
    if (plan->fd < 0) {
      plan->error = errno;
      if (refused(plan->error)) plan->way = Way::Refused;
      return;
    }
    if (::fstat(plan->fd, &plan->old) != 0) {
      plan->error = errno;
      return;
    }
    plan->had_old = true;
    plan->way = may_replace(file, plan->old) ? Way::Replace : Way::InPlace;
    return;
  }
}

}  // namespace

bool cfgCTy::Save(const char* file_name) const {
  save_failed_file_.clear();
  save_failed_why_.clear();
  if (!file_name || !*file_name) return false;
  // Every step that fails says which file it failed on; the old file stays.
  auto fail = [&](const std::string& file, int error, const std::string& why = std::string()) {
    if (!error) error = EIO;
    save_failed_file_ = file;
    save_failed_why_ = why.empty() ? std::strerror(error) : why;
    const std::string where = file == file_name ? std::string() : "'" + vorel::log_shown(file) + "': ";
    frame_log_error << "cannot save the configuration to '" << vorel::log_shown(file_name) << "': " << where
                    << save_failed_why_
                    << "; the file is left as it was" << std::endl;
    errno = error;
    return false;
  };

  // The whole text first: nothing is touched when it cannot be made.
  std::string text;
  {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = ::open_memstream(&buffer, &size);
    bool ok = f != nullptr;
    for (uint32_t i = 0; i < count_ && ok; ++i) ok = cfg_write_pair(f, vars_[i]->name, vars_[i]->value);
    if (f && std::fclose(f) != 0) ok = false;
    if (ok) text.assign(buffer, size);
    std::free(buffer);
    if (!ok) return fail(file_name, ENOMEM);
  }

  // The file held since the name was first used; a name never loaded is
  // found for this save alone.
  std::unique_ptr<plat::ConfigFile> once;
  plat::ConfigFile* file = FileOf(file_name);
  if (!file) file = (once = std::make_unique<plat::ConfigFile>(file_name)).get();
  if (file->Error()) return fail(file_name, file->Error(), file->Unfollowed() ? file->Why() : std::string());

  Plan plan;
  plan_save(*file, &plan);
  // A configuration kept as a link (a dotfile) stays one: the file it leads
  // to is the one written, and named in messages.
  const std::string target = file->Path();
  const std::string dir = platform::folder_of(target);
  const std::string base = file->Leaf();
  const int dir_fd = file->Folder();
  // The folder itself named by its path, also where the name was given
  // relative to a working folder that may be gone by now.
  const std::string folder = dir.empty() || dir[0] == '/' || file->FolderShown().empty() ? dir : file->FolderShown();
  if (plan.way == Way::Refused || plan.error) return fail(target, plan.error);
  if (plan.way == Way::Plain) {
    if (int error = write_plain(plan.fd, text)) return fail(target, error);
    file->Hold(plan.fd);
    return true;
  }
  const struct stat* old = plan.had_old ? &plan.old : nullptr;
  // Only the name is replaced where it leads to a file the game did not
  // read; the folder may refuse that (the sticky bit).
  auto foreign_fail = [&](int error) {
    return fail(target, error,
                "the name now leads to another file than the one the game read, and it cannot be replaced: " +
                    std::string(std::strerror(error)));
  };

  NewFile fresh(dir_fd);
  if (plan.way == Way::Replace) {
    struct stat got {};
    const SaveStep step = write_new_file(dir_fd, base, text, old, &fresh.name, &fresh.fd, &got);
    if (step.error && plan.foreign) return foreign_fail(step.error);
    if (step.error) return fail(step.file.empty() ? folder : platform::path_in(dir, step.file), step.error);
    // What the file system does with the owner, the group and the ACL shows
    // only on a new file: where it did not keep what the held file had, the
    // held file is written in place after all. This is the one way changed
    // after it was chosen.
    if (plan.fd >= 0 && !carries(fresh.fd, got, plan.fd, plan.old)) {
      fresh.Drop();
      plan.way = Way::InPlace;
    }
  }

  const std::string backup = platform::path_in(dir, base + ".bak");
  const bool keep_old = plan.fd >= 0 && !unread_file_.empty() && unread_file_ == file_name;
  if (keep_old) {
    // The old text, unread lines and all, is kept before it is replaced.
    const SaveStep step = keep_backup(dir_fd, base, plan.fd, old);
    if (step.error) {
      const std::string failed = step.file.empty() ? folder : platform::path_in(dir, step.file);
      frame_log_error << "cannot keep the configuration file '" << vorel::log_shown(target) << "' as '"
                      << vorel::log_shown(backup) << "': '" << vorel::log_shown(failed)
                      << "': " << std::strerror(step.error) << std::endl;
      return fail(failed, step.error);
    }
  }

  if (plan.way == Way::Replace) {
    if (int error = replace_name(*file, &fresh)) return plan.foreign ? foreign_fail(error) : fail(target, error);
  } else {
    if (int error = write_in_place(plan.fd, text)) return fail(target, error);
    // Another program's save may have given the name to a file of its own
    // while this one wrote: the text went into a file the name no longer
    // leads to, and the name keeps that program's text whole. Not written
    // over it, as that text may be the newer; the player is told.
    if (!still_named(*file, plan.fd))
      return fail(target, ESTALE,
                  "another program gave the name to a new file while this save wrote the old one; the name keeps "
                  "that program's text");
    file->Hold(plan.fd);
  }
  if (keep_old) {
    unread_file_.clear();
    frame_log_error << "the configuration file '" << vorel::log_shown(file_name)
                    << "' was read only up to a malformed line; its old text is kept in '" << vorel::log_shown(backup)
                    << "'"
                    << std::endl;
  }
  return true;
}
