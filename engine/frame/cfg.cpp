// The configuration store and its text: "name = value" lines read once at
// start-up; the save that writes them back is in cfg_save.cpp.
#include "engine/frame/cfg.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/frame/frame_log.h"
#include "platform/files/config_path.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"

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

}  // namespace

cfgCTy::cfgCTy() = default;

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

namespace {

// A configuration's text held in memory, read as a stream.
struct HeldText {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

ssize_t held_text_read(void* cookie, char* buffer, size_t n) {
  auto* t = static_cast<HeldText*>(cookie);
  n = std::min(n, t->bytes.size() - t->at);
  if (n) std::memcpy(buffer, t->bytes.data() + t->at, n);
  t->at += n;
  return ssize_t(n);
}

int held_text_close(void* cookie) {
  delete static_cast<HeldText*>(cookie);
  return 0;
}

// The held file's text as a stream, read through the links that its save
// and its lock follow and no others: a link another user planted in a
// folder others may write is not read, nor a file past CFG_FILE_MAX. Null
// for what is not a regular file.
FILE* open_held(plat::ConfigFile& file) {
  // What is not a regular file is never opened: a FIFO with no writer
  // would hold the start.
  const int fd = file.Unfollowed() ? -1 : file.OpenRead(CFG_FILE_MAX);
  // Taken before anything else runs, as that may change errno. Nothing
  // under the name, or what is not a regular file, holds no settings; a
  // file there that could not be read is no missing file: the game's
  // settings saved over it would lose the player's.
  const int open_error = errno;
  int error = fd < 0 && !file.Unfollowed() && open_error != ENOENT && open_error != plat::kNotARegularFile &&
                      open_error != EISDIR
                  ? open_error
                  : 0;
  FILE* f = nullptr;
  if (fd >= 0) {
    auto text = std::make_unique<HeldText>();
    // The save made as the game ends writes back what was read here: a
    // request to end never cuts this read short.
    if (!plat::read_all(fd, CFG_FILE_MAX, &text->bytes, plat::OnEnd::Finish))
      error = errno;
    else if ((f = ::fopencookie(text.get(), "r", {held_text_read, nullptr, nullptr, held_text_close})))
      text.release();
    else
      error = errno ? errno : ENOMEM;
    plat::close_file(fd);
  }
  if (error) file.RefuseUnread(error, CFG_FILE_MAX);
  if (file.Unfollowed()) {
    frame_log_error << "the configuration '" << vorel::log_shown(file.Name()) << "' is not read: " << file.Why()
                    << "; the game's own settings are used, and they are not saved" << std::endl;
    return nullptr;
  }
  return f;
}

}  // namespace

plat::ConfigFile* cfgCTy::FileOf(const char* file_name) const {
  if (file_ && file_->Name() != file_name) return nullptr;
  // A folder that was missing may be there by now; a link not followed
  // stays so.
  if (!file_ || (file_->Error() && !file_->Unfollowed())) file_ = std::make_unique<plat::ConfigFile>(file_name);
  return file_.get();
}

void cfgCTy::Load(const char* file_name) {
  if (!file_name) return;
  if (file_ && file_->Name() != file_name) file_.reset();
  FILE* f = open_held(*FileOf(file_name));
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

FILE* cfg_open_read(const char* file_name) {
  if (!file_name) return nullptr;
  plat::ConfigFile file(file_name);
  return open_held(file);
}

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
