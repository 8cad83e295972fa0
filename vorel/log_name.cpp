/*
 * Keeps paths in a fixed buffer, splits them into folder, base and extension, and derives the log
 * and settings names from the program file's base name. LogPlaces holds the program's, temporary
 * and current folders; log_places() fills one instance once, and a namespace-scope reference makes
 * that happen during static initialization. open_log_file tries the name's own folder first, then
 * those three in order. open_in_place reads the plain name, or writes it or a numbered one, and
 * reading gives up after the first place tried. log_folders_shown lists the same folders for a
 * message.
 */
#include "vorel/log_name.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "platform/kernel/kernel_dirs.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"
#include "vorel/log.h"

namespace vorel {

PathBuffer& PathBuffer::operator=(const PathBuffer& other) {
  if (this != &other) {
    // The whole buffer is copied, and end is rebuilt against this object's own data, since
    // other.end points into the other buffer.
    std::memcpy(data, other.data, sizeof data);
    end = data + other.size();
    too_long_ = other.too_long_;
  }
  return *this;
}

bool PathBuffer::assign(std::string_view text) {
  end = data;
  too_long_ = false;
  return append(text);
}

bool PathBuffer::assign(const char* text) { return assign(std::string_view(text ? text : "")); }

bool PathBuffer::append(std::string_view text) {
  // Written as a subtraction so the sum cannot overflow; size() never exceeds capacity. With size
  // 4090 and capacity 4095, a 6-character text is refused and the buffer keeps its contents.
  if (text.size() > capacity - size()) {
    too_long_ = true;
    return false;
  }
  // An empty view may carry no data pointer at all.
  if (!text.empty()) std::memcpy(end, text.data(), text.size());
  end += text.size();
  return true;
}

bool PathBuffer::append(size_t count, char c) {
  if (count > capacity - size()) {
    too_long_ = true;
    return false;
  }
  std::memset(end, c, count);
  end += count;
  return true;
}

void PathBuffer::erase(size_t pos, size_t count) {
  // A position at or past the end erases nothing.
  if (pos >= size()) return;
  // With size 13, erase(4, 100) cuts the count to 9, moves no bytes and leaves 4 characters.
  count = std::min(count, size() - pos);
  std::memmove(data + pos, data + pos + count, size() - pos - count);
  end -= count;
}

bool PathBuffer::resize(size_t length, char fill) {
  if (length <= size()) {
    end = data + length;
    return true;
  }
  return append(length - size(), fill);
}

size_t PathBuffer::assign_module_path() {
  end = data;
  too_long_ = false;
  // The call is given all capacity + 1 bytes, so a length above capacity can only be a cut path.
  const DWORD n = GetModuleFileNameA(nullptr, data, static_cast<DWORD>(capacity + 1));
  // A path that did not fit comes back cut; it names no file.
  if (n == 0 || n > capacity) return 0;
  end = data + n;
  return n;
}

size_t PathBuffer::assign_temp_path() {
  end = data;
  too_long_ = false;
  const DWORD n = GetTempPathA(static_cast<DWORD>(capacity + 1), data);
  // When the buffer is too small, the call returns the size it needs, which is above capacity.
  if (n == 0 || n > capacity) return 0;
  end = data + n;
  return n;
}

size_t PathBuffer::find_last_of(const char* set) const {
  for (size_t i = size(); i-- > 0;) {
    // strchr also matches the set's terminating NUL, so a NUL in the path is excluded by the extra
    // test.
    if (std::strchr(set, data[i]) && data[i] != '\0') return i;
  }
  return npos;
}

PathBuffer::Parts PathBuffer::split() const {
  Parts parts;
  const std::string_view all = view();
  // The extension is searched only behind the last separator: "dir.d/name" has none, and
  // "game.tar.gz" splits into "game.tar" and ".gz".
  const size_t sep = find_last_of("\\/");
  std::string_view name = all;
  if (sep != npos) {
    parts.directory = all.substr(0, sep);
    name = all.substr(sep + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    parts.base = name;
  } else {
    parts.base = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

std::string program_base_name(std::string_view program_path) {
  PathBuffer path;
  // A path longer than capacity falls back to the name "_vorel".
  if (!path.assign(program_path)) return "_vorel";
  return std::string(path.split().base);
}

std::string base36(uint32_t n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // The do-while turns 0 into "0". For 101 = 2*36 + 29, the result is "2t".
  do {
    s.insert(s.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n != 0);
  return s;
}

namespace {

bool ends_with_separator(std::string_view dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

// One folder that a log may go to, and how its path shows in front of a
// name there.
struct Place {
  const plat::HeldFolder& folder;
  std::string shown;
};

// Reads the name, or writes it or else one of its numbered names, in one
// place.
bool open_in_place(AbstractFile& file, const Place& place, const PathBuffer::Parts& name, uint32_t mode,
                   std::string* opened) {
  if (!place.folder.held()) return false;
  const std::string base(name.base);
  const std::string extension(name.extension);
  std::string taken = base + extension;
  if (mode & om_in) {
    if (!file.open_in(place.folder, taken.c_str(), mode)) return false;
  } else {
    // n = 0 is the plain name, and 1 gives "base_1.ext". Each try from n = 2 on logs once, so
    // reaching "_a" (10) logs 9 times.
    const auto name_of = [&](uint32_t n) {
      if (n == 0) return base + extension;
      if (n > 1) log_info << "can't create unique file, trying again" << std::endl;
      return base + "_" + base36(n) + extension;
    };
    if (!file.open_numbered(place.folder, name_of, kLogNames, mode, &taken)) return false;
  }
  // shown already ends with a separator, so the name is joined directly.
  if (opened) *opened = place.shown + taken;
  return true;
}

// The name's own folder, when it has one: "\x.log" names the root, whose
// folder is the separator itself.
std::string_view own_folder(const PathBuffer& given, const PathBuffer::Parts& parts) {
  if (given.find_last_of("\\/") == PathBuffer::npos) return {};
  // Without a separator there is no own folder. For "\x.log" the directory part is empty, so the
  // root separator itself is taken.
  return parts.directory.empty() ? given.view().substr(0, 1) : parts.directory;
}

}  // namespace

void LogPlaces::hold_usual() {
  PathBuffer module;
  if (module.assign_module_path() != 0) {
    base = program_base_name(module.view());
    const size_t sep = module.find_last_of("/");
    // The folder is kept with its trailing separator (sep + 1) so that path() joins directly with
    // a name.
    if (sep != PathBuffer::npos) program.hold(std::string(module.view().substr(0, sep + 1)));
    else program.release();
  } else {
    base = "_vorel";
    program.release();
  }
  log_name = base + ".log";
  settings_name = base + ".log.ini";
  PathBuffer temp_path;
  if (temp_path.assign_temp_path() != 0) temp.hold(std::string(temp_path.view()));
  else temp.release();
  current.hold_current();
}

const LogPlaces& log_places() {
  // Built on the first call, with initialization the language makes thread-safe, and never
  // deleted, so the reference stays valid to the end of the process.
  static const LogPlaces* places = [] {
    auto* p = new LogPlaces;
    p->hold_usual();
    return p;
  }();
  return *places;
}

namespace {
// Settles the places and the names as the program starts, before anything
// it does.
[[maybe_unused]] const LogPlaces& g_places_at_start = log_places();
}  // namespace

const char* log_file_name() { return log_places().log_name.c_str(); }

const char* log_settings_name() { return log_places().settings_name.c_str(); }

bool open_log_file(AbstractFile& file, const char* name, uint32_t mode, std::string* opened) {
  return open_log_file(log_places(), file, name, mode, opened);
}

bool open_log_file(const LogPlaces& places, AbstractFile& file, const char* name, uint32_t mode,
                   std::string* opened) {
  // An open file is refused before the name is looked at.
  if (file.is_open()) return false;
  PathBuffer given;
  if (!given.assign(name)) return false;
  const PathBuffer::Parts parts = given.split();
  const bool reading = (mode & om_in) != 0;

  const std::string_view dir = own_folder(given, parts);
  if (!dir.empty()) {
    plat::HeldFolder folder;
    folder.hold(std::string(dir));
    // "/tmp/d" shows as "/tmp/d\" in front of the name, while "C:\" is kept as it is.
    const Place own{folder, std::string(dir) + (ends_with_separator(dir) ? "" : "\\")};
    if (open_in_place(file, own, parts, mode, opened)) return true;
    // For reading, a given folder is final.
    if (reading) return false;
  }

  // Reading returns after the program's folder; only writing goes on to the temporary and current
  // folders.
  for (const plat::HeldFolder* folder : {&places.program, &places.temp, &places.current}) {
    if (open_in_place(file, Place{*folder, folder->path()}, parts, mode, opened)) return true;
    if (reading) return false;
  }
  return false;
}

std::string log_folders_shown(const LogPlaces& places, const char* name) {
  PathBuffer given;
  // A name that is too long leaves the buffer empty, so only the held folders are listed.
  given.assign(name);
  std::vector<std::string> folders;
  const std::string_view dir = own_folder(given, given.split());
  if (!dir.empty()) folders.emplace_back(dir);
  for (const plat::HeldFolder* folder : {&places.program, &places.temp, &places.current}) {
    if (folder->held()) folders.push_back(folder->path());
  }
  std::string out;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Three folders read as "'a', 'b' and 'c'".
    if (i > 0) out += i + 1 == folders.size() ? " and " : ", ";
    out += "'" + plat::shown(folders[i]) + "'";
  }
  return out.empty() ? "no folder" : out;
}

}  // namespace vorel
