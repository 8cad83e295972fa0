// Archive formats: a path that cannot be opened as a host file is looked for
// inside an archive named after one of its directories.
//
// For DATA/pics/a.tga the attempts are, in order: the host file; the archive
// DATA/pics with the member a.tga; DATA/pics.zip with a.tga; DATA with
// pics/a.tga; DATA.zip with pics/a.tga. Members are compared without regard
// to letter case; separators must match as written.
#pragma once

#include <cstdint>
#include <vector>

#include "vorel/streambuf.h"

namespace vorel::io {

// An archive kind. It is looked up for as long as the object exists.
class ArcFormat {
 public:
  // `extensions` (without the point) must outlive the format.
  ArcFormat(const char* const* extensions, uint32_t count);
  virtual ~ArcFormat();
  ArcFormat(const ArcFormat&) = delete;
  ArcFormat& operator=(const ArcFormat&) = delete;

  // A new buffer over the member, owned by the caller, or null when the
  // archive or the member cannot be opened, or the member unpacks to more
  // than `limit` bytes.
  virtual BasicFileBuf* open(const char* archive, const char* member, uint64_t limit) = 0;

  const char* const* extensions;
  uint32_t count;
};

// The formats alive, in registration order.
std::vector<ArcFormat*>& arc_format_list();

// Zip archives through minizip; extension "zip".
class ZipFormat : public ArcFormat {
 public:
  ZipFormat();
  BasicFileBuf* open(const char* archive, const char* member, uint64_t limit) override;
};

// A new buffer for the path, owned by the caller: the host file when it
// opens (a regular file of at most `limit` bytes, bounded_file.h), else the
// first archive member found that unpacks to at most `limit` bytes, else
// the host file's buffer that is not open (its file holds why).
BasicFileBuf* open_archived(const char* path, uint64_t limit);

}  // namespace vorel::io
