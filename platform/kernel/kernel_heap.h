// The global and local heaps: fixed blocks (the handle is the pointer) and
// moveable blocks (a handle that GlobalLock turns into the pointer). Both heaps
// are one heap here; the flags keep their Win32 values.
#pragma once

#include "platform/types.h"

using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = 0x0042;
constexpr UINT GPTR = 0x0040;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LHND = 0x0042;
constexpr UINT LPTR = 0x0040;

// Allocates a block of `bytes`; null on failure (ERROR_NOT_ENOUGH_MEMORY).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; a moveable block counts one more lock.
LPVOID GlobalLock(HGLOBAL mem);
// Drops one lock; TRUE while the block is still locked.
BOOL GlobalUnlock(HGLOBAL mem);
// Resizes a block (new bytes zero with GMEM_ZEROINIT); returns its handle, which
// for a fixed block may change; null on failure, the old block then stays.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
// The block's size in bytes, 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL mem);
// Frees a block; null on success, the handle on failure.
HGLOBAL GlobalFree(HGLOBAL mem);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
SIZE_T LocalSize(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);
