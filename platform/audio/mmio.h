// Multimedia file reading (mmio): opening a file and walking its RIFF
// chunks. Read-only; the file is read whole when it is opened, within a
// limit its caller names; every chunk found is checked against the size of
// the file and of the chunk that holds it. Also the multimedia result codes
// shared with the MIDI calls (platform/audio/midi.h).
#pragma once

#include "platform/types.h"

using MMRESULT = UINT;
using FOURCC = DWORD;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) |
         (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

// ---- Multimedia results --------------------------------------------------------

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;

// ---- mmio flags and errors ------------------------------------------------------

constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_COMPAT = 0x00000000;
constexpr DWORD MMIO_EXCLUSIVE = 0x00000010;
constexpr DWORD MMIO_DENYWRITE = 0x00000020;
constexpr DWORD MMIO_DENYREAD = 0x00000030;
constexpr DWORD MMIO_DENYNONE = 0x00000040;
constexpr DWORD MMIO_CREATE = 0x00001000;
constexpr DWORD MMIO_EXIST = 0x00004000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;

constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
constexpr MMRESULT MMIOERR_CANNOTWRITE = 262;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_PATHNOTFOUND = 267;
constexpr MMRESULT MMIOERR_ACCESSDENIED = 268;
constexpr MMRESULT MMIOERR_INVALIDFILE = 272;

// ---- Structures ---------------------------------------------------------------------

struct HMMIO__;
using HMMIO = HMMIO__*;

// Optional open parameters. Only wErrorRet is used: it receives the reason a
// failing open gives. Custom I/O procedures and memory files are not offered.
struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;
  void* pIOProc;
  UINT wErrorRet;
  HANDLE htask;
  LONG cchBuffer;
  char* pchBuffer;
  char* pchNext;
  char* pchEndRead;
  char* pchEndWrite;
  LONG lBufOffset;
  LONG lDiskOffset;
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

// A chunk: its id, the size of its data, the form type of a RIFF or LIST
// chunk, and where its data starts in the file (for RIFF and LIST that is
// the form type).
struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;
  DWORD dwDataOffset;
  DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;

// ---- Calls -----------------------------------------------------------------------------

// Opens `name` for reading ("\" separators are accepted) as
// platform/files/file_read.h opens a file (a regular file only, nothing
// waited on), and reads it whole: a file of more than `limit` bytes (or
// than 2^31 - 1, what LONG positions reach) is refused before anything is
// read. What is read after
// the open comes from that copy, whatever happens to the file. Null on
// failure, with errno set and the reason in info->wErrorRet when info is
// given: MMIOERR_FILENOTFOUND, _PATHNOTFOUND, _ACCESSDENIED, _INVALIDFILE
// (too large; errno plat::kFileTooLarge), _CANNOTOPEN (a folder, not a
// regular file: errno plat::kNotARegularFile, or a write or create mode),
// _CANNOTREAD, _OUTOFMEMORY.
HMMIO mmioOpenA(char* name, MMIOINFO* info, DWORD flags, uint64_t limit);

// Bytes read (0 at the end of the file), or -1.
LONG mmioRead(HMMIO mmio, char* buffer, LONG bytes);

// origin is SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2). The new position, or -1
// for a position before the start or beyond what 32 bits can hold.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin);

// Descends into the next chunk from the current position, within `parent`
// when given: with MMIO_FINDCHUNK the first whose id is chunk->ckid, with
// MMIO_FINDRIFF or MMIO_FINDLIST the first RIFF or LIST chunk of form type
// chunk->fccType, with no flag whatever chunk comes next. Leaves the position
// at the chunk's data (after the form type of RIFF and LIST). A chunk that
// runs past the end of the file or its parent gives MMIOERR_INVALIDFILE;
// none found, MMIOERR_CHUNKNOTFOUND. On failure the position is unchanged.
MMRESULT mmioDescend(HMMIO mmio, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags);

// Moves past the end of `chunk` (and its pad byte).
MMRESULT mmioAscend(HMMIO mmio, MMCKINFO* chunk, UINT flags);

MMRESULT mmioClose(HMMIO mmio, UINT flags);
