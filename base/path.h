// File paths and directory probing. Separators are "\", "/" and ":".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel_crt.h"

// The separators of paths.
inline constexpr const char* BL_PATH_SEPARATORS = "\\/:";

// Splits `path` into its directory (up to and including the last separator),
// its name and its extension (from the last "." of the name, the dot
// included). Every given output is emptied first; a null output is skipped.
// A part longer than its output is cut to size - 1 characters.
void bl_split_path(const char* path, char* dir, size_t dir_size, char* name, size_t name_size, char* ext,
                   size_t ext_size);
// The same for outputs of MAX_PATH (260) characters each.
void bl_split_path(const char* path, char* dir, char* name, char* ext);

// The part after the last separator, or the whole path; null gives null.
const char* bl_path_name(const char* path);
// The last character of `text` that occurs in `set`, or null (also for a
// null or empty text).
const char* bl_find_last_of(const char* text, const char* set);
// Copies the directory into `out` (null or empty: an empty text) and appends
// "\" unless the copy is empty or ends with a separator. A directory too
// long for `size` is cut so that the "\" still fits. Returns `out`.
char* bl_copy_dir(char* out, size_t size, const char* dir);
// The same for an output of MAX_PATH (260) characters.
char* bl_copy_dir(char* out, const char* dir);

// A directory search: the search handle and its first entry.
struct BlFindRecord {
  intptr_t search;
  _finddata_t data;
};

// Searches the directory for "*.*". Null when the directory does not exist,
// nothing matches or memory runs out; nothing is raised. Used to test that
// a directory exists.
BlFindRecord* bl_dir_open(const char* dir);
// Ends the search and frees the record; null is ignored.
void bl_dir_close(BlFindRecord* find);
