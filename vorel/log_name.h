// Names and places of the log file and the log settings file.
//
// Both are named after the program: its base name with ".log" and with
// ".log.ini". The log file goes to the program's folder, else the
// temporary folder, else the current folder; where the name is taken
// (another running copy holds it, or anything but a regular file of the
// player's own stands under it, a link too), "name_1.log" ... "name_2t.log"
// (numbers in base 36) are tried in the same folder. The settings file is
// read from the program's folder only.
//
// The names and the three folders are the ones the program had when it
// started: each folder is opened then and held for the process's life, so
// the log's lines go where its place was, under the name it had, even when
// the program is moved, renamed or replaced and another folder is put under
// its old path before the first line is written.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/held_folder.h"
#include "vorel/file.h"

namespace vorel {

// A path of at most PATH_MAX - 1 characters (any path the system names) in
// a fixed buffer.
// Operations that would make it longer leave it as it was and mark it too
// long.
class PathBuffer {
 public:
  static constexpr size_t capacity = PATH_MAX - 1;
  static constexpr size_t npos = static_cast<size_t>(-1);

  PathBuffer() : end(data) { data[0] = '\0'; }
  PathBuffer(const PathBuffer& other) { *this = other; }
  PathBuffer& operator=(const PathBuffer& other);

  bool assign(const char* text);
  bool assign(std::string_view text);
  bool append(std::string_view text);
  bool append(size_t count, char c);
  // Removes count characters at pos; the count is cut at the end.
  void erase(size_t pos, size_t count);
  // Sets the length; new places get `fill`.
  bool resize(size_t length, char fill);
  // The program file's path; its length, 0 on failure.
  size_t assign_module_path();
  // The temporary directory; its length, 0 on failure.
  size_t assign_temp_path();
  // Position of the last character of `set`, or npos.
  size_t find_last_of(const char* set) const;

  struct Parts {
    std::string_view directory;  // before the last separator, without it
    std::string_view base;       // behind it, up to the extension
    std::string_view extension;  // from the last "." behind the separator
  };
  Parts split() const;

  size_t size() const { return static_cast<size_t>(end - data); }
  bool empty() const { return end == data; }
  bool too_long() const { return too_long_; }
  std::string_view view() const { return {data, size()}; }
  const char* c_str() {
    *end = '\0';
    return data;
  }

  char data[capacity + 1];
  char* end;

 private:
  bool too_long_ = false;
};

// "game" for "C:\Apps\game.exe": the program file's base name.
std::string program_base_name(std::string_view program_path);
// A number as the numbered log names write it: base 36, lower case.
std::string base36(uint32_t n);

// The log file's name (the program file's base name, ".log"; "_vorel.log"
// when the program file's name could not be had), as it was when the
// program started.
const char* log_file_name();
// The settings file's name (".log.ini"), as it was then.
const char* log_settings_name();

// Names that open_log_file tries in one folder when writing: the name
// itself and 101 numbered ones.
inline constexpr uint32_t kLogNames = 102;

// The places a log file may go to, each held open (empty where there was
// none), and the program file's base name, all as they were when the
// process started.
class LogPlaces {
 public:
  // The program's folder, the temporary folder and the current one, and
  // the base name, from the program file's path as it is now; what was held
  // before is let go.
  void hold_usual();

  plat::HeldFolder program;
  plat::HeldFolder temp;
  plat::HeldFolder current;
  std::string base = "_vorel";
  std::string log_name = "_vorel.log";
  std::string settings_name = "_vorel.log.ini";
};

// The process's places, settled as the program starts (or at the first use
// of the log, should that come before) and never let go.
const LogPlaces& log_places();

// Opens `file` under `name` following the placement rule: the name's own
// folder when it has one, then the program's folder (final when reading,
// that is with om_in in `mode`), the temporary folder and the current
// folder. When writing, numbered names are tried in each folder; under no
// name is a link followed, and only a new file or a regular file of the
// player's own is written. The path that opened goes to *opened when
// given. False when no place took the file or the file is already open.
// Reading takes a regular file only (AbstractFile::open_in).
bool open_log_file(AbstractFile& file, const char* name, uint32_t mode, std::string* opened = nullptr);
// The same in the places given.
bool open_log_file(const LogPlaces& places, AbstractFile& file, const char* name, uint32_t mode,
                   std::string* opened = nullptr);
// The folders open_log_file tries when writing `name`, each quoted and
// escaped for a message ("'/opt/game/', '/tmp/' and '/home/p/'").
std::string log_folders_shown(const LogPlaces& places, const char* name);

}  // namespace vorel
