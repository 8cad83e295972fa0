// Mutation harness for the RIFF chunk walk: a small RIFF file with nested
// LIST chunks and odd sizes, broken deterministically (byte flips over the
// chunk headers, truncations, random overwrites, size fields at extremes),
// then walked whole. Every chunk found must lie inside its file and its
// parent, and every walk must end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/mmio.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes chunk(const char* id, const Bytes& data) {
  Bytes b;
  put_id(b, id);
  put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}
Bytes form(const char* id, const char* type, const Bytes& body) {
  Bytes data;
  put_id(data, type);
  data.insert(data.end(), body.begin(), body.end());
  return chunk(id, data);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// RIFF WAVE: "fmt ", LIST INFO {INAM (odd), LIST sub {ICMT}}, "data".
Bytes seed() {
  const Bytes info = chunk("INAM", {'a', 'b', 'c'}) + form("LIST", "sub ", chunk("ICMT", {'x', 'y'}));
  return form("RIFF", "WAVE", chunk("fmt ", Bytes(16, 1)) + form("LIST", "INFO", info) + chunk("data", Bytes(10, 7)));
}

struct Walk {
  HMMIO mmio;
  int64_t size;
  int chunks = 0;
};

// Descends into every chunk in turn (into forms recursively) and checks it.
void walk(Walk& w, const MMCKINFO* parent, int depth) {
  const int64_t end = parent ? int64_t{parent->dwDataOffset} + parent->cksize : w.size;
  for (int guard = 0;; ++guard) {
    ASSERT_LT(guard, w.size / 8 + 2) << "the walk does not end";
    MMCKINFO ck{};
    if (mmioDescend(w.mmio, &ck, parent, 0) != MMSYSERR_NOERROR) return;
    ++w.chunks;
    ASSERT_LE(int64_t{ck.dwDataOffset} + ck.cksize, end);
    ASSERT_LE(int64_t{ck.dwDataOffset} + ck.cksize, w.size);
    char head[8];
    const LONG want = static_cast<LONG>(std::min<DWORD>(ck.cksize, sizeof head));
    ASSERT_GE(mmioRead(w.mmio, head, want), 0);
    if ((ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && depth < 4) {
      ASSERT_NE(mmioSeek(w.mmio, static_cast<LONG>(ck.dwDataOffset + 4), SEEK_SET), -1);
      walk(w, &ck, depth + 1);
      if (testing::Test::HasFatalFailure()) return;
    }
    if (mmioAscend(w.mmio, &ck, 0) != MMSYSERR_NOERROR) return;
  }
}

void feed(const std::string& path, const Bytes& bytes) {
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  HMMIO m = mmioOpenA(name.data(), nullptr, MMIO_READ, bytes.size());
  ASSERT_NE(m, nullptr);
  Walk w{m, static_cast<int64_t>(bytes.size())};
  walk(w, nullptr, 0);
  // The searches of the readers: a RIFF form by type, then a chunk in it.
  mmioSeek(m, 0, SEEK_SET);
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(m, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    MMCKINFO list{};
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    mmioDescend(m, &list, &riff, MMIO_FINDLIST);
    mmioSeek(m, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET);
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(m, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
      EXPECT_LE(int64_t{data.dwDataOffset} + data.cksize, w.size);
    }
  }
  for (LONG off : {LONG{-1}, LONG{0x7FFFFFFF}, LONG{INT_MIN}}) {
    mmioSeek(m, off, SEEK_CUR);
    mmioSeek(m, off, SEEK_END);
  }
  EXPECT_EQ(mmioClose(m, 0), MMSYSERR_NOERROR);
}

}  // namespace

TEST(MmioRobustness, BrokenChunkTreesAreWalkedSafely) {
  const Bytes good = seed();
  const std::string path = "mmio_fuzz.wav";
  std::vector<Bytes> mutants;
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t x : {uint8_t{0xFF}, uint8_t{0x01}}) {
      Bytes b = good;
      b[i] ^= x;
      mutants.push_back(b);
    }
  for (size_t n = 0; n < good.size(); ++n) mutants.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
  std::mt19937 rng(9);
  for (int i = 0; i < 200; ++i) {
    Bytes b = good;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    mutants.push_back(b);
  }
  // Every size field (RIFF, fmt, LIST INFO, INAM, LIST sub, ICMT, data).
  for (size_t at : {4u, 16u, 40u, 52u, 64u, 76u, 86u})
    for (uint32_t v : {0u, 1u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(good.size() - at - 3),
                       static_cast<uint32_t>(good.size() - at - 4)}) {
      Bytes b = good;
      for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
      mutants.push_back(b);
    }
  for (size_t i = 0; i < mutants.size(); ++i) {
    SCOPED_TRACE("mutant " + std::to_string(i));
    feed(path, mutants[i]);
    if (HasFatalFailure()) break;
  }
  std::remove(path.c_str());
}
