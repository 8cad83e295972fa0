/*
 * Checks the mmio calls against small RIFF files built in memory and written to the working
 * directory. It covers a walk down to a chunk and its data, chunks whose sizes run past their file
 * or parent, plain reads and seeks, the reason each kind of failed open reports, and that later
 * calls see the copy taken at the open. The builders write little-endian ids and sizes and pad odd
 * data, and every case opens its own file.
 */
#include "platform/audio/mmio.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/file_read.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 1 MiB, 1048576 bytes: a file of exactly this length opens, and one byte more is too large.
constexpr uint64_t kLimit = 1 << 20;

void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// 0xFFFFFFFF as declared means the real data size. Any other value is written as the size while
// the data and its pad stay as given, which is how cases make chunks that lie about their length.
Bytes chunk(const char* id, const Bytes& data, uint32_t declared = 0xFFFFFFFF) {
  Bytes b;
  put_id(b, id);
  put32(b, declared == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : declared);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}
// declared replaces the form's size, which normally counts the 4-byte type plus the body;
// form("RIFF", "WAVE", x, 1000) claims 1000 whatever x holds.
Bytes form(const char* id, const char* type, const Bytes& body, uint32_t declared = 0xFFFFFFFF) {
  Bytes data;
  put_id(data, type);
  data.insert(data.end(), body.begin(), body.end());
  return chunk(id, data, declared == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : declared);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string write_file(const std::string& name, const Bytes& bytes) {
  // The temporary ofstream is flushed and closed at the end of the statement, before the path is
  // returned.
  std::string path = (std::filesystem::current_path() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

HMMIO open(const std::string& path) {
  // MMIO_ALLOCBUF is not among the refused flags, so the open accepts it and nothing acts on it.
  return mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF, kLimit);
}

// 14 bytes, an even length, so chunk() adds no pad; it is also used alone as a file with no RIFF
// header.
const Bytes kMidi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};

TEST(Mmio, WalksARiffFileToAChunk) {
  Bytes info = form("LIST", "INFO", chunk("INAM", {'t', 'u', 'n', 'e', 0}));
  // 72 bytes: RIFF header and type 12, junk 8 + 3 + pad, data 8 + 14, and LIST INFO 8 + 4 + INAM 8
  // + 5 + pad.
  Bytes file = form("RIFF", "RMID", chunk("junk", {1, 2, 3}) + chunk("data", kMidi) + info);
  std::string path = write_file("walk.rmi", file);
  HMMIO m = open(path);
  ASSERT_NE(m, nullptr);

  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('R', 'M', 'I', 'D');
  ASSERT_EQ(mmioDescend(m, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  // cksize leaves out the 8-byte RIFF header: 72 - 8 = 64.
  EXPECT_EQ(riff.cksize, file.size() - 8);
  EXPECT_EQ(riff.dwDataOffset, 8u);
  EXPECT_EQ(mmioSeek(m, 0, SEEK_CUR), 12);  // past the form type

  // The odd-sized "junk" chunk is skipped with its pad byte.
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(m, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(data.cksize, kMidi.size());
  // The type ends at 12, junk adds 8 + 3 + 1 pad = 12, and the data header adds 8, so the data
  // starts at 32.
  EXPECT_EQ(data.dwDataOffset, 12u + 12u + 8u);
  Bytes got(data.cksize);
  ASSERT_EQ(mmioRead(m, reinterpret_cast<char*>(got.data()), LONG(got.size())), LONG(kMidi.size()));
  EXPECT_EQ(got, kMidi);

  // The position moves to 32 + 14 = 46, the LIST header.
  ASSERT_EQ(mmioAscend(m, &data, 0), MMSYSERR_NOERROR);
  MMCKINFO next{};
  ASSERT_EQ(mmioDescend(m, &next, &riff, 0), MMSYSERR_NOERROR);  // whatever comes next
  EXPECT_EQ(next.ckid, FOURCC_LIST);
  EXPECT_EQ(next.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
  MMCKINFO none{};
  none.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  LONG before = mmioSeek(m, 0, SEEK_CUR);
  // Within LIST INFO (data 54..72) the search starts at 58, skips INAM to 72, finds no room for a
  // header, and leaves the position at 58.
  EXPECT_EQ(mmioDescend(m, &none, &next, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  EXPECT_EQ(mmioSeek(m, 0, SEEK_CUR), before);
  EXPECT_EQ(mmioClose(m, 0), MMSYSERR_NOERROR);
}

// A chunk that claims more bytes than its file or its parent holds is
// refused, and the position stays where it was.
TEST(Mmio, RefusesChunksThatRunPastTheEnd) {
  struct Case {
    const char* name;
    Bytes file;
    UINT flags;
    const char* find;  // form type for FINDRIFF, chunk id for FINDCHUNK
    MMRESULT riff_result;
    MMRESULT chunk_result;  // looking for "data" inside the RIFF, when found
  };
  // fmt 8 + 16 and data 8 + 4 make a 36-byte body; with the type the RIFF holds 40 and the file is
  // 48.
  Bytes good_body = chunk("fmt ", Bytes(16, 1)) + chunk("data", {1, 2, 3, 4});
  // A size of 28 ends the RIFF at 36, right after fmt, so data placed after it lies outside the
  // search and is not found. A size of 38 ends it at 46 while data at 36 needs up to 48, so that
  // data is invalid. Bare midi reads a size that runs past its 14 bytes, and five bytes or none
  // leave no room for a header.
  const Case cases[] = {
      {"ok", form("RIFF", "WAVE", good_body), MMIO_FINDRIFF, "WAVE", MMSYSERR_NOERROR,
       MMSYSERR_NOERROR},
      {"riff past the file", form("RIFF", "WAVE", good_body, 1000), MMIO_FINDRIFF, "WAVE",
       MMIOERR_INVALIDFILE, 0},
      {"data past the file", form("RIFF", "WAVE", chunk("data", {1, 2, 3, 4}, 5000), 12),
       MMIO_FINDRIFF, "WAVE", MMSYSERR_NOERROR, MMIOERR_INVALIDFILE},
      {"data past its riff",
       form("RIFF", "WAVE", chunk("fmt ", Bytes(16, 1)), 4 + 24) + chunk("data", {9, 9, 9, 9}),
       MMIO_FINDRIFF, "WAVE", MMSYSERR_NOERROR, MMIOERR_CHUNKNOTFOUND},
      {"chunk straddles its riff", form("RIFF", "WAVE", good_body, 4 + 24 + 10), MMIO_FINDRIFF,
       "WAVE", MMSYSERR_NOERROR, MMIOERR_INVALIDFILE},
      {"riff too short for its type", chunk("RIFF", {'W', 'A'}), MMIO_FINDRIFF, "WAVE",
       MMIOERR_INVALIDFILE, 0},
      {"other form", form("RIFF", "AVI ", good_body), MMIO_FINDRIFF, "WAVE",
       MMIOERR_CHUNKNOTFOUND, 0},
      {"bare midi", kMidi, MMIO_FINDRIFF, "RMID", MMIOERR_INVALIDFILE, 0},
      {"truncated header", {'R', 'I', 'F', 'F', 4}, MMIO_FINDRIFF, "WAVE",
       MMIOERR_CHUNKNOTFOUND, 0},
      {"empty", {}, MMIO_FINDRIFF, "WAVE", MMIOERR_CHUNKNOTFOUND, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file name, and even the empty file must open.
    HMMIO m = open(write_file("case" + std::to_string(n++) + ".riff", c.file));
    ASSERT_NE(m, nullptr);
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC(c.find[0], c.find[1], c.find[2], c.find[3]);
    EXPECT_EQ(mmioDescend(m, &riff, nullptr, c.flags), c.riff_result);
    if (c.riff_result != MMSYSERR_NOERROR) {
      // A failed descend restores the position, here the start of the file.
      EXPECT_EQ(mmioSeek(m, 0, SEEK_CUR), 0);
    } else {
      MMCKINFO data{};
      data.ckid = mmioFOURCC('d', 'a', 't', 'a');
      EXPECT_EQ(mmioDescend(m, &data, &riff, MMIO_FINDCHUNK), c.chunk_result);
      if (c.chunk_result != MMSYSERR_NOERROR) {
        // 12 is just past the RIFF type, where the successful first descend left it.
        EXPECT_EQ(mmioSeek(m, 0, SEEK_CUR), 12);
      }
    }
    mmioClose(m, 0);
  }
}

TEST(Mmio, ReadAndSeek) {
  Bytes bytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  HMMIO m = open(write_file("plain.bin", bytes));
  ASSERT_NE(m, nullptr);
  char buf[16];
  EXPECT_EQ(mmioSeek(m, 0, SEEK_END), 10);
  // At the end a read returns 0, not -1.
  EXPECT_EQ(mmioRead(m, buf, 4), 0);  // at the end
  EXPECT_EQ(mmioSeek(m, 3, SEEK_SET), 3);
  EXPECT_EQ(mmioSeek(m, 2, SEEK_CUR), 5);
  // From 5 only 5 bytes remain, so the 16 asked are cut to 5, starting at 15.
  ASSERT_EQ(mmioRead(m, buf, 16), 5);  // a short read gives what is there
  EXPECT_EQ(buf[0], 15);
  EXPECT_EQ(mmioSeek(m, -11, SEEK_END), -1);
  EXPECT_EQ(mmioSeek(m, 0, 7), -1);
  EXPECT_EQ(mmioRead(m, buf, -1), -1);
  EXPECT_EQ(mmioClose(m, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(mmioClose(nullptr, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioRead(nullptr, buf, 1), -1);
}

TEST(Mmio, OpenReportsWhyItFailed) {
  std::string dir = std::filesystem::current_path().string();
  write_file("back.bin", {1, 2});
  // What another user may put under a music file's name: none of it is
  // opened, and nothing waits.
  std::filesystem::remove_all("fifo.mid");
  // remove_all first, so a leftover FIFO does not make mkfifo fail.
  ASSERT_EQ(::mkfifo("fifo.mid", 0600), 0);
  for (const char* device : {"/dev/null", "/dev/tty", "/dev/ptmx"}) {
    const std::string link = std::string("link-") + (std::strrchr(device, '/') + 1) + ".mid";
    // create_symlink throws when the link already exists, hence the removal.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device, link);
  }
  // Longer than the limit, and longer than LONG positions reach: refused
  // from the length, not read.
  for (const auto& [name, length] : {std::pair{"over.mid", kLimit + 1}, std::pair{"holes.mid", uint64_t{3} << 30}}) {
    write_file(name, {'M', 'T', 'h', 'd'});
    // truncate extends the file with zeros, setting its length without writing it. 3 << 30 is past
    // both the limit and kMaxPosition.
    ASSERT_EQ(::truncate(name, off_t(length)), 0);
  }
  write_file("at-limit.mid", {});
  // Exactly kLimit bytes: the limit itself is allowed.
  ASSERT_EQ(::truncate("at-limit.mid", off_t(kLimit)), 0);
  struct Case {
    std::string path;
    DWORD flags;
    MMRESULT why;  // 0: opens
    int error;
  };
  const Case cases[] = {
      {dir + "\\back.bin", MMIO_READ, 0, 0},  // "\" works as a separator
      {dir + "/missing.mid", MMIO_READ, MMIOERR_FILENOTFOUND, ENOENT},
      {dir + "/no-such-dir/x.mid", MMIO_READ, MMIOERR_PATHNOTFOUND, ENOENT},
      {dir, MMIO_READ, MMIOERR_CANNOTOPEN, EISDIR},  // a directory
      {dir + "/fifo.mid", MMIO_READ, MMIOERR_CANNOTOPEN, plat::kNotARegularFile},
      {dir + "/link-null.mid", MMIO_READ, MMIOERR_CANNOTOPEN, plat::kNotARegularFile},
      {dir + "/link-tty.mid", MMIO_READ, MMIOERR_CANNOTOPEN, plat::kNotARegularFile},
      {dir + "/link-ptmx.mid", MMIO_READ, MMIOERR_CANNOTOPEN, plat::kNotARegularFile},
      {dir + "/at-limit.mid", MMIO_READ, 0, 0},
      {dir + "/over.mid", MMIO_READ, MMIOERR_INVALIDFILE, plat::kFileTooLarge},
      {dir + "/holes.mid", MMIO_READ, MMIOERR_INVALIDFILE, plat::kFileTooLarge},
      {dir + "/back.bin", MMIO_WRITE, MMIOERR_CANNOTOPEN, EINVAL},
      {dir + "/back.bin", MMIO_CREATE | MMIO_READWRITE, MMIOERR_CANNOTOPEN, EINVAL},
  };
  for (const Case& c : cases) {
    MMIOINFO info{};
    // 99 shows that a successful open resets wErrorRet to 0.
    info.wErrorRet = 99;
    // Cleared so that each failure has to set errno itself.
    errno = 0;
    HMMIO m = mmioOpenA(const_cast<char*>(c.path.c_str()), &info, c.flags, kLimit);
    EXPECT_EQ(info.wErrorRet, c.why) << c.path;
    EXPECT_EQ(m != nullptr, c.why == 0) << c.path;
    if (m) {
      mmioClose(m, 0);
    } else {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
  // A null name fails before any file is touched.
  EXPECT_EQ(mmioOpenA(nullptr, nullptr, MMIO_READ, kLimit), nullptr);
}

// The file is read whole at the open: what another user does to it later
// (cut it short, fill it with something else) never reaches the reader.
TEST(Mmio, WhatIsReadIsTheFileAsItWasWhenOpened) {
  const Bytes bytes = form("RIFF", "RMID", chunk("data", kMidi));
  const std::string path = write_file("cut.rmi", bytes);
  HMMIO m = open(path);
  ASSERT_NE(m, nullptr);
  // The file is cut to nothing, then rewritten twice as long with 0xEE, while the handle stays
  // open.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  write_file("cut.rmi", Bytes(bytes.size() * 2, 0xEE));
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('R', 'M', 'I', 'D');
  ASSERT_EQ(mmioDescend(m, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(m, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  Bytes got(kMidi.size());
  EXPECT_EQ(mmioRead(m, reinterpret_cast<char*>(got.data()), LONG(got.size())), LONG(kMidi.size()));
  EXPECT_EQ(got, kMidi);
  // SEEK_END measures the copy taken at the open, not the longer file now on disk.
  EXPECT_EQ(mmioSeek(m, 0, SEEK_END), LONG(bytes.size()));
  mmioClose(m, 0);
}

}  // namespace
