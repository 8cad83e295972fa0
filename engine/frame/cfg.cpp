#include "engine/frame/cfg.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/frame/frame_log.h"
#include "platform/config_file.h"
#include "platform/kernel_path.h"

void (*cfg_in_place_step)(int step) = nullptr;

namespace {

bool is_blank(unsigned char c) { return c <= 32; }

// Replaces a variable's value; false (value unchanged) when memory runs out.
bool assign(cfgVarTy* var, const char* text) {
  char* copy = bl_strdup(text ? text : "");
  if (!copy) return false;
  bl_free(var->value);
  var->value = copy;
  return true;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value written in double quotes by cfg_write_pair: `p` is at the opening
// quote. It counts only when the closing quote is followed by nothing but
// blanks or a comment; otherwise the line is read the plain way (an old file
// may hold a value that merely starts with a quote).
bool read_quoted(const char* p, char* value) {
  size_t n = 0;
  ++p;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0 || c == '\n') return false;
    if (c == '"') break;
    if (c == '\\') {
      unsigned char e = static_cast<unsigned char>(p[1]);
      switch (e) {
        case '\\': c = '\\'; p += 2; break;
        case '"': c = '"'; p += 2; break;
        case 'n': c = '\n'; p += 2; break;
        case 'r': c = '\r'; p += 2; break;
        case 't': c = '\t'; p += 2; break;
        case 'x': {
          int hi = hex_digit(static_cast<unsigned char>(p[2]));
          int lo = hi < 0 ? -1 : hex_digit(static_cast<unsigned char>(p[3]));
          if (lo < 0) return false;
          c = static_cast<unsigned char>(hi * 16 + lo);
          p += 4;
          break;
        }
        default: return false;
      }
    } else {
      ++p;
    }
    if (n + 1 >= CFG_LINE_MAX) return false;
    value[n++] = static_cast<char>(c);
  }
  for (++p; *p; ++p) {
    if (p[0] == '-' && p[1] == '-') break;
    if (!is_blank(static_cast<unsigned char>(*p))) return false;
  }
  value[n] = 0;
  return true;
}

bool needs_quotes(const char* v, size_t len) {
  if (len == 0) return false;
  if (is_blank(static_cast<unsigned char>(v[0])) || is_blank(static_cast<unsigned char>(v[len - 1])) ||
      v[0] == '"')
    return true;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 32 || c == 127) return true;
    if (c == '-' && i + 1 < len && v[i + 1] == '-') return true;
  }
  return false;
}

// Whether a value written as it stands reads back as itself: the reader
// takes a value from its first to its last character above the blank, up to
// a comment or the end of the line, and unquotes one that starts with '"'.
bool reads_back_plain(const char* v, size_t len) {
  if (len == 0) return true;
  if (len >= CFG_LINE_MAX || is_blank(static_cast<unsigned char>(v[0])) || is_blank(static_cast<unsigned char>(v[len - 1])))
    return false;
  for (size_t i = 0; i < len; ++i)
    if (v[i] == '\n' || (v[i] == '-' && i + 1 < len && v[i + 1] == '-')) return false;
  char unquoted[CFG_LINE_MAX];
  return v[0] != '"' || !read_quoted(std::string(v, len).c_str(), unquoted);
}

// The first `len` characters of a value as they are written: as they stand
// when they read back as themselves, else in double quotes with escapes.
// With `minimal`, only what a quoted value cannot hold as it stands is
// escaped (backslash, quote, line end): never longer than any quoted form
// the value was read from.
std::string encode_value(const char* value, size_t len, bool minimal = false) {
  if (!needs_quotes(value, len)) return std::string(value, len);
  std::string q = "\"";
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\\': q += "\\\\"; break;
      case '"': q += "\\\""; break;
      case '\n': q += "\\n"; break;
      case '\r': q += minimal ? "\r" : "\\r"; break;
      case '\t': q += minimal ? "\t" : "\\t"; break;
      default:
        if (!minimal && (c < 32 || c == 127)) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          q += hex;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  q += '"';
  return q;
}

// The length of the longest prefix of the value that some form writes in at
// most `room` characters and reads back as itself: as it stands, or quoted
// with only the escapes a quoted value needs (a backslash, quote or line end
// takes two characters, anything else one).
size_t longest_fitting_prefix(const char* value, size_t len, size_t room) {
  size_t quoted = 0;
  if (room >= 2) {
    for (size_t used = 2; quoted < len; ++quoted) {
      const char c = value[quoted];
      used += c == '\\' || c == '"' || c == '\n' ? 2 : 1;
      if (used > room) break;
    }
  }
  // As it stands a prefix is shorter still, when it reads back.
  for (size_t plain = std::min(len, room); plain > quoted; --plain)
    if (reads_back_plain(value, plain)) return plain;
  return quoted;
}

// Errors of a folder or file that refuses the player, not of the disk.
bool refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A failed step: its errno, and the name in the folder it failed on (empty:
// the folder itself).
struct SaveStep {
  int error = 0;
  std::string file;
};

bool write_all(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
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

bool read_whole(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_fd(fd, out);
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

// A new file of its own in the folder, named after `base`: made exclusively
// (O_EXCL: never through a link, never a file another writer has open, and
// a name left behind by anyone is simply not taken), holding `text` flushed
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
    fd = ::openat(dir_fd, made->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : 0666);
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

// Whether the new file is the old one again in all a rename would change
// for others: owner, group and mode.
bool keeps(const struct stat& now, const struct stat& old) {
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Whether the player may write the file: root, whom the permissions never
// stop, is held back only by a file with no write bit at all, as a file
// made read-only to pin its settings.
int may_write(const std::string& path, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) ? 0 : EACCES;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// How long a reader at the other end of a FIFO may take no text before the
// save gives up: the game's exit waits no longer.
constexpr int kStalledReaderMs = 2000;

// The text written the way a plain write writes into what is not a regular
// file (a device, a FIFO): opened without waiting for a reader, written
// without waiting for ever on one that does not read, and a reader that
// went away ending nothing but the save. 0, or the errno of the failure.
int write_plain(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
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
  ::close(fd);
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

// The text written into the existing file itself, then flushed; the old
// text is put back when that fails. A shorter text is padded with comment
// lines to the old text's length and written over it whole in one write,
// and the file is cut to the text only once that is on the disk: a save
// stopped after any step leaves the old text or one that reads as the new,
// never new lines followed by the old text's tail. Writing over the old text
// rather than cutting first also lets a disk that fills up fail the write
// while the old text can still be put back in its own room.
// 0, or the errno of the failure.
int write_in_place(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string old;
  int error = 0;
  auto step = [](int k) {
    if (cfg_in_place_step) cfg_in_place_step(k);
    return true;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;  // no longer the file looked at: nothing is written into it
  } else if (!read_fd(fd, &old)) {
    error = errno;
  } else {
    const std::string whole = old.size() > text.size() ? text + padding(old.size() - text.size()) : text;
    if (!(write_all(fd, whole.data(), whole.size(), 0) && step(1) && flush_to_disk(fd) && step(2) &&
          ::ftruncate(fd, off_t(text.size())) == 0 && step(3) && flush_to_disk(fd) && step(4))) {
      error = errno;
      if (write_all(fd, old.data(), old.size(), 0) && ::ftruncate(fd, off_t(old.size())) == 0) flush_to_disk(fd);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

cfgCTy::~cfgCTy() {
  for (uint32_t i = 0; i < count_; ++i) {
    bl_free(vars_[i]->name);
    bl_free(vars_[i]->value);
    bl_free(vars_[i]);
  }
  bl_free(vars_);
}

cfgVarTy* cfgCTy::Find(const char* name) const {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < count_; ++i)
    if (strcasecmp(vars_[i]->name, name) == 0) return vars_[i];
  return nullptr;
}

cfgVarTy* cfgCTy::Add(const char* name) {
  if (!name) return nullptr;
  if (cfgVarTy* var = Find(name)) return var;
  auto** grown = static_cast<cfgVarTy**>(bl_realloc(vars_, (size_t(count_) + 1) * sizeof(cfgVarTy*)));
  if (!grown) return nullptr;
  vars_ = grown;
  auto* var = static_cast<cfgVarTy*>(bl_malloc(sizeof(cfgVarTy)));
  if (!var) return nullptr;
  var->name = bl_strdup(name);
  var->value = nullptr;
  if (!var->name) {
    bl_free(var);
    return nullptr;
  }
  vars_[count_++] = var;
  return var;
}

cfgVarTy* cfgCTy::SetStr(const char* name, const char* text) {
  cfgVarTy* var = Add(name);
  if (var) assign(var, text);
  return var;
}

cfgVarTy* cfgCTy::SetInt(const char* name, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return SetStr(name, text);
}

void cfgCTy::UpdateInt(const char* name, int32_t value) {
  if (Find(name)) SetInt(name, value);
}

const char* cfgCTy::GetStr(const char* name) const {
  const cfgVarTy* var = Find(name);
  return var && var->value ? var->value : "";
}

int32_t cfgCTy::GetInt(const char* name) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(GetStr(name));
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > limit) {  // saturate; the rest of the digits cannot bring it back
      n = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -n : n);
}

void cfgCTy::Load(const char* file_name) {
  FILE* f = cfg_open_read(file_name);
  if (!f) return;
  char name[CFG_LINE_MAX];
  char value[CFG_LINE_MAX];
  // A raise inside cfg_next_pair may leave through a try frame: the file is
  // closed on that path too. A malformed line ends the reading before the
  // end of the file: remember that, so that saving keeps the lines not read.
  struct Closer {
    FILE* f;
    std::string* unread;
    const char* file_name;
    ~Closer() {
      if (!std::feof(f)) {
        *unread = file_name;
      } else if (*unread == file_name) {
        unread->clear();
      }
      cfg_close(f);
    }
  } closer{f, &unread_file_, file_name};
  while (cfg_next_pair(f, name, value)) SetStr(name, value);
}

bool cfgCTy::Save(const char* file_name) const {
  save_failed_file_.clear();
  if (!file_name || !*file_name) return false;
  // Every step that fails says which file it failed on; the old file stays.
  int dir_fd = -1;
  auto fail = [&](const std::string& file, int error) {
    if (dir_fd >= 0) ::close(dir_fd);
    if (!error) error = EIO;
    save_failed_file_ = file;
    const std::string where = file == file_name ? std::string() : "'" + file + "': ";
    frame_log_error << "cannot save the configuration to '" << file_name << "': " << where << std::strerror(error)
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

  // A configuration kept as a link (a dotfile) stays one: its target is the
  // file written.
  std::string target;
  if (int error = plat::resolve_config_path(file_name, &target)) return fail(file_name, error);
  const std::string dir = platform::folder_of(target);
  const std::string base = platform::name_of(target);
  if (base.empty()) return fail(target, EISDIR);
  struct stat old {};
  const bool had_old = ::lstat(target.c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) return fail(target, EISDIR);
  if (had_old && !S_ISREG(old.st_mode)) {
    // /dev/null, a device, a FIFO: what a plain write does, never replaced.
    if (int error = write_plain(target, text)) return fail(target, error);
    return true;
  }
  // A file made read-only keeps its settings.
  if (had_old) {
    if (int error = may_write(target, old)) return fail(target, error);
  }
  const struct stat* old_mode = had_old ? &old : nullptr;

  dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool dir_syncable = dir_fd >= 0;
  if (dir_fd < 0 && errno == EACCES) dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(target, errno);

  // The new text goes into a temporary of its own, which then replaces the
  // file, where that leaves the file what it was: one file of that owner,
  // group and mode. A file with a second name would be split in two.
  std::string temp;
  int temp_fd = -1;
  bool in_place = had_old && old.st_nlink != 1;
  if (!in_place) {
    struct stat got {};
    SaveStep step = write_new_file(dir_fd, base, text, old_mode, &temp, &temp_fd, &got);
    if (step.error) {
      // A folder that takes no new file (a shared score file in a folder the
      // player may not write) while the file itself may be written: the text
      // goes into the file in place, as saves always did before they went
      // through a temporary.
      if (step.file.empty() && refused(step.error) && had_old)
        in_place = true;
      else
        return fail(step.file.empty() ? dir : platform::path_in(dir, step.file), step.error);
    } else if (had_old && !keeps(got, old)) {
      // Another user's file, or a group the player is not in (a group's
      // shared folder): a new file would take it from them.
      ::close(temp_fd);
      temp_fd = -1;
      ::unlinkat(dir_fd, temp.c_str(), 0);
      in_place = true;
    }
  }
  auto drop_temp = [&] {
    if (temp_fd < 0) return;
    ::close(temp_fd);
    temp_fd = -1;
    ::unlinkat(dir_fd, temp.c_str(), 0);
  };

  bool backup_made = false;
  const std::string backup = platform::path_in(dir, base + ".bak");
  if (had_old && !unread_file_.empty() && unread_file_ == file_name) {
    // Keep the old text, unread lines and all, before it is replaced: a copy
    // made the same way, or none at all.
    std::string old_text;
    SaveStep step = read_whole(target, &old_text) ? SaveStep{} : SaveStep{errno, base};
    std::string backup_temp;
    int backup_fd = -1;
    struct stat got {};
    if (!step.error) step = write_new_file(dir_fd, base + ".bak", old_text, old_mode, &backup_temp, &backup_fd, &got);
    if (!step.error) {
      if (::renameat(dir_fd, backup_temp.c_str(), dir_fd, (base + ".bak").c_str()) != 0) {
        step = {errno, base + ".bak"};
        ::unlinkat(dir_fd, backup_temp.c_str(), 0);
      }
      ::close(backup_fd);
    }
    if (step.error) {
      const std::string failed = step.file.empty() ? dir : platform::path_in(dir, step.file);
      frame_log_error << "cannot keep the configuration file '" << target << "' as '" << backup << "': '" << failed
                      << "': " << std::strerror(step.error) << std::endl;
      drop_temp();
      return fail(failed, step.error);
    }
    backup_made = true;
  }

  if (temp_fd >= 0) {
    // The new file takes over this process's lock on the configuration.
    plat::config_lock_before_replace(target, temp_fd);
    const bool renamed = ::renameat(dir_fd, temp.c_str(), dir_fd, base.c_str()) == 0;
    const int error = errno;
    plat::config_lock_after_replace(target, renamed);
    if (!renamed) {
      drop_temp();
      // A folder that lets no one replace another's file (the sticky bit).
      if (refused(error) && had_old)
        in_place = true;
      else
        return fail(target, error);
    } else {
      ::close(temp_fd);
      temp_fd = -1;
      // The new name on the disk too. Not every file system can flush a
      // folder; the file is replaced by then either way.
      if (dir_syncable) ::fsync(dir_fd);
    }
  }
  if (in_place) {
    if (int error = write_in_place(target, text)) return fail(target, error);
  }
  ::close(dir_fd);
  if (backup_made) {
    unread_file_.clear();
    frame_log_error << "the configuration file '" << file_name
                    << "' was read only up to a malformed line; its old text is kept in '" << backup << "'"
                    << std::endl;
  }
  return true;
}

FILE* cfg_open_read(const char* file_name) {
  if (!file_name) return nullptr;
  // Through the links the save and the lock would follow, and no others: a
  // link another user planted in a shared folder is not read either.
  std::string target;
  if (int error = plat::resolve_config_path(file_name, &target)) {
    frame_log_error << "the configuration '" << file_name << "' is not read: " << plat::config_path_error(error)
                    << std::endl;
    return nullptr;
  }
  // Not blocking: a FIFO with no writer would hold the start.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only a regular file holds settings; /dev/null, a FIFO or a device reads as none.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

FILE* cfg_open_write(const char* file_name) { return file_name ? std::fopen(file_name, "wt") : nullptr; }

void cfg_close(FILE* file) {
  if (file) std::fclose(file);
}

int cfg_next_pair(FILE* file, char* name, char* value) {
  if (!file) return 0;
  char line[CFG_LINE_MAX];
  for (;;) {
    if (!std::fgets(line, sizeof line, file)) return 0;
    size_t len = std::strlen(line);
    int state = 0;
    size_t name_begin = 0, name_end = 0, value_begin = 0, value_end = 0;
    for (size_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '-' && line[i + 1] == '-') break;
      bool blank = is_blank(c);
      if (state == 0) {
        if (blank) continue;
        if (c == '=') {
          bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Empty variable name"));
          return 0;
        }
        name_begin = i;
        name_end = i + 1;
        state = 1;
      } else if (state == 1) {
        if (c == '=')
          state = 2;
        else if (!blank)
          name_end = i + 1;
      } else if (state == 2) {
        if (blank) continue;
        if (c == '"' && read_quoted(line + i, value)) {
          state = 4;
          break;
        }
        value_begin = i;
        value_end = i + 1;
        state = 3;
      } else if (!blank) {
        value_end = i + 1;
      }
    }
    if (state == 0) continue;
    if (state == 1) {
      bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Invalid line"));
      return 0;
    }
    std::memcpy(name, line + name_begin, name_end - name_begin);
    name[name_end - name_begin] = 0;
    if (state == 2) value[0] = 0;
    if (state == 3) {
      std::memcpy(value, line + value_begin, value_end - value_begin);
      value[value_end - value_begin] = 0;
    }
    return 1;
  }
}

bool cfg_write_pair(FILE* file, const char* name, const char* value) {
  if (!file || !name) return false;
  if (!value) value = "";
  // The reader takes lines in pieces of CFG_LINE_MAX - 1 characters: a
  // longer line would come back as two, and a second piece without "=" ends
  // the reading with every variable after it. The blanks around "=" go
  // first; a value that still does not fit keeps its longest part that does.
  const size_t room = CFG_LINE_MAX - 1;
  const size_t name_len = std::strlen(name);
  if (name_len + 1 > room) return true;  // no line can hold it: it could never have been read either
  size_t len = std::strlen(value);
  std::string text = encode_value(value, len);
  const char* equals = " = ";
  if (name_len + 3 + text.size() > room) {
    equals = "=";
    // A value read from a line keeps fitting one: escapes that would make it
    // too long give way to the characters as they stood, when those read back.
    if (name_len + 1 + text.size() > room && name_len + 1 + len <= room && reads_back_plain(value, len))
      text.assign(value, len);
    if (name_len + 1 + text.size() > room) {
      const std::string minimal = encode_value(value, len, true);
      if (name_len + 1 + minimal.size() <= room) text = minimal;
    }
    // Still too long (a value set while running): its longest part that fits.
    if (name_len + 1 + text.size() > room) {
      len = longest_fitting_prefix(value, len, room - name_len - 1);
      text = encode_value(value, len);
      if (name_len + 1 + text.size() > room)
        text = reads_back_plain(value, len) ? std::string(value, len) : encode_value(value, len, true);
    }
  }
  return std::fprintf(file, "%s%s%s\n", name, equals, text.c_str()) >= 0;
}
