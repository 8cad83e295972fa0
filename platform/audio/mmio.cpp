/*
 * Gives read-only mmio calls over a private copy of a file. mmioOpenA checks the flags, opens the
 * path through the platform reader within a size limit, and copies every byte into the handle.
 * mmioRead, mmioSeek, mmioDescend and mmioAscend then only read that copy or move the handle's
 * position in it, and mmioClose frees it. mmioDescend parses 8-byte little-endian chunk headers
 * from the position, bounds each chunk by the file and the parent's data, and puts the position
 * back when it fails.
 */
#include "platform/audio/mmio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files/file_read.h"
#include "platform/kernel/kernel_path.h"

// The whole file, read at the open: later reads and walks never touch the
// file again, so nothing done to it meanwhile reaches them.
struct HMMIO__ {
  // Not changed after the open; its size is what SEEK_END and every bounds check measure against.
  std::vector<uint8_t> bytes;
  // Read position. A seek or ascend may leave it past the end of bytes, where reads give 0, but
  // every setter keeps it within 0..kMaxPosition.
  int64_t at = 0;
};

namespace {

// 2^31 - 1; caps the open limit and every position a seek or ascend may set.
constexpr int64_t kMaxPosition = 0x7FFFFFFF;  // positions are LONG

// Little-endian, so the bytes 'R','I','F','F' give FOURCC_RIFF as mmioFOURCC builds it.
uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

HMMIO fail(MMIOINFO* info, MMRESULT why, int error) {
  if (info) info->wErrorRet = why;
  errno = error;
  return nullptr;
}

// Why the file could not be opened, as mmio says it.
MMRESULT open_failure(int error, const std::string& path) {
  switch (error) {
    case EACCES: return MMIOERR_ACCESSDENIED;
    case plat::kFileTooLarge: return MMIOERR_INVALIDFILE;
    case ENOENT: {
      // ENOENT is split by checking the containing folder: for "/a/b/x.mid" a failed stat of
      // "/a/b" means PATHNOTFOUND, otherwise only the file is missing. A path with no slash, or
      // with only a leading one, is not checked and counts as FILENOTFOUND.
      const size_t slash = path.rfind('/');
      struct stat dir {};
      if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &dir) != 0)
        return MMIOERR_PATHNOTFOUND;
      return MMIOERR_FILENOTFOUND;
    }
    default: return MMIOERR_CANNOTOPEN;  // a folder, a FIFO, a device
  }
}

int64_t size_of(HMMIO m) { return static_cast<int64_t>(m->bytes.size()); }

// Copies `n` bytes at the position and moves past them; false when fewer
// are there.
bool read_exact(HMMIO m, uint8_t* out, size_t n) {
  // Testing at > size first keeps the subtraction from going negative before it is made unsigned,
  // since a seek can leave the position past the end.
  if (m->at > size_of(m) || static_cast<uint64_t>(size_of(m) - m->at) < n) return false;
  std::memcpy(out, m->bytes.data() + m->at, n);
  m->at += static_cast<int64_t>(n);
  return true;
}

}  // namespace

HMMIO mmioOpenA(char* name, MMIOINFO* info, DWORD flags, uint64_t limit) {
  // Cleared first so that a successful open reports 0 rather than whatever the caller held.
  if (info) info->wErrorRet = 0;
  if (!name || !*name) return fail(info, MMIOERR_FILENOTFOUND, ENOENT);
  if (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE | MMIO_EXIST))
    return fail(info, MMIOERR_CANNOTOPEN, EINVAL);
  if (info && (info->pIOProc || info->fccIOProc)) return fail(info, MMIOERR_CANNOTOPEN, EINVAL);

  const std::string path = platform::native_path(name);
  // A limit above 2^31 - 1 is cut to it, so no byte of the copy lies beyond a LONG position.
  const uint64_t most = std::min<uint64_t>(limit, kMaxPosition);
  const int fd = plat::open_read(path, most);
  if (fd < 0) {
    // Saved at once, before open_failure's stat can overwrite errno.
    const int error = errno;
    return fail(info, open_failure(error, path), error);
  }
  HMMIO m = new (std::nothrow) HMMIO__;
  bool read = false;
  // ENOMEM stands unless read_all reports otherwise; it covers both a failed nothrow new and a
  // bad_alloc while the vector grows.
  int error = ENOMEM;
  if (m) {
    try {
      read = plat::read_all(fd, most, &m->bytes);
      if (!read) error = errno;
    } catch (const std::bad_alloc&) {
    }
  }
  ::close(fd);
  if (!read) {
    delete m;
    // A file found past its limit as it was read is refused as one whose
    // length said so at the open.
    const MMRESULT why = error == ENOMEM                ? MMIOERR_OUTOFMEMORY
                         : error == plat::kFileTooLarge ? MMIOERR_INVALIDFILE
                                                        : MMIOERR_CANNOTREAD;
    return fail(info, why, error);
  }
  if (info) info->hmmio = m;
  return m;
}

LONG mmioRead(HMMIO mmio, char* buffer, LONG bytes) {
  if (!mmio || bytes < 0 || (!buffer && bytes > 0)) return -1;
  // Clamped at 0 because a seek may have left the position past the end, and such a read returns
  // 0.
  const int64_t left = std::max<int64_t>(0, size_of(mmio) - mmio->at);
  const int64_t n = std::min<int64_t>(bytes, left);
  if (n > 0) std::memcpy(buffer, mmio->bytes.data() + mmio->at, static_cast<size_t>(n));
  mmio->at += n;
  return static_cast<LONG>(n);
}

LONG mmioSeek(HMMIO mmio, LONG offset, int origin) {
  if (!mmio) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = mmio->at; break;
    case SEEK_END: base = size_of(mmio); break;
    default: return -1;
  }
  const int64_t pos = base + offset;
  // Positions past the end of the copy are allowed up to kMaxPosition. SEEK_END with -11 on a
  // 10-byte file gives -1 and is refused with the position unchanged.
  if (pos < 0 || pos > kMaxPosition) return -1;
  mmio->at = pos;
  return static_cast<LONG>(pos);
}

MMRESULT mmioDescend(HMMIO mmio, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  const UINT find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  // Nonzero when two or more find bits are set: FINDCHUNK | FINDRIFF is 0x30, and 0x30 & 0x2F is
  // 0x20.
  if (find & (find - 1)) return MMSYSERR_INVALFLAG;  // at most one way of finding

  const int64_t start = mmio->at;
  // Chunks must lie inside the file and inside the parent's data.
  int64_t end = size_of(mmio);
  if (parent) {
    // Summed in 64 bits so a huge cksize cannot wrap. For a RIFF or LIST parent, dwDataOffset is
    // its form type, so the bound includes those 4 bytes.
    int64_t parent_end = static_cast<int64_t>(parent->dwDataOffset) + parent->cksize;
    if (parent_end < end) end = parent_end;
  }
  // Every failing return goes through here, putting the position back where the call found it.
  auto give_up = [&](MMRESULT why) {
    mmio->at = start;
    return why;
  };

  int64_t pos = start;
  for (;;) {
    // Fewer than 8 bytes left for a header ends the search as not found, which also ends a walk
    // whose last pad byte reaches the end.
    if (pos + 8 > end) return give_up(MMIOERR_CHUNKNOTFOUND);
    uint8_t head[8];
    mmio->at = pos;
    if (!read_exact(mmio, head, 8)) return give_up(MMIOERR_CANNOTREAD);
    const FOURCC id = le32(head);
    const uint32_t size = le32(head + 4);
    const int64_t data = pos + 8;
    // A chunk running past the file or parent gives INVALIDFILE even when it is not the one
    // sought.
    if (data + size > end) return give_up(MMIOERR_INVALIDFILE);
    const bool form = id == FOURCC_RIFF || id == FOURCC_LIST;
    FOURCC type = 0;
    if (form) {
      uint8_t t[4];
      if (size < 4) return give_up(MMIOERR_INVALIDFILE);
      if (!read_exact(mmio, t, 4)) return give_up(MMIOERR_CANNOTREAD);
      type = le32(t);
    }
    bool match;
    switch (find) {
      case MMIO_FINDCHUNK: match = id == chunk->ckid; break;
      case MMIO_FINDRIFF: match = id == FOURCC_RIFF && type == chunk->fccType; break;
      case MMIO_FINDLIST: match = id == FOURCC_LIST && type == chunk->fccType; break;
      default: match = true; break;
    }
    if (match) {
      chunk->ckid = id;
      chunk->cksize = size;
      chunk->fccType = type;
      chunk->dwDataOffset = static_cast<DWORD>(data);
      chunk->dwFlags = 0;
      // The position lands past the form type, so a following descend with this chunk as parent
      // searches its children.
      mmio->at = data + (form ? 4 : 0);
      return MMSYSERR_NOERROR;
    }
    // A 3-byte chunk whose data starts at 20 is followed by one at 24.
    pos = data + size + (size & 1);  // chunks start on even offsets
  }
}

MMRESULT mmioAscend(HMMIO mmio, MMCKINFO* chunk, UINT) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  // Taken from the chunk record, not the file, so the position may end past the end, where reads
  // give 0.
  int64_t after = static_cast<int64_t>(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  if (after > kMaxPosition) return MMIOERR_CANNOTSEEK;
  mmio->at = after;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioClose(HMMIO mmio, UINT) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  delete mmio;
  return MMSYSERR_NOERROR;
}
