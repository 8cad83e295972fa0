#include "vorel/archive.h"

#include <algorithm>
#include <string>

#include "vorel/bounded_file.h"
#include "vorel/zip.h"

namespace vorel::io {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<ArcFormat*>& arc_format_list() {
  // Never destroyed: a format that is a static object may unregister after
  // every other static is gone.
  static auto* list = new std::vector<ArcFormat*>;
  return *list;
}

ArcFormat::ArcFormat(const char* const* extensions, uint32_t count) : extensions(extensions), count(count) {
  arc_format_list().push_back(this);
}

ArcFormat::~ArcFormat() {
  auto& list = arc_format_list();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

namespace {
const char* const kZipExtensions[] = {"zip"};
}  // namespace

ZipFormat::ZipFormat() : ArcFormat(kZipExtensions, 1) {}

BasicFileBuf* ZipFormat::open(const char* archive, const char* member, uint64_t limit) {
  const std::string name = std::string(archive) + "?" + member;
  auto* file = new ZipFile(limit);
  if (!file->open(name.c_str(), om_in | om_binary)) {
    delete file;
    return nullptr;
  }
  return new ZipFileBuf(file);
}

BasicFileBuf* open_archived(const char* path, uint64_t limit) {
  auto* host = new BoundedFileBuf(path, limit);
  if (host->is_open() || !path) return host;

  // Drive, directory (with its trailing separator) and the file's name.
  const std::string full(path);
  size_t start = 0;
  if (full.size() >= 2 && full[1] == ':' &&
      ((full[0] >= 'A' && full[0] <= 'Z') || (full[0] >= 'a' && full[0] <= 'z'))) {
    start = 2;
  }
  size_t name_at = full.size();
  while (name_at > start && !is_separator(full[name_at - 1])) --name_at;
  const std::string drive = full.substr(0, start);
  const std::string dir = full.substr(start, name_at - start);
  const std::string file = full.substr(name_at);
  if (dir.empty()) return host;

  for (ArcFormat* format : arc_format_list()) {
    // dir ends with its separator, so the last one is never at 0 unless dir
    // is a lone root separator.
    if (dir.size() - 1 == 0 || format->count == 0) continue;
    for (uint32_t e = 0; e < format->count; ++e) {
      for (size_t p = dir.size() - 1; p > 0; --p) {
        if (!is_separator(dir[p])) continue;
        const std::string archive = drive + dir.substr(0, p);
        const std::string member = dir.substr(p + 1) + file;
        BasicFileBuf* found = format->open(archive.c_str(), member.c_str(), limit);
        if (!found) {
          const std::string named = archive + "." + format->extensions[e];
          found = format->open(named.c_str(), member.c_str(), limit);
        }
        if (found) {
          delete host;
          return found;
        }
      }
    }
  }
  return host;
}

}  // namespace vorel::io
