// C stdio streams opened from mode flags, passed around as stream values
// (the FILE pointer as an integer) with -1 for failure.
#pragma once

#include <cstdint>

using BlStream = intptr_t;
constexpr BlStream BL_NO_STREAM = -1;

// Bits of the mode word.
constexpr uint32_t BL_OPEN_READ = 0x01;
constexpr uint32_t BL_OPEN_WRITE = 0x02;
constexpr uint32_t BL_OPEN_BINARY = 0x04;      // else text
constexpr uint32_t BL_OPEN_APPEND = 0x08;
constexpr uint32_t BL_OPEN_UPDATE = 0x10;      // "+"
constexpr uint32_t BL_OPEN_STDIN = 0x1000;
constexpr uint32_t BL_OPEN_STDOUT = 0x2000;
constexpr uint32_t BL_OPEN_STDERR = 0x4000;
constexpr uint32_t BL_OPEN_EXCLUSIVE = 0x10000; // no other opener may share the file

// Opens a stream: the standard output for mode bit 0x2000 or the name value
// 1, the standard input for 0x1000 or a null name, the standard error for
// 0x4000 or the name value 2 (tested in that order); otherwise the file with
// the mode text of bl_fopen_mode, shared with other openers unless the mode
// asks for exclusive use. -1 on failure.
BlStream bl_fopen(const char* name, uint32_t mode);
// The fopen mode text of a mode word ("rt", "rb", "wb", "r+b", "at", ...),
// in a buffer of this thread that the next call overwrites.
const char* bl_fopen_mode(uint32_t mode);
// Closes a stream: fclose's result; 0 without closing for -1, other
// negative values, 0 and the three standard streams.
int32_t bl_fclose(BlStream stream);
// bl_fopen that raises -17 with the name on failure and returns -1.
BlStream bl_fopen_or_raise(const char* name, uint32_t mode);
// bl_fclose that raises -16 on a non-zero result and returns -16; else 0.
int32_t bl_fclose_or_raise(BlStream stream);
