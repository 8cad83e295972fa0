// Memory-mapped files: file-mapping objects over file handles and views of
// them in the address space.
#pragma once

#include "platform/kernel/kernel_file.h"
#include "platform/types.h"

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD FILE_MAP_COPY = 0x00000001;
constexpr DWORD FILE_MAP_WRITE = 0x00000002;
constexpr DWORD FILE_MAP_READ = 0x00000004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// A mapping of `file` of the given size (0: the file's size). A PAGE_READWRITE
// mapping larger than the file lengthens the file with zero bytes; a read-only
// one larger than the file fails (ERROR_NOT_ENOUGH_MEMORY), and an empty size
// of an empty file is ERROR_FILE_INVALID. Null on failure. Only unnamed
// mappings of real files are supported.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD size_high,
                          DWORD size_low, LPCSTR name);
// Maps `bytes` (0: to the end of the mapping) from an offset that is a multiple
// of the allocation granularity. FILE_MAP_WRITE needs a PAGE_READWRITE mapping;
// FILE_MAP_COPY alone gives a private copy-on-write view. Null on failure. The
// view keeps the file open until it is unmapped, as on Windows.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
// Unmaps a view given by the address MapViewOfFile returned.
BOOL UnmapViewOfFile(LPCVOID base);
