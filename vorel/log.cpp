#include "vorel/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"
#include "vorel/log_name.h"

namespace vorel {

namespace {

// Set while this thread writes a log buffer out, so that failures met on the
// way (a write to the log file that fails logs on "vorel.io") do not come
// back into the buffer being written.
thread_local int t_writing_log = 0;

struct WritingLog {
  WritingLog() { ++t_writing_log; }
  ~WritingLog() { --t_writing_log; }
};

// Raises the global record's disable count for its lifetime.
struct LogQuiet {
  LogQuiet() { ++LogSettingsRegistry::instance().global().disable_count; }
  ~LogQuiet() { --LogSettingsRegistry::instance().global().disable_count; }
};

LogStream* g_global_log = nullptr;

}  // namespace

LogFileBuf::DebugOutput LogFileBuf::debug_output = OutputDebugStringA;

LogFileBuf::LogFileBuf() : debugger(IsDebuggerPresent() != 0) {}

LogFileBuf::~LogFileBuf() {
  // Text of an entry that was not flushed still belongs in the log.
  write_out(waiting());
  delete[] buffer_;
}

bool LogFileBuf::open(const char* name, uint32_t mode) {
  name_ = name ? name : "";
  mode_ = name_.empty() ? 0 : mode;
  return true;
}

void LogFileBuf::reset_put_area() { setp(buffer_, buffer_ + buffer_size_ - 2); }

LogFileBuf::int_type LogFileBuf::overflow(int_type c) {
  if (!(mode_ & om_out)) return traits_type::eof();
  if (!buffer_) {
    buffer_size_ = AbstractFile::page_size != 0 ? AbstractFile::page_size : 4096;
    buffer_ = new char[buffer_size_];
    reset_put_area();
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  size_t n = waiting();
  // The put area leaves room behind it for this character.
  if (!traits_type::eq_int_type(c, traits_type::eof())) pbase()[n++] = traits_type::to_char_type(c);
  if (!write_out(n)) return traits_type::eof();
  return traits_type::eq_int_type(c, traits_type::eof()) ? 0 : c;
}

int LogFileBuf::sync() { return write_out(waiting()) ? 0 : -1; }

bool LogFileBuf::write_out(size_t n) {
  if (n == 0) return true;
  WritingLog writing;
  if (!file_.is_open() && !name_.empty()) {
    LogQuiet quiet;  // failures of the search are not logged into this log
    if (!open_log_file(file_, name_.c_str(), mode_, &path_)) {
      // Said once: the name is given up, so no later write-out tries again.
      const LogPlaces& places = log_places();
      std::fprintf(stderr, "%s: no log: neither '%s' nor a numbered name could be made in %s; nothing is logged\n",
                   plat::shown(places.base).c_str(), plat::shown(name_).c_str(),
                   log_folders_shown(places, name_.c_str()).c_str());
      name_.clear();
    }
  }

  const char* data = pbase();
  std::string text;
  text.reserve(prefix_.size() + n + 64);
  if (at_entry_start_) {
    text = prefix_;
  } else if (at_line_start_) {
    text.append(prefix_.size(), ' ');
  }
  at_entry_start_ = at_line_start_ = false;
  for (size_t i = 0; i < n; ++i) {
    text += data[i];
    if (data[i] == '\n' && i + 1 < n) text.append(prefix_.size(), ' ');
  }
  if (data[n - 1] == '\n') at_line_start_ = true;

  if (debugger && severity_ <= log_severity_warning && debug_output) debug_output(text.c_str());
  bool stored = false;
  if (file_.is_open()) {
    const uint32_t size = static_cast<uint32_t>(text.size());
    stored = file_.write_text(text.data(), size) == size;
  }
  reset_put_area();
  return debugger || stored;
}

void LogFileBuf::switch_entry(const char* channel_name, int32_t severity, int32_t /*level*/) {
  const char* name = channel_name ? channel_name : "";
  const size_t n = waiting();
  if (n > 0 && (severity != severity_ || channel_ != name)) write_out(n);
  channel_ = name;
  severity_ = severity;
  prefix_ = "[" + channel_ + "] ";
  if (severity == log_severity_error) prefix_ += "error: ";
  else if (severity == log_severity_warning) prefix_ += "warning: ";
  at_line_start_ = false;
  at_entry_start_ = true;
}

LogStream::LogStream(LogFileBuf* buf, const char* name, uint32_t mode) : std::ostream(buf), buf(buf) {
  if (buf) buf->open(name, mode | om_out);
  setf(std::ios_base::boolalpha);
}

LogStream::LogStream(LogFileBuf* buf) : std::ostream(buf), buf(buf) { setf(std::ios_base::boolalpha); }

std::string log_shown(std::string_view text) { return plat::shown(text); }

CRITICAL_SECTION* log_lock() {
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

void flush_global_log() {
  LogStream* log;
  {
    LogLockGuard lock;
    log = g_global_log;
  }
  if (log) log->flush();
}

LogStream* global_log() {
  LogLockGuard lock;
  if (!g_global_log) {
    auto* buf = new LogFileBuf;
    g_global_log = new LogStream(buf, log_file_name(), om_out | om_trunc);
    // The log outlives every static object that may still write to it, so
    // its waiting text is written out by these instead of a destructor.
    std::atexit(flush_global_log);
    bl_add_abort_cleanup(flush_global_log);
  }
  return g_global_log;
}

LogSettings& LogChannel::record() {
  LogSettingsRegistry& registry = LogSettingsRegistry::instance();
  if (!name || !name[0]) return registry.defaults();
  if (!settings) {
    LogLockGuard lock;
    if (!settings) settings = registry.find_or_create(name);
  }
  return *settings;
}

LogProxy LogChannel::begin_entry(int32_t entry_level) {
  load_log_settings();
  if (t_writing_log > 0) return {};
  if (!entry_passes(LogSettingsRegistry::instance().global(), record(), severity, entry_level)) return {};
  return open_entry(name, severity, entry_level);
}

LogProxy LogChannel::open_entry(const char* channel_name, int32_t entry_severity, int32_t entry_level) {
  LogLockGuard lock;
  if (!stream && getter) stream = getter();
  if (!stream) return {};
  Ptr<LogStream::Sentry> sentry(new LogStream::Sentry(*stream));
  if (stream->buf) stream->buf->switch_entry(channel_name, entry_severity, entry_level);
  return LogProxy(stream, std::move(sentry));
}

constinit LogChannel log_error(global_log, 1, 0);
constinit LogChannel log_warning(global_log, 2, 0);
constinit LogChannel log_info(global_log, 4, 0);
constinit LogChannel exception_log("exception", 1, 0);
constinit LogChannel assertion_log("assertion", 1, 0);
constinit LogChannel assertion_info("assertion", 4, 0);

namespace io {
constinit LogChannel log_error("vorel.io", 1, 0);
constinit LogChannel log_warning("vorel.io", 2, 0);
constinit LogChannel log_info("vorel.io", 4, 0);
}  // namespace io

}  // namespace vorel
