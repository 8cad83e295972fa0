// Current and temporary directories and directory searches.
#pragma once

#include "platform/kernel/kernel_handle.h"
#include "platform/types.h"

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// Copies the current directory (no trailing separator) and returns its
// length; when `size` is too small, returns the size needed (terminator
// included) and leaves the buffer alone. 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// Makes `path` the current directory.
BOOL SetCurrentDirectoryA(LPCSTR path);
// The temporary directory (TMPDIR, TMP or TEMP, else /tmp) with a trailing
// "/"; sizes as GetCurrentDirectoryA.
DWORD GetTempPathA(DWORD size, LPSTR buffer);

// Starts a search for the entries of a directory whose names match the last
// part of `pattern` ("*" and "?", letter case ignored; "*.*" matches every
// name). INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the directory does not exist.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// The next match; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
// Ends a search.
BOOL FindClose(HANDLE search);
