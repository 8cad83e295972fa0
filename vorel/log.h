// Log channels, log entries and the log file.
//
// A log statement is one expression on a channel:
//
//   vorel::io::log_error << "reading failed: " << info << std::endl;
//
// Its first insertion asks the channel whether the entry is written at all
// (log_settings.h) and, when it is, opens the entry under the log lock and
// yields a LogProxy; the other insertions go through the proxy; the entry
// ends when the last copy of the proxy goes at the end of the statement.
// The log buffer puts "[channel] " and "error: " or "warning: " in front of
// an entry, indents its later lines under its first text, copies errors and
// warnings to the debugger when one was present, and writes the log file in
// text mode (CR LF line ends). The log file is created at the first write.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/kernel/kernel_sync.h"
#include "vorel/core.h"
#include "vorel/file.h"
#include "vorel/log_settings.h"
#include "vorel/ptr.h"

namespace vorel {

class LogFileBuf : public std::streambuf {
 public:
  LogFileBuf();
  // Writes out what is still waiting, then closes the file.
  ~LogFileBuf() override;

  // Stores the name and mode for the first write-out; opens nothing. An
  // empty name keeps the buffer without a file (mode 0).
  bool open(const char* name, uint32_t mode);
  // A new entry begins: text of another channel or severity still waiting
  // is written out first under its own prefix.
  void switch_entry(const char* channel_name, int32_t severity, int32_t level);

  // The name given to open (emptied for good when no place took the file).
  const std::string& name() const { return name_; }
  // The path the file was opened under (for a held place, the place's path
  // as it was at the start, and the name); empty until then.
  const std::string& path() const { return path_; }
  const std::string& prefix() const { return prefix_; }

  // Whether a debugger was present when the buffer was made; errors and
  // warnings then also go to debug_output.
  bool debugger;
  using DebugOutput = void (*)(const char* text);
  static DebugOutput debug_output;  // OutputDebugStringA unless a test replaces it

 protected:
  int sync() override;
  int_type overflow(int_type c) override;

 private:
  bool write_out(size_t waiting);
  size_t waiting() const { return buffer_ ? static_cast<size_t>(pptr() - pbase()) : 0; }
  void reset_put_area();

  File file_;
  uint32_t mode_ = 0;
  std::string name_;
  std::string path_;
  char* buffer_ = nullptr;
  size_t buffer_size_ = 0;
  std::string channel_;
  int32_t severity_ = log_severity_info;
  std::string prefix_;
  bool at_entry_start_ = true;
  bool at_line_start_ = false;
};

class LogStream : public std::ostream {
 public:
  // The standard output sentry, made on the heap for one entry and shared
  // by the copies of its proxy.
  class Sentry : public std::ostream::sentry {
   public:
    explicit Sentry(std::ostream& out) : std::ostream::sentry(out) {}
  };

  // Installs the buffer and names its file (the out bit is added).
  LogStream(LogFileBuf* buf, const char* name, uint32_t mode);
  explicit LogStream(LogFileBuf* buf);

  LogFileBuf* buf;  // not owned
};

// The value of a log statement: inserts into the entry's stream, or does
// nothing for an entry that is not written.
class LogProxy {
 public:
  LogProxy() = default;
  LogProxy(std::ostream* stream, Ptr<LogStream::Sentry> sentry)
      : stream(stream), sentry(std::move(sentry)) {}

  template <class T>
  LogProxy& operator<<(const T& value) {
    if (stream) *stream << value;
    return *this;
  }
  // A null text would turn the whole log stream bad.
  LogProxy& operator<<(const char* text) {
    if (stream) *stream << (text ? text : "(null)");
    return *this;
  }
  LogProxy& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  LogProxy& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (stream) manipulator(*stream);
    return *this;
  }
  explicit operator bool() const { return stream != nullptr; }

  std::ostream* stream = nullptr;
  Ptr<LogStream::Sentry> sentry;
};

// The global log: made on first use under the log lock, named after the
// program (log_name.h), truncated at its first write. Never destroyed; its
// waiting text is written out at exit and before an Abort ends the process.
LogStream* global_log();
// Writes out the global log's waiting text (nothing when there is no log yet).
void flush_global_log();

// `text` as it may stand inside a log entry: a value from outside (a
// path, a name, a setting) must never begin a line of its own in the log,
// so control characters and the backslash are shown escaped, as on
// standard error (platform/shown.h).
std::string log_shown(std::string_view text);

// The log lock: one process-wide critical section, held while the global
// log is made and while an entry is opened. Never destroyed.
CRITICAL_SECTION* log_lock();

class LogLockGuard {
 public:
  LogLockGuard() { EnterCriticalSection(log_lock()); }
  ~LogLockGuard() { LeaveCriticalSection(log_lock()); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;
};

class LogChannel {
 public:
  using Getter = LogStream* (*)();

  // Flags: 1 error channel, else 2 warning channel, else information.
  static constexpr int32_t severity_of(uint32_t flags) {
    return (flags & 1) ? log_severity_error : (flags & 2) ? log_severity_warning : log_severity_info;
  }

  // A named channel on the global log, with its record in the registry.
  constexpr LogChannel(const char* name, uint32_t flags, int32_t level)
      : LogChannel(name, global_log, flags, level) {}
  // A named channel on the log that `getter` gives.
  constexpr LogChannel(const char* name, Getter getter, uint32_t flags, int32_t level)
      : getter(getter), name(name ? name : ""), severity(severity_of(flags)), level(level) {}
  // An unnamed channel bound to a stream.
  constexpr LogChannel(LogStream* stream, uint32_t flags, int32_t level)
      : stream(stream), severity(severity_of(flags)), level(level) {}
  // An unnamed channel that fetches its stream at its first entry.
  constexpr LogChannel(Getter getter, uint32_t flags, int32_t level)
      : getter(getter), severity(severity_of(flags)), level(level) {}

  // Decides whether an entry of `level` is written and opens it when it is;
  // an empty proxy otherwise. The first call of the process loads the
  // settings file.
  LogProxy begin_entry(int32_t level);
  LogProxy begin_entry() { return begin_entry(level); }
  // Opens the entry under the log lock (fetching the stream when needed).
  LogProxy open_entry(const char* channel_name, int32_t severity, int32_t level);

  // The record that decides this channel's entries (the default record for
  // unnamed channels); looked up at the first entry.
  LogSettings& record();

  LogStream* stream = nullptr;
  Getter getter = nullptr;
  const char* name = "";  // empty for unnamed channels
  LogSettings* settings = nullptr;
  int32_t severity;
  int32_t level;
};

// One entry per statement: the channel's first insertion opens it.
template <class T>
LogProxy operator<<(LogChannel& channel, const T& value) {
  LogProxy proxy = channel.begin_entry();
  proxy << value;
  return proxy;
}

// The library's channels.
extern LogChannel log_error;    // unnamed: failures of the report box
extern LogChannel log_warning;  // unnamed
extern LogChannel log_info;     // unnamed: the report box takes the log's name from it
extern LogChannel exception_log;   // "exception": the assertion hook
extern LogChannel assertion_log;   // "assertion", errors: nested and failed boxes
extern LogChannel assertion_info;  // "assertion", information

namespace io {
extern LogChannel log_error;    // "vorel.io": file, header and registry failures
extern LogChannel log_warning;  // "vorel.io": files that cannot be opened for reading (level 1)
extern LogChannel log_info;     // "vorel.io"
}  // namespace io

}  // namespace vorel
