/*
 * Splits file paths and probes directories, treating backslash, slash and colon alike as
 * separators. bl_split_path scans the path backwards, first for the last dot or separator and then
 * for the last separator, and copy_part truncates each part into its output. bl_copy_dir builds a
 * directory prefix, and bl_dir_open extends that prefix into a "*.*" search pattern. The pattern
 * and the search record both come from AllocHooks, and bl_dir_close releases what bl_dir_open
 * returned.
 */
#include "base/path.h"

#include <cstring>

#include "base/alloc.h"
#include "platform/types.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Copies `len` characters of `from` into `out`, cut to size - 1.
void copy_part(char* out, size_t size, const char* from, size_t len) {
  // A null or zero-size output gets nothing written, so callers can pass either to skip a part.
  if (!out || size == 0) return;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, from, len);
  out[len] = '\0';
}

}  // namespace

void bl_split_path(const char* path, char* dir, size_t dir_size, char* name, size_t name_size, char* ext,
                   size_t ext_size) {
  // Outputs are emptied before the null check, so a null path still leaves every given output
  // empty.
  copy_part(dir, dir_size, "", 0);
  copy_part(name, name_size, "", 0);
  copy_part(ext, ext_size, "", 0);
  if (!path) return;
  // Works on the whole path, however long, and cuts only the outputs.
  size_t end = std::strlen(path);
  size_t last = end;  // last separator or dot; end = none
  // The first hit from the right decides whether there is an extension. If a separator comes
  // before any dot there is none, as in "dir.d/file".
  for (size_t i = end; i > 0; --i) {
    if (is_separator(path[i - 1]) || path[i - 1] == '.') {
      last = i - 1;
      break;
    }
  }
  if (last == end) {
    copy_part(name, name_size, path, end);
    return;
  }
  // Example "a.b.c": last is 3, so ext gets ".c" and end drops to 3, and the name search below
  // sees only "a.b".
  if (path[last] == '.') {
    copy_part(ext, ext_size, path + last, end - last);
    end = last;
  }
  // The directory keeps its separator. For "DATA/.." after ext ".", i is 5, which gives dir
  // "DATA/" and name ".".
  for (size_t i = end; i > 0; --i) {
    if (is_separator(path[i - 1])) {
      copy_part(dir, dir_size, path, i);
      copy_part(name, name_size, path + i, end - i);
      return;
    }
  }
  copy_part(name, name_size, path, end);
}

void bl_split_path(const char* path, char* dir, char* name, char* ext) {
  bl_split_path(path, dir, MAX_PATH, name, MAX_PATH, ext, MAX_PATH);
}

const char* bl_path_name(const char* path) {
  if (!path) return nullptr;
  const char* sep = bl_find_last_of(path, BL_PATH_SEPARATORS);
  return sep ? sep + 1 : path;
}

const char* bl_find_last_of(const char* text, const char* set) {
  if (!text || !set) return nullptr;
  const char* found = nullptr;
  for (const char* p = text; *p; ++p)
    if (std::strchr(set, *p)) found = p;
  return found;
}

char* bl_copy_dir(char* out, size_t size, const char* dir) {
  if (!out || size == 0) return out;
  out[0] = '\0';
  if (!dir || !*dir) return out;
  size_t len = std::strlen(dir);
  // Whether to append is decided from the whole, uncut directory. The separator appended is always
  // a backslash.
  const bool needs_separator = !is_separator(dir[len - 1]);
  // One byte is reserved for the separator. With size 6 and "directory", room is 4, which gives
  // "dire" plus "\".
  const size_t room = size - 1 - (needs_separator && size > 1 ? 1 : 0);
  if (len > room) len = room;
  std::memcpy(out, dir, len);
  if (needs_separator && len > 0 && len + 1 < size) out[len++] = '\\';
  out[len] = '\0';
  return out;
}

char* bl_copy_dir(char* out, const char* dir) { return bl_copy_dir(out, MAX_PATH, dir); }

BlFindRecord* bl_dir_open(const char* dir) {
  const size_t dir_len = dir ? std::strlen(dir) : 0;
  // sizeof counts the terminator, so this is dir_len plus room for a possible backslash, "*.*" and
  // the NUL.
  const size_t size = dir_len + sizeof "\\*.*";
  auto* pattern = static_cast<char*>(AllocHooks.malloc(size));
  if (!pattern) return nullptr;
  bl_copy_dir(pattern, size, dir);
  std::strcat(pattern, "*.*");
  auto* find = static_cast<BlFindRecord*>(AllocHooks.calloc(1, sizeof(BlFindRecord)));
  if (find) {
    find->search = _findfirst(pattern, &find->data);
    // A failed first search frees the record, so the caller sees only null.
    if (find->search == -1) {
      AllocHooks.free(find);
      find = nullptr;
    }
  }
  AllocHooks.free(pattern);
  return find;
}

void bl_dir_close(BlFindRecord* find) {
  if (!find) return;
  if (find->search != -1) _findclose(find->search);
  AllocHooks.free(find);
}
