#include "platform/files/config_save.h"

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
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/config_lock.h"
#include "platform/files/config_path.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_output.h"
#include "platform/files/file_read.h"
#include "platform/files/file_write.h"

namespace plat {

namespace {

// Errors of a folder or file that refuses the player, not of the disk.
bool refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A failed step: its errno, and the name in the folder it failed on (empty:
// the folder itself).
struct SaveStep {
  int error = 0;
  std::string file;
};

// The file's first bytes, at most `most` of them, into `out`: what a save
// needs of the old text however long another writer has made the file.
// The save is what ending the game is for: a request to end never stops
// this read.
bool read_head(int fd, size_t most, std::string* out) {
  out->resize(most);
  int error = 0;
  out->resize(read_at(fd, out->data(), most, 0, &error, OnEnd::Finish));
  errno = error;
  return error == 0;
}

// Writes `data` over the file from its start.
bool write_from_start(int fd, const std::string& data) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, data.data(), data.size());
}

// How many temporary names a save tries before it gives up.
constexpr int kNameTries = 100;

// A temporary name after `base` that no other save is likely to pick:
// "<base>.tmp." and six characters.
std::string temporary_name(const std::string& base) {
  static std::atomic<uint64_t> counter{0};
  constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t suffix = 11;  // ".tmp." and six characters
  // A name at the length limit leaves room for the suffix.
  std::string name = base.substr(0, std::min(base.size(), size_t(NAME_MAX) - suffix)) + ".tmp.";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (uint64_t(::getpid()) << 40) ^ (counter++ << 20) ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;  // mixed, so that names made close together differ widely
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  for (int i = 0; i < 6; ++i, x /= 62) name += digits[x % 62];
  return name;
}

// A new file of its own in the folder, named after `base`: made as every
// new file is (make_new_file: whatever stands under a name, a link, a FIFO
// or a file another writer has open, is never opened, and a name left
// behind by anyone is simply not taken), holding `text` flushed to the
// disk, with the mode and, where the process may, the owner of `old`. Its
// name goes to `made` and, still open, to `fd`; what it really got to
// `got`.
SaveStep write_new_file(int dir_fd, const std::string& base, const std::string& text, const struct stat* old,
                        std::string* made, int* fd_out, struct stat* got) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kNameTries; ++attempt) {
    *made = temporary_name(base);
    // A new configuration gets the usual mode (0666 less the umask); a
    // copy of an old one stays private until it has the old file's mode.
    fd = make_new_file(dir_fd, *made, O_WRONLY, old ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return {errno, ""};
  }
  if (fd < 0) return {EEXIST, ""};
  bool ok = write_all(fd, text.data(), text.size());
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

// Gives the new file open as `fd` the extended attributes of the file open
// as `from`, its access ACL among them, and no others (a default ACL of the
// folder gives a new file one of its own), then `mode` again, as setting or
// dropping an ACL moves the group bits. 0, or the errno of the step that
// failed.
int carry_attributes(int from, int fd, mode_t mode) {
  Attributes want, got;
  if (!attributes_of(from, &want) || !attributes_of(fd, &got)) return errno ? errno : EIO;
  for (const auto& attribute : got) {
    const std::string& name = attribute.first;
    const bool kept = std::any_of(want.begin(), want.end(), [&](const auto& w) { return w.first == name; });
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0) return errno;
  }
  for (const auto& attribute : want) {
    if (std::find(got.begin(), got.end(), attribute) != got.end()) continue;  // a label it was made with
    const auto& [name, value] = attribute;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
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
bool may_replace(const ConfigFile& file, const struct stat& old) {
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

// The text written over the start of a file that another writer has made
// longer than the configuration's limit, flushed, and the file cut to the
// text. It is not padded to that length, which may be gigabytes: the game
// reads no file past the limit, so until the cut the file reads as it did
// before the save (refused), and after it as the new text. `head` holds the
// file's first bytes as the save read them (past the limit, and at least as
// many as the text covers); when a step fails, the length and all of them
// are put back. 0, or the errno of the failure.
int write_over_long_file(int fd, const std::string& text, const std::string& head) {
  struct stat before {};
  if (::fstat(fd, &before) != 0) return errno;
  const bool cut = write_from_start(fd, text) && flush_to_disk(fd) && ::ftruncate(fd, off_t(text.size())) == 0;
  if (cut && flush_to_disk(fd)) return 0;
  const int error = errno;
  // Before the cut the text has changed only the bytes it covers. After it
  // every byte past the text is gone, and all of the head goes back; what
  // lay past the head was never read, and reads as zeros from then on.
  // Lengthening a cut file again makes a hole: it costs neither time nor
  // disk.
  const size_t changed = cut ? head.size() : std::min(head.size(), text.size());
  if (write_from_start(fd, head.substr(0, changed)) &&
      ::ftruncate(fd, std::max(before.st_size, off_t(head.size()))) == 0)
    flush_to_disk(fd);
  return error;
}

// The text written into the file open as `fd` itself, then flushed; the old
// text is put back when that fails. A shorter text is padded to the old
// text's length and written over it whole in one write, and the file is cut
// to the text only once that is on the disk: a save stopped after any step
// leaves the old text or one that reads as the new, never new lines
// followed by the old text's tail. Writing over the old text rather than
// cutting first also lets a disk that fills up fail the write while the old
// text can still be put back in its own room. Of the old file no more is
// read than the limit and the text's length: one longer than `limit` bytes
// is written over by write_over_long_file, and `*past_limit` set. 0, or the
// errno of the failure.
int write_in_place(int fd, const std::string& text, ConfigPadding padding, uint64_t limit, bool* past_limit) {
  std::string old;
  if (!read_head(fd, size_t(std::max<uint64_t>(limit + 1, text.size())), &old)) return errno;
  *past_limit = old.size() > limit;
  if (*past_limit) return write_over_long_file(fd, text, old);
  const std::string whole = old.size() > text.size() ? text + padding(old.size() - text.size()) : text;
  if (write_from_start(fd, whole) && flush_to_disk(fd) && ::ftruncate(fd, off_t(text.size())) == 0 &&
      flush_to_disk(fd))
    return 0;
  const int error = errno;
  if (write_from_start(fd, old) && ::ftruncate(fd, off_t(old.size())) == 0) flush_to_disk(fd);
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

// The old file open as `fd` given the name "<base>.bak" as well, so that
// it stays as it is under that name once a new file takes its own: nothing
// of it is read or copied. The second name is made under a temporary name
// and renamed over the backup's, so that nothing standing there is opened.
SaveStep link_backup(int dir_fd, const std::string& base, int fd) {
  const std::string file = "/proc/self/fd/" + std::to_string(fd);
  std::string made;
  int error = EEXIST;
  for (int attempt = 0; error == EEXIST && attempt < kNameTries; ++attempt) {
    made = temporary_name(base + ".bak");
    error = ::linkat(AT_FDCWD, file.c_str(), dir_fd, made.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }
  if (error) return {error, ""};
  const std::string backup = base + ".bak";
  if (::renameat(dir_fd, made.c_str(), dir_fd, backup.c_str()) != 0) {
    const int failed = errno;
    ::unlinkat(dir_fd, made.c_str(), 0);
    return {failed, backup};
  }
  return {};
}

// How the old text was kept.
enum class Kept { Copied, Linked, No };

// The old text of the file open as `fd` (its status `old`) kept as
// "<base>.bak" beside it: a copy made as a new configuration is made, with
// the old file's owner, mode, ACL and extended attributes, so that no one
// may read or write the copy who may not the file, or none at all. The copy
// is a new file renamed over the backup's name: the rename opens nothing
// that stands there (a link, a FIFO), and in a folder with the sticky bit
// another user's name refuses it. A file that another writer has made
// longer than `limit` since the game read it is never copied: where a new
// file is to replace it (`replaced`), the old file itself takes the
// backup's name too (link_backup); where it is to be written in place, it
// cannot be both kept and written, and no backup is made.
SaveStep keep_backup(int dir_fd, const std::string& base, int fd, const struct stat& old, uint64_t limit,
                     bool replaced, Kept* kept) {
  *kept = Kept::No;
  std::string old_text;
  if (!read_head(fd, size_t(limit) + 1, &old_text)) return {errno, base};
  if (old_text.size() > limit) {
    if (!replaced) return {};
    const SaveStep linked = link_backup(dir_fd, base, fd);
    if (!linked.error) *kept = Kept::Linked;
    return linked;
  }
  NewFile copy(dir_fd);
  struct stat got {};
  const std::string backup = base + ".bak";
  const SaveStep made = write_new_file(dir_fd, backup, old_text, &old, &copy.name, &copy.fd, &got);
  if (made.error) return made;
  if (const int error = carry_attributes(fd, copy.fd, old.st_mode)) return {error, copy.name};
  if (::renameat(dir_fd, copy.name.c_str(), dir_fd, backup.c_str()) != 0) return {errno, backup};
  ::close(copy.fd);
  copy.fd = -1;
  *kept = Kept::Copied;
  return {};
}

// The new file renamed over the held name; it takes over this process's
// lock on the configuration first, and is held from then on. 0, or the
// errno of the rename (the new file is then gone).
int replace_name(ConfigFile& file, NewFile* fresh) {
  config_lock_before_replace(file, fresh->fd);
  const int error = file.Replace(fresh->name, fresh->fd);
  config_lock_after_replace(file, error == 0);
  if (error) return error;
  ::close(fresh->fd);
  fresh->fd = -1;
  // The new name on the disk too. Not every file system can flush a
  // folder; the file is replaced by then either way.
  const int sync_fd = open_no_wait(file.Folder(), ".", O_RDONLY | O_DIRECTORY);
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
  bool folder = false;   // the name leads to a folder put in the held file's place
  bool others_folder = false;  // and another user made that folder
  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() {
    if (fd >= 0) ::close(fd);
  }
};

// How often the name may be found changed by the player's own hand (a file
// renamed there, a link made) before the save stops trying again.
constexpr int kChangedNameTries = 8;

// Asks what the held name names now and picks the way to write it.
// Nothing is written into a file other than the held one: a name that has
// moved on is followed again only where only the player can have moved it,
// and otherwise only the name itself is replaced.
void plan_save(ConfigFile& file, Plan* plan) {
  for (int tries = 0;; ++tries) {
    struct stat now {};
    const ConfigFile::Now found = file.UnderName(&now);
    if (found == ConfigFile::Now::Other && S_ISDIR(now.st_mode)) {
      // Nothing can be written in a folder's place: no file of the save's is
      // made, and the folder stays.
      plan->error = EISDIR;
      plan->folder = true;
      plan->others_folder = now.st_uid != ::geteuid();
      return;
    }
    if (found == ConfigFile::Now::Other) {
      if (tries < kChangedNameTries && file.Own() && file.Adopt()) continue;
      plan->foreign = true;
    }
    if (found != ConfigFile::Now::Same) {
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
      if (plan->fd < 0 && errno == ESTALE && tries < kChangedNameTries) continue;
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
    if (plan->fd < 0 && errno == ESTALE && tries < kChangedNameTries) continue;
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

ConfigSaveResult failed(ConfigSaveFailure failure, int error, std::string name = std::string()) {
  ConfigSaveResult out;
  out.failure = failure;
  out.error = error ? error : EIO;
  out.name = std::move(name);
  return out;
}

// The text written into what is not a regular file, which stays held.
ConfigSaveResult save_plain(ConfigFile& file, Plan& plan, const std::string& text) {
  if (const int error = write_plain(plan.fd, text)) return failed(ConfigSaveFailure::File, error);
  file.Hold(plan.fd);
  return {};
}

// The new file of a save that replaces the name, made and written. What the
// file system does with the owner, the group and the ACL shows only on a
// new file: where it did not keep what the held file had, the held file is
// written in place after all. This is the one way changed after it was
// chosen.
ConfigSaveResult make_replacement(ConfigFile& file, const std::string& text, Plan& plan, NewFile* fresh) {
  struct stat got {};
  const struct stat* old = plan.had_old ? &plan.old : nullptr;
  const SaveStep step = write_new_file(file.Folder(), file.Leaf(), text, old, &fresh->name, &fresh->fd, &got);
  if (step.error && plan.foreign) return failed(ConfigSaveFailure::MovedOn, step.error);
  if (step.error) return failed(ConfigSaveFailure::InFolder, step.error, step.file);
  if (plan.fd >= 0 && !carries(fresh->fd, got, plan.fd, plan.old)) {
    fresh->Drop();
    plan.way = Way::InPlace;
  }
  return {};
}

// The new file renamed over the name.
ConfigSaveResult take_name(ConfigFile& file, const Plan& plan, NewFile* fresh) {
  const int error = replace_name(file, fresh);
  if (!error) return {};
  return failed(plan.foreign ? ConfigSaveFailure::MovedOn : ConfigSaveFailure::File, error);
}

// The text written into the held file itself. Another program's save may
// have given the name to a file of its own while this one wrote: the text
// went into a file the name no longer leads to, and the name keeps that
// program's text whole. It is not written over that, as that text may be
// the newer.
ConfigSaveResult write_held(ConfigFile& file, const Plan& plan, const std::string& text, ConfigPadding padding,
                            uint64_t limit) {
  bool past_limit = false;
  const int error = write_in_place(plan.fd, text, padding, limit, &past_limit);
  ConfigSaveResult out = error ? failed(ConfigSaveFailure::File, error) : ConfigSaveResult{};
  if (!error && !file.NameLeadsTo(plan.fd)) out = failed(ConfigSaveFailure::Overtaken, ESTALE);
  if (out.failure == ConfigSaveFailure::None) file.Hold(plan.fd);
  out.past_limit = past_limit;
  return out;
}

}  // namespace

ConfigSaveResult config_save(ConfigFile& file, const std::string& text, bool keep_backup_first,
                             ConfigPadding padding, uint64_t limit) {
  Plan plan;
  plan_save(file, &plan);
  if (plan.folder) {
    ConfigSaveResult out = failed(ConfigSaveFailure::Folder, plan.error);
    out.others_folder = plan.others_folder;
    return out;
  }
  if (plan.way == Way::Refused || plan.error) return failed(ConfigSaveFailure::File, plan.error);
  if (plan.way == Way::Plain) return save_plain(file, plan, text);

  NewFile fresh(file.Folder());
  if (plan.way == Way::Replace) {
    const ConfigSaveResult made = make_replacement(file, text, plan, &fresh);
    if (made.failure != ConfigSaveFailure::None) return made;
  }
  // The old text, unread lines and all, is kept before it is replaced.
  Kept kept = Kept::No;
  if (keep_backup_first && plan.fd >= 0) {
    const SaveStep step =
        keep_backup(file.Folder(), file.Leaf(), plan.fd, plan.old, limit, plan.way == Way::Replace, &kept);
    if (step.error) return failed(ConfigSaveFailure::Backup, step.error, step.file);
  }
  ConfigSaveResult done =
      plan.way == Way::Replace ? take_name(file, plan, &fresh) : write_held(file, plan, text, padding, limit);
  done.backup_kept = kept != Kept::No;
  if (kept == Kept::Linked) done.past_limit = true;
  return done;
}

}  // namespace plat
