// Log thresholds: one record per channel name, a process-wide global record
// that every entry must pass as well, and the settings file that changes
// them without a rebuild (the program's base name with ".log.ini", read from
// the program's directory at the first log statement of the process).
//
// Settings file grammar, token by token (white space between tokens):
//   [name] ["name"] ['name']  section: the channel whose thresholds follow;
//                             "*" is the default of every channel, "!" the
//                             global limit; backslash escapes as in C
//   ; ...   // ...            comment to the end of the line
//   # word ...                directive; ignored with the rest of its line
//   error warning info        severity word (any word starting with a
//                             lower-case e, w or i): the next value changes
//                             only that severity, otherwise all three
//   = N   =+N   =-N   +N   -N values; "*" or "+*" lets everything through,
//   =*   +*   -*   *          "-*" stops everything
// A value v > 0 raises a threshold to at least v, 0 sets it to 0, v < 0
// lowers it to at most -v - 1, "-*" to at most -1. An entry of level L
// passes when L is at most the threshold of its severity.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace vorel {

class File;

// The most bytes of a settings file that are read. The file is written by
// hand: a few channels with their thresholds take a few hundred bytes, and
// 16 KiB holds hundreds of lines. A longer file is not read at all: a file
// with holes costs whoever made it no disk, and was read whole before the
// first log line.
constexpr uint64_t kLogSettingsMaxBytes = 16 * 1024;

enum : int32_t { log_severity_error = 0, log_severity_warning = 1, log_severity_info = 2 };

struct LogSettings {
  int32_t disable_count = 0;  // while 1 or more nothing passes
  uint8_t inherited = 1;      // an untouched copy of the default record
  int32_t threshold[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};  // error, warning, info
};

class LogSettingsRegistry {
 public:
  // The process-wide registry; made on first use and never destroyed, so
  // channels keep working in static destructors.
  static LogSettingsRegistry& instance();

  LogSettings& global() { return global_; }
  LogSettings& defaults() { return default_; }

  // "!" and "*" give the global and the default record; other names their
  // own record, or null.
  LogSettings* find(const std::string& name);
  // As find; a missing record is added as a copy of the default record.
  LogSettings* find_or_create(const std::string& name);
  // Copies the record's disable count and thresholds into every record of
  // the map that is still inherited, or into all of them when `force`.
  void apply_to_all(const LogSettings& record, bool force);

 private:
  LogSettings global_;
  LogSettings default_;
  std::map<std::string, LogSettings> records_;  // nodes stay put: channels keep pointers
};

// Whether an entry of `level` and `severity` passes the global record and
// the channel's own record.
bool entry_passes(const LogSettings& global, const LogSettings& own, int32_t severity, int32_t level);

// Reads settings-file text and applies it to the registry.
void parse_log_settings(std::istream& in, LogSettingsRegistry& registry);

// Reads the settings file open as `file` (for binary reading) as text (CR
// LF as LF, ^Z ending it) and applies it to `registry`. The file is read
// to where it ends, whatever length it says, and no further than one byte
// past kLogSettingsMaxBytes: a file found longer, or one whose reading
// fails, is not applied at all, and standard error says so, naming it
// `shown`, since the log may not be there yet; false then.
bool read_log_settings(File& file, const std::string& shown, LogSettingsRegistry& registry);

// Reads and applies the program's settings file; only the first call of the
// process does anything. Nothing is logged while it runs.
void load_log_settings();

}  // namespace vorel
