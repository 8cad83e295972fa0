// Files through Win32 handles over POSIX descriptors, with Win32 share modes
// enforced between handles of this and other processes.
#pragma once

#include "platform/kernel/kernel_handle.h"
#include "platform/types.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Opens or creates a file; INVALID_HANDLE_VALUE on failure. A second handle
// whose access the first one's share mode denies (or whose share mode denies
// the first one's access) fails with ERROR_SHARING_VIOLATION. CREATE_ALWAYS
// and OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS.
// Only regular files open: a file to write is made new or is a regular file
// of the player's own (platform/files/file_write.h), a file to read is a
// regular file (platform/files/file_read.h, with no limit: its reader bounds
// what it reads), both reached by the link rule of
// platform/files/path_walk.h. A folder, a FIFO, a device, a
// socket or a link to one of them is ERROR_ACCESS_DENIED, at once and
// without waiting; so is a link to nothing for writing (to read, it names
// no file). The console and the standard streams are reached through
// GetStdHandle.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
// As CreateFileA for the file `name` (one name, no folder part) in the
// folder open as `folder` (a descriptor of a folder, O_PATH will do), which
// the caller holds so that the name is looked up in that folder whatever
// its path names by now. What opens is what CreateFileA opens.
// ERROR_INVALID_NAME for ".", ".." or a name with a "/".
HANDLE CreateFileInFolderA(int folder, LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags_and_attributes);
// Reads up to `count` bytes at the file position; TRUE with 0 bytes at the end.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
// Writes `count` bytes at the file position.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// Moves the file position; without `high` the distance is a signed 32-bit value
// and the new position must fit 32 bits. Returns the new position's low part,
// INVALID_SET_FILE_POINTER with a non-zero last error on failure (a position
// before the start is ERROR_NEGATIVE_SEEK and leaves the position alone).
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
// The file size's low part (the high part into *high); INVALID_FILE_SIZE with a
// non-zero last error on failure.
DWORD GetFileSize(HANDLE file, LPDWORD high);
// Cuts or extends the file at the current position (new bytes zero). Refused
// with ERROR_USER_MAPPED_FILE when it would cut into a mapped view.
BOOL SetEndOfFile(HANDLE file);
// Writes the file's data through to the disk.
BOOL FlushFileBuffers(HANDLE file);
// FILE_ATTRIBUTE_DIRECTORY, _READONLY (not writable by us), or _NORMAL;
// INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributesA(LPCSTR name);
// A handle on standard input, output or error.
HANDLE GetStdHandle(DWORD which);
// Succeeds only when the process has no console (no terminal on any standard
// stream); with one it fails with ERROR_ACCESS_DENIED, as on Windows.
BOOL AllocConsole();
// Gives up the console; nothing to do here.
BOOL FreeConsole();
