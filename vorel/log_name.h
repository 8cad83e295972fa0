// Names and places of the log file and the log settings file.
//
// Both are named after the program: its base name with ".log" and with
// ".log.ini". The log file goes to the program's directory, else the
// temporary directory, else the current directory; where the name is taken
// (another running copy holds it, or anything but a regular file of the
// player's own stands under it), "name_1.log" ... "name_2t.log" (numbers in
// base 36) are tried in the same directory. The settings file is read from
// the program's directory only.
//
// The three directories are the ones the program was in when it started:
// each is opened then and held for the process's life, so the log's lines
// go where its place was, even when the program is moved and another folder
// is put under its old path before the first line is written.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The log file's name (base name of the program file, ".log"); "_vorel.log"
// when the program file's name cannot be had.
const char* log_file_name();
// The settings file's name (".log.ini").
const char* log_settings_name();

// The directories a log file may go to, each held open (O_PATH), -1 where
// there was none; `*_path` is its path as it was then, ending with "/".
class LogPlaces {
 public:
  LogPlaces() = default;
  LogPlaces(const LogPlaces&) = delete;
  LogPlaces& operator=(const LogPlaces&) = delete;
  ~LogPlaces();

  // Opens the directory `path` for the place `which`; the link rule of
  // path_walk.h is followed on the way. False when it names no directory.
  bool hold(int LogPlaces::*which, std::string LogPlaces::*which_path, const std::string& path);
  // The program's directory, the temporary directory and the current one.
  void hold_usual();

  int program = -1;
  std::string program_path;
  int temp = -1;
  std::string temp_path;
  int current = -1;
  std::string current_path;
};

// The process's places, opened as the program starts (or at the first use
// of the log, should that come before) and never closed.
const LogPlaces& log_places();

// Opens `file` under `name` following the placement rule: the name's own
// directory when it has one, then the program's directory (final when
// reading, that is with om_in in `mode`), the temporary directory, and ".\".
// When writing, numbered names are tried in each directory. The path that
// opened goes to *opened when given. False when no place took the file or
// the file is already open.
// A name without a directory is opened in the held places only (regular
// files only: AbstractFile::open_in).
bool open_log_file(AbstractFile& file, const char* name, uint32_t mode, std::string* opened = nullptr);
// The same in the places given.
bool open_log_file(const LogPlaces& places, AbstractFile& file, const char* name, uint32_t mode,
                   std::string* opened = nullptr);

}  // namespace vorel
