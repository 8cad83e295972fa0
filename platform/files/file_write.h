// The two ways the program opens a file to write it: its log, screenshots,
// a picture saved, the configuration's backup and temporary files, a
// record heap put back, and every file made or written through the kernel
// services (CreateFileA, _fsopen). The configuration itself is held from
// the start (ConfigFile); the lock files (of the configuration, of the
// single instance and of the share modes) and the instance's socket are
// made in the player's private folders, which no other user can enter.
//
// A new file is made exclusively: whatever stands under the name already (a
// file, a link, dangling or not, a FIFO, a device) is never opened, so a
// name another user prepared in a folder the player shares never turns
// into a file the player writes. An existing file is written only when it
// is a regular file of the player's own with one name; it is looked at
// before it is opened, so no device or FIFO is ever opened and nothing
// waits. Paths are walked by the link rule of path_walk.h. Every
// descriptor is closed on exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace plat {

// Makes `name` in the folder open as `folder` (any descriptor of a folder,
// O_PATH too) as a new, empty file with `mode` (less the umask), open with
// `flags` (O_WRONLY or O_RDWR and the like; O_CREAT, O_EXCL, O_NOFOLLOW,
// O_NOCTTY and O_CLOEXEC are added). -1 with errno: EEXIST when anything
// stands under the name.
int make_new_file(int folder, const std::string& name, int flags, mode_t mode);

// Opens what `name` in `folder` names (a link followed by the link rule)
// with `flags` (O_WRONLY or O_RDWR, and O_TRUNC, O_APPEND) when it is a
// regular file of the player's own (owned by the effective user) with one
// name. The file is emptied (O_TRUNC) only once it is known to be one. -1
// with errno: ENOENT when nothing stands there, EACCES for a link not to
// follow, a link to nothing (the player's own too) and anything else that
// is not such a file.
int open_own_file(int folder, const std::string& name, int flags);

// The same for a path, walked from the current folder (or the root): every
// folder on the way, and for open_own_file_at a link at its end, reached
// by the link rule.
int make_new_file_at(const std::string& path, int flags, mode_t mode);
int open_own_file_at(const std::string& path, int flags);

// Whether `st` is a file of the player's own: a regular file (so not a
// link) of the effective user's, with no second name through which another
// user could have prepared it.
bool own_file(const struct stat& st);
// Opens the file held as `handle` (an O_PATH handle will do) with `flags`
// as open_own_file does when it is a file of the player's own, judged
// before it is opened and again once open (reopen_judged, descriptor.h).
// -1 with errno: EACCES for anything else.
int open_own_held(int handle, int flags);

// What open(path, O_WRONLY | O_CREAT | O_TRUNC) does, through the two
// above: a new file, or else the player's own existing one, emptied. A
// name removed between the two is tried again, a few times; a name taken
// by anything else fails at once. -1 with errno set.
int open_write(const std::string& path);
// The same as a stream, as fopen(path, "wb"). Null with errno set.
std::FILE* fopen_write(const std::string& path);

}  // namespace plat
