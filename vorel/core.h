// Names shared by the whole core library: the short namespace alias, the
// open-mode bits of files and stream buffers, and the seek origins.
#pragma once

#include <cstdint>

namespace vorel {

// Open-mode word of files and stream buffers (the standard library's bit
// values). Without om_binary a file is in text mode: CR LF reads as LF,
// ^Z ends the data, LF writes as CR LF.
enum : uint32_t {
  om_app = 1,      // every write goes to the current end of the file
  om_ate = 2,      // after opening, the position moves to the end
  om_binary = 4,   // no text translation
  om_in = 8,       // reading
  om_out = 16,     // writing
  om_trunc = 32,   // cut to length 0 after opening
};

// Seek origins of files.
enum : uint32_t {
  seek_begin = 1,
  seek_current = 2,
  seek_end = 4,
};

}  // namespace vorel

namespace v = vorel;
