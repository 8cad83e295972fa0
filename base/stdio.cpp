/*
 * Turns mode words into fopen mode text and opens files through _fsopen with a share mode, passing
 * streams around as FILE pointers cast to integers. A null name, the name values 1 and 2, or the
 * standard-stream bits select stdin, stdout or stderr instead of a file. bl_fclose declines to
 * close those three, so a caller may close whatever bl_fopen returned.
 */
#include "base/stdio.h"

#include <cstdio>

#include "base/error.h"
#include "platform/kernel/kernel_crt.h"

namespace {

// The name values that stand for the standard streams.
const char* const kStdoutName = reinterpret_cast<const char*>(1);
const char* const kStderrName = reinterpret_cast<const char*>(2);

// A null FILE pointer from a failed open becomes BL_NO_STREAM, not 0.
BlStream value_of(FILE* f) { return f ? reinterpret_cast<BlStream>(f) : BL_NO_STREAM; }

bool is_standard(BlStream s) {
  return s == value_of(stdin) || s == value_of(stdout) || s == value_of(stderr);
}

}  // namespace

const char* bl_fopen_mode(uint32_t mode) {
  // Holds at most four bytes: a letter, an optional '+', 'b' or 't', and the terminator.
  thread_local char text[5];
  const bool read = mode & BL_OPEN_READ;
  const bool write = mode & BL_OPEN_WRITE;
  char* p = text;
  if (mode & BL_OPEN_APPEND) {
    *p++ = 'a';
  } else if (write && !read) {
    *p++ = 'w';
  } else {
    *p++ = 'r';
  }
  // Example: 0x1A (append, write, update) gives 'a', then '+', then 't', so "a+t".
  if ((mode & BL_OPEN_UPDATE) || (read && write)) *p++ = '+';
  *p++ = (mode & BL_OPEN_BINARY) ? 'b' : 't';
  *p = '\0';
  return text;
}

BlStream bl_fopen(const char* name, uint32_t mode) {
  if ((mode & BL_OPEN_STDOUT) || name == kStdoutName) return value_of(stdout);
  if ((mode & BL_OPEN_STDIN) || name == nullptr) return value_of(stdin);
  if ((mode & BL_OPEN_STDERR) || name == kStderrName) return value_of(stderr);
  const int share = (mode & BL_OPEN_EXCLUSIVE) ? _SH_DENYRW : _SH_DENYNO;
  return value_of(_fsopen(name, bl_fopen_mode(mode), share));
}

int32_t bl_fclose(BlStream stream) {
  // The test stream <= 0 catches BL_NO_STREAM and 0.
  if (stream <= 0 || is_standard(stream)) return 0;
  return std::fclose(reinterpret_cast<FILE*>(stream));
}

BlStream bl_fopen_or_raise(const char* name, uint32_t mode) {
  const BlStream s = bl_fopen(name, mode);
  if (s == BL_NO_STREAM) bl_break_on_retry(bl_raise_arg(BL_E_OPEN, name));
  return s;
}

int32_t bl_fclose_or_raise(BlStream stream) {
  if (bl_fclose(stream) != 0) {
    bl_break_on_retry(bl_raise(BL_E_IO));
    return BL_E_IO;
  }
  return 0;
}
