/*
 * Reads RIFF files through a read-only subset of the Windows mmio calls, built on stdio. mmioOpenA
 * opens a regular file and records its size once; mmioRead and mmioSeek move through it;
 * mmioDescend finds a chunk from the current position and leaves the file at its data, and
 * mmioAscend seeks past that chunk using the MMCKINFO that mmioDescend filled in. Every position
 * is kept within 0x7FFFFFFF so that it fits the LONG these calls return.
 */
#include "platform/mmio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

// The size comes from fstat at open and is never refreshed; it bounds SEEK_END and every chunk
// search.
struct HMMIO__ {
  std::FILE* file = nullptr;
  int64_t size = 0;
};

namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;  // positions are LONG

// Little-endian order, as RIFF stores it: bytes 01 00 00 00 give 1.
uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// wErrorRet is set only when the caller passed an MMIOINFO; the null return lets callers write
// return fail(...).
HMMIO fail(MMIOINFO* info, MMRESULT why) {
  if (info) info->wErrorRet = why;
  return nullptr;
}

int64_t tell(HMMIO m) { return ftello(m->file); }

bool seek_to(HMMIO m, int64_t pos) { return fseeko(m->file, pos, SEEK_SET) == 0; }

bool read_exact(HMMIO m, uint8_t* out, size_t n) { return std::fread(out, 1, n, m->file) == n; }

}  // namespace

// Only plain reading is served: any write, create or exist flag, or a custom I/O procedure, is
// refused with MMIOERR_CANNOTOPEN. On success, info->hmmio also receives the handle.
HMMIO mmioOpenA(char* name, MMIOINFO* info, DWORD flags) {
  if (info) info->wErrorRet = 0;
  if (!name || !*name) return fail(info, MMIOERR_FILENOTFOUND);
  if (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE | MMIO_EXIST))
    return fail(info, MMIOERR_CANNOTOPEN);
  if (info && (info->pIOProc || info->fccIOProc)) return fail(info, MMIOERR_CANNOTOPEN);

  // Windows separators are turned into slashes, so "data\a.wav" opens "data/a.wav".
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == EACCES) return fail(info, MMIOERR_ACCESSDENIED);
    // A missing file is told apart from a missing folder: for "a/b/c.wav" with no "a/b", the
    // result is PATHNOTFOUND. A bare name, or one directly under "/", gives FILENOTFOUND.
    if (errno == ENOENT) {
      size_t slash = path.rfind('/');
      struct stat dir {};
      if (slash != std::string::npos && slash > 0 &&
          stat(path.substr(0, slash).c_str(), &dir) != 0)
        return fail(info, MMIOERR_PATHNOTFOUND);
      return fail(info, MMIOERR_FILENOTFOUND);
    }
    return fail(info, MMIOERR_CANNOTOPEN);
  }
  struct stat st {};
  // Folders, FIFOs and devices are refused, since the size and seeks assume a regular file.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return fail(info, MMIOERR_CANNOTOPEN);
  }
  if (st.st_size > kMaxPosition) {
    std::fclose(f);
    return fail(info, MMIOERR_INVALIDFILE);
  }
  // nothrow lets a failed allocation be reported as MMIOERR_OUTOFMEMORY instead of throwing.
  HMMIO m = new (std::nothrow) HMMIO__;
  if (!m) {
    std::fclose(f);
    return fail(info, MMIOERR_OUTOFMEMORY);
  }
  m->file = f;
  m->size = st.st_size;
  if (info) info->hmmio = m;
  return m;
}

// Returns the number of bytes read: fewer than asked, or 0, at the end of the file. It returns -1
// on a read error, after clearing the stream's error flag so that later calls can go on.
LONG mmioRead(HMMIO mmio, char* buffer, LONG bytes) {
  if (!mmio || bytes < 0 || (!buffer && bytes > 0)) return -1;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(bytes), mmio->file);
  if (got < static_cast<size_t>(bytes) && std::ferror(mmio->file)) {
    std::clearerr(mmio->file);
    return -1;
  }
  return static_cast<LONG>(got);
}

// Returns the new absolute position. With a size of 100, SEEK_END with -8 gives 92. A negative
// result, one above the cap, or a failed ftello (base < 0) gives -1 without moving the file.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin) {
  if (!mmio) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = tell(mmio); break;
    case SEEK_END: base = mmio->size; break;
    default: return -1;
  }
  int64_t pos = base + offset;
  if (base < 0 || pos < 0 || pos > kMaxPosition || !seek_to(mmio, pos)) return -1;
  return static_cast<LONG>(pos);
}

MMRESULT mmioDescend(HMMIO mmio, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  const UINT find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  // find & (find - 1) is nonzero only when two or more of the three flags are set.
  if (find & (find - 1)) return MMSYSERR_INVALFLAG;  // at most one way of finding

  // Any failure seeks back here, so a failed search leaves the position as it was.
  const int64_t start = tell(mmio);
  if (start < 0) return MMIOERR_CANNOTSEEK;
  // Chunks must lie inside the file and inside the parent's data.
  int64_t end = mmio->size;
  if (parent) {
    int64_t parent_end = static_cast<int64_t>(parent->dwDataOffset) + parent->cksize;
    if (parent_end < end) end = parent_end;
  }
  auto give_up = [&](MMRESULT why) {
    seek_to(mmio, start);
    return why;
  };

  int64_t pos = start;
  for (;;) {
    if (pos + 8 > end) return give_up(MMIOERR_CHUNKNOTFOUND);
    uint8_t head[8];
    if (!seek_to(mmio, pos) || !read_exact(mmio, head, 8)) return give_up(MMIOERR_CANNOTREAD);
    const FOURCC id = le32(head);
    const uint32_t size = le32(head + 4);
    const int64_t data = pos + 8;
    // A chunk running past the file or its parent is an error; it is not skipped.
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
      // With no find flag, the first chunk reached matches.
      default: match = true; break;
    }
    if (match) {
      chunk->ckid = id;
      chunk->cksize = size;
      chunk->fccType = type;
      // For RIFF and LIST chunks, the data offset points at the form type, so cksize counts those
      // 4 bytes, while the file is left just after them.
      chunk->dwDataOffset = static_cast<DWORD>(data);
      chunk->dwFlags = 0;
      if (!seek_to(mmio, data + (form ? 4 : 0))) return give_up(MMIOERR_CANNOTSEEK);
      return MMSYSERR_NOERROR;
    }
    // A chunk at 12 with size 5 has its data at 20, and the next chunk starts at 26.
    pos = data + size + (size & 1);  // chunks start on even offsets
  }
}

// Uses only dwDataOffset and cksize, so it works for any chunk that mmioDescend filled in. Offset
// 20 with size 5 seeks to 26, past the pad byte.
MMRESULT mmioAscend(HMMIO mmio, MMCKINFO* chunk, UINT) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  int64_t after = static_cast<int64_t>(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  if (after > kMaxPosition || !seek_to(mmio, after)) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}

// The handle is freed even when fclose fails and must not be used after this call.
MMRESULT mmioClose(HMMIO mmio, UINT) {
  if (!mmio) return MMSYSERR_INVALHANDLE;
  int rc = std::fclose(mmio->file);
  delete mmio;
  return rc == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}
