// Files through Win32 handles in a held folder
// (platform/files/held_folder.h): the ways the log opens its file and its
// settings, with the share modes of kernel_file.h between handles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/files/held_folder.h"
#include "platform/kernel/kernel_file.h"

// As CreateFileInFolderA for the file `name` in the held folder, except
// that a file opened for writing is never reached through a link, whoever
// made it: it is made new, or it is a regular file of the player's own with
// one name (open_own_file_unfollowed). A file opened only for reading is
// what CreateFileInFolderA opens.
HANDLE CreateFileInHeldFolderA(const plat::HeldFolder& folder, LPCSTR name, DWORD access, DWORD share,
                               DWORD disposition, DWORD flags_and_attributes);

// Opens for writing (`access` GENERIC_WRITE) the first of the names
// name_of(0) ... name_of(count - 1) in the held folder that either nothing
// stands under (a new file is made: make_numbered_file) or a file of the
// player's own that no other handle denies this one with its share mode
// (opened as CreateFileInHeldFolderA opens an existing file, and not
// emptied). The name goes to *name, also when none was opened (the last
// one tried). INVALID_HANDLE_VALUE when no name would do.
HANDLE CreateNumberedFileA(const plat::HeldFolder& folder, const std::function<std::string(uint32_t n)>& name_of,
                           uint32_t count, DWORD access, DWORD share, std::string* name);
