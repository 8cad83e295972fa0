#include "vorel/log_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <istream>
#include <limits>
#include <sstream>

#include "platform/files/file_read.h"
#include "platform/kernel/kernel.h"
#include "platform/shown.h"
#include "vorel/file.h"
#include "vorel/log.h"
#include "vorel/log_name.h"

namespace vorel {

LogSettingsRegistry& LogSettingsRegistry::instance() {
  static LogSettingsRegistry* registry = new LogSettingsRegistry;
  return *registry;
}

LogSettings* LogSettingsRegistry::find(const std::string& name) {
  if (name == "!") return &global_;
  if (name == "*") return &default_;
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

LogSettings* LogSettingsRegistry::find_or_create(const std::string& name) {
  if (LogSettings* found = find(name)) return found;
  LogSettings copy = default_;
  copy.inherited = 1;
  return &records_.emplace(name, copy).first->second;
}

void LogSettingsRegistry::apply_to_all(const LogSettings& record, bool force) {
  for (auto& [name, r] : records_) {
    if (!force && !r.inherited) continue;
    r.disable_count = record.disable_count;
    std::copy(std::begin(record.threshold), std::end(record.threshold), r.threshold);
    r.inherited = 1;
  }
}

bool entry_passes(const LogSettings& global, const LogSettings& own, int32_t severity, int32_t level) {
  return global.disable_count < 1 && level <= global.threshold[severity] && own.disable_count < 1 &&
         level <= own.threshold[severity];
}

namespace {

constexpr int kEof = std::char_traits<char>::eof();

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

void skip_space(std::istream& in) {
  while (is_space(in.peek())) in.get();
}

void skip_line(std::istream& in) {
  for (int c = in.peek(); c != kEof && c != '\n'; c = in.peek()) in.get();
}

struct Value {
  bool off = false;     // "-*": everything off
  bool missing = false; // the file ended where the value should be
  int32_t v = 0;
};

enum class Kind { none, end, section, comment, directive, severity, value, other };

struct Token {
  Kind kind = Kind::none;
  std::string name;  // section
  int32_t severity = 0;
  Value value;
};

// The value behind a sign (or behind "=" and an optional sign): "*", a run
// of digits, or nothing, which counts as "*" (0 without a sign).
Value read_number(std::istream& in, int sign) {
  Value value;
  skip_space(in);
  const int c = in.peek();
  if (c == '*') {
    in.get();
    if (sign == '-') value.off = true;
    else value.v = std::numeric_limits<int32_t>::max();
    return value;
  }
  if (is_digit(c)) {
    int64_t n = 0;
    // A number that ends the file is still a number.
    while (is_digit(in.peek())) {
      n = std::min<int64_t>(n * 10 + (in.get() - '0'), int64_t{1} << 32);
    }
    if (sign == '-') n = -n;
    n = std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    value.v = static_cast<int32_t>(n);
    return value;
  }
  if (c == kEof) {
    value.missing = true;
  } else if (sign == '-') {
    value.off = true;
  } else if (sign == '+') {
    value.v = std::numeric_limits<int32_t>::max();
  }
  return value;
}

char unescape(int c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return static_cast<char>(c);
  }
}

// Section-name characters up to `quote` or "]" (consumed), with escapes.
void read_name(std::istream& in, int quote, std::string& name) {
  for (;;) {
    int c = in.get();
    if (c == kEof || c == ']' || c == quote) return;
    if (c == '\\') {
      c = in.get();
      if (c == kEof) return;
      c = unescape(c);
    }
    name += static_cast<char>(c);
  }
}

Token next_token(std::istream& in) {
  Token t;
  skip_space(in);
  const int c = in.get();
  switch (c) {
    case kEof:
      t.kind = Kind::end;
      break;
    case '[': {
      t.kind = Kind::section;
      skip_space(in);
      const int q = in.peek();
      if (q == '"' || q == '\'') {
        in.get();
        read_name(in, q, t.name);
        skip_space(in);
        in.get();  // normally the closing "]"
      } else if (q == ']') {
        in.get();  // "[]": the empty name, not the start of a name
      } else {
        const int first = in.get();
        if (first != kEof) {
          t.name += static_cast<char>(first);
          read_name(in, kEof, t.name);
        }
      }
      break;
    }
    case ';':
      t.kind = Kind::comment;
      skip_line(in);
      break;
    case '/':
      if (in.peek() == '/') {
        t.kind = Kind::comment;
        skip_line(in);
      } else {
        t.kind = Kind::other;
        in.get();
      }
      break;
    case '#':
      t.kind = Kind::directive;
      while (is_letter(in.peek())) in.get();
      // Blanks only: a directive without an argument must not swallow the next line.
      while (in.peek() == ' ' || in.peek() == '\t') in.get();
      skip_line(in);
      break;
    case 'e':
    case 'w':
    case 'i':
      t.kind = Kind::severity;
      t.severity = c == 'e' ? log_severity_error : c == 'w' ? log_severity_warning : log_severity_info;
      while (is_letter(in.peek())) in.get();
      break;
    case '=': {
      t.kind = Kind::value;
      skip_space(in);
      int sign = 0;
      if (in.peek() == '+' || in.peek() == '-') sign = in.get();
      t.value = read_number(in, sign);
      break;
    }
    case '+':
    case '-':
      skip_space(in);
      if (in.peek() == '=') {
        // "+=" and "-=" mean nothing here: an unknown token like any other.
        in.get();
        t.kind = Kind::other;
      } else if (in.peek() == kEof) {
        t.kind = Kind::other;
      } else {
        t.kind = Kind::value;
        t.value = read_number(in, c);
      }
      break;
    case '*':
      t.kind = Kind::value;
      t.value.v = std::numeric_limits<int32_t>::max();
      break;
    default:
      t.kind = Kind::other;
      break;
  }
  return t;
}

void apply_value(LogSettings& record, int32_t severity, const Value& value) {
  int32_t& t = record.threshold[severity];
  if (value.off) {
    t = std::min(t, -1);
  } else if (value.v < 0) {
    t = static_cast<int32_t>(std::min<int64_t>(t, -static_cast<int64_t>(value.v) - 1));
  } else if (value.v == 0) {
    t = 0;
  } else {
    t = std::max(t, value.v);
  }
  record.inherited = 0;
}

}  // namespace

void parse_log_settings(std::istream& in, LogSettingsRegistry& registry) {
  std::string section;
  Token previous;  // the last token that was not a comment
  for (;;) {
    Token t = next_token(in);
    if (t.kind == Kind::end) break;
    if (t.kind == Kind::value && t.value.missing) break;
    if (t.kind == Kind::section) {
      section = t.name;
      if (section != "*" && section != "!") registry.find_or_create(section);
    } else if (t.kind == Kind::value) {
      LogSettings* record = registry.find_or_create(section);
      if (previous.kind == Kind::severity) {
        apply_value(*record, previous.severity, t.value);
      } else {
        for (int32_t s = 0; s < 3; ++s) apply_value(*record, s, t.value);
      }
      if (section == "*") registry.apply_to_all(registry.defaults(), true);
    }
    if (t.kind != Kind::comment) previous = t;
    if (in.fail()) break;
  }
}

namespace {

std::atomic<bool> g_settings_pending{true};

// The program's name as its other lines on standard error begin.
std::string program_name() {
  PathBuffer module;
  if (module.assign_module_path() == 0) return "";
  return program_base_name(module.view());
}

}  // namespace

bool read_log_settings(File& file, const std::string& shown, LogSettingsRegistry& registry) {
  // Read to where the file ends, whatever length it says (a /proc file
  // says 0, and a file may grow after the open); a byte past the limit
  // tells a file too long, which is not read at all.
  // A read that fails is no end of the file: none of it is applied, as
  // part of the settings would pass for all of them.
  std::string text(size_t(kLogSettingsMaxBytes) + 1, '\0');
  size_t got = 0;
  int32_t n = 0;
  while (got < text.size() && (n = file.read(text.data() + got, uint32_t(text.size() - got))) > 0) got += size_t(n);
  std::string why;
  if (n < 0) {
    char failure[256] = "";
    if (file.error_info()) file.error_info()->format(failure, sizeof failure);
    why = std::string("reading failed: ") + failure;
  } else if (got > kLogSettingsMaxBytes) {
    why = "the file is " + plat::read_failure(plat::kFileTooLarge, kLogSettingsMaxBytes);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "%s: the log settings '%s' are not read: %s; the log keeps its usual settings\n",
                 plat::shown(program_name()).c_str(), plat::shown(shown).c_str(), plat::shown(why).c_str());
    std::fflush(stderr);
    return false;
  }
  text.resize(got);
  // Text mode by hand, as the host file's reads would have made it.
  text.resize(std::min(text.size(), text.find('\x1A')));
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  std::istringstream in(lines);
  parse_log_settings(in, registry);
  return true;
}

void load_log_settings() {
  if (!g_settings_pending.load()) return;
  LogLockGuard lock;
  if (!g_settings_pending.exchange(false)) return;

  LogSettingsRegistry& registry = LogSettingsRegistry::instance();
  struct Quiet {
    LogSettings& global;
    explicit Quiet(LogSettings& g) : global(g) { ++global.disable_count; }
    ~Quiet() { --global.disable_count; }
  } quiet(registry.global());

  File file;
  std::string opened;
  if (!open_log_file(file, log_settings_name(), om_in | om_binary, &opened)) return;
  read_log_settings(file, opened.empty() ? log_settings_name() : opened, registry);
}

}  // namespace vorel
