// The C runtime's Windows-only calls that the base library uses: stdio
// streams opened with a share mode (the stream holds a kernel file handle, so
// share modes meet those of CreateFileA) and the directory search.
//
// Text mode ("t") does no CR LF translation here: stdio streams read and
// write bytes as they are in both modes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/types.h"

constexpr int _SH_DENYRW = 0x10;  // others may neither read nor write
constexpr int _SH_DENYWR = 0x20;  // others may read
constexpr int _SH_DENYRD = 0x30;  // others may write
constexpr int _SH_DENYNO = 0x40;  // others may do both

// Opens a stream like fopen ("r", "w", "a", each with "+", "b" and "t") with
// the given share mode, through CreateFileA (so a regular file only); null
// with errno set on failure (EACCES for a sharing violation and for what is
// not a regular file, ENOENT for a missing file, EINVAL for a bad mode). A
// stream opened only to read ("r") ends at the length the file had when it
// opened.
FILE* _fsopen(const char* name, const char* mode, int share_flag);

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

using _fsize_t = uint32_t;

struct _finddata_t {
  unsigned attrib;
  time_t time_create;
  time_t time_access;
  time_t time_write;
  _fsize_t size;
  char name[MAX_PATH];
};

// Starts a directory search (wildcards as FindFirstFileA); -1 with errno
// ENOENT when nothing matches.
intptr_t _findfirst(const char* pattern, _finddata_t* data);
// The next match: 0, or -1 with errno ENOENT at the end.
int _findnext(intptr_t search, _finddata_t* data);
// Ends a search: 0, or -1 with errno EINVAL for an unknown search.
int _findclose(intptr_t search);
