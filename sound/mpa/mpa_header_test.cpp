// Frame headers, the header search and the decoder set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_test_support.h"

using namespace mpa_test;

namespace {

std::vector<uint8_t> header_bytes(int b1, int b2, int b3) {
  return {0xFF, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)};
}

}  // namespace

TEST(MpaHeader, SizesAndBitRates) {
  struct Case {
    int b1, b2;
    int32_t size, bitrate;
  } cases[] = {
      {0xFB, 0x90, 417, 128000},  // MPEG-1 layer III 128k 44.1k
      {0xFB, 0x92, 417, 128000},  // with padding: size excludes the slot
      {0xE2, 0x40, 208, 32000},   // MPEG-2.5 layer III 32k 11.025k
      {0xF3, 0x80, 208, 64000},   // MPEG-2 layer III 64k 22.05k
      {0xFD, 0xC4, 768, 256000},  // MPEG-1 layer II 256k 48k
      {0xFF, 0xE0, 448, 448000},  // MPEG-1 layer I 448k 44.1k: (448*240/882)*4
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> h = header_bytes(c.b1, c.b2, 0x00);
    MpaHeader hd;
    int32_t br = -1;
    int32_t size = mpa_header_info(h.data(), h.size(), &hd, &br);
    MpaHeader copy = hd;
    int32_t expect = mpa_frame_size(&copy);
    EXPECT_EQ(size, expect);
    if (c.b1 != 0xFF) {
      EXPECT_EQ(size, c.size) << std::hex << c.b1 << " " << c.b2;
    }
    EXPECT_EQ(br, c.bitrate) << std::hex << c.b1 << " " << c.b2;
  }
  MpaHeader hd;
  int32_t br;
  std::vector<uint8_t> l1 = header_bytes(0xFF, 0xE0, 0);
  EXPECT_EQ(mpa_header_info(l1.data(), 4, &hd, &br), (448 * 240 / 882) * 4);
  std::vector<uint8_t> l2 = header_bytes(0xFD, 0xA4, 0);  // layer II 192k 48k
  EXPECT_EQ(mpa_header_info(l2.data(), 4, &hd, &br), 192 * 2880 / 960);
  EXPECT_EQ(hd.sync, 1);
  EXPECT_EQ(hd.layer, 2);
  EXPECT_EQ(hd.id, 1);
  EXPECT_EQ(hd.frequency_index, 1);
}

TEST(MpaHeader, InvalidHeadersGiveZero) {
  const std::vector<std::vector<uint8_t>> bad = {
      header_bytes(0xFB, 0xF0, 0),  // bit-rate index 15
      header_bytes(0xFB, 0x9C, 0),  // frequency index 3
      header_bytes(0xF9, 0x90, 0),  // layer 0
      header_bytes(0xEB, 0x90, 0),  // 0xFFE with the MPEG-1 bit
      {0xFE, 0xFB, 0x90, 0},        // no sync
      {0xFF, 0xFB, 0x90},           // truncated
  };
  for (const auto& h : bad) {
    MpaHeader hd;
    int32_t br = 7;
    EXPECT_EQ(mpa_header_info(h.data(), h.size(), &hd, &br), 0);
    EXPECT_EQ(br, 0);
  }
  const uint8_t last_ff[3] = {0x00, 0x12, 0xFF};
  MpaHeader hd;
  int32_t br;
  size_t off = 99;
  EXPECT_EQ(mpa_find_header(last_ff, 3, &hd, &br, &off), 0);
  EXPECT_EQ(off, 99u);
}

TEST(MpaHeader, FreeFormatScan) {
  // Layer III free format frames of 30 bytes: the size is the first repeat.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> f(30, 0x11);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x00, f[3] = 0xC0;
    stream.insert(stream.end(), f.begin(), f.end());
  }
  MpaHeader hd;
  int32_t br;
  EXPECT_EQ(mpa_header_info(stream.data(), stream.size(), &hd, &br), 30);
  EXPECT_EQ(br, 882 * 30 * 1000 / 2880);
  // Frames shorter than 24 bytes measure as the first multiple reaching 24.
  std::vector<uint8_t> small;
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> f(10, 0x22);
    f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x00, f[3] = 0xC0;
    small.insert(small.end(), f.begin(), f.end());
  }
  EXPECT_EQ(mpa_header_info(small.data(), small.size(), &hd, &br), 30);
  // A lone frame without a follower has no measurable size.
  EXPECT_EQ(mpa_header_info(stream.data(), 31, &hd, &br), 0);
}

TEST(MpaHeader, FindSkipsId3AndFalseSyncs) {
  Layer1Options o;
  o.frames = 3;
  std::vector<uint8_t> frames = write_layer1(o);
  // An ID3v2 tag holding sync-like bytes, then garbage with a false sync.
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 40};
  for (int i = 0; i < 40; ++i) tag.push_back(i % 2 ? 0xFB : 0xFF);
  std::vector<uint8_t> junk = {1, 2, 3, 0xFF, 0xFB, 0x90, 0x00, 9, 9};
  std::vector<uint8_t> file = tag;
  file.insert(file.end(), junk.begin(), junk.end());
  file.insert(file.end(), frames.begin(), frames.end());
  MpaHeader hd;
  int32_t br;
  size_t off = 0;
  EXPECT_EQ(mpa_find_header(file.data(), file.size(), &hd, &br, &off), 484);
  EXPECT_EQ(off, tag.size() + junk.size());
  Decoded d = decode_ours(file);
  EXPECT_EQ(d.frames, 3);
  // The last frame followed by an ID3v1 tag is still found.
  std::vector<uint8_t> tail(frames.end() - 484, frames.end());
  tail.insert(tail.end(), {'T', 'A', 'G', 0, 0, 0, 0, 0});
  EXPECT_EQ(mpa_find_header(tail.data(), tail.size(), &hd, &br, &off), 484);
  EXPECT_EQ(off, 0u);
}

TEST(MpaHeader, DecodeInitFigures) {
  struct Case {
    int b1, b2, b3;
    int reduction, convert, limit;
    int ok, channels, samples, rate, bits, subbands;
  } cases[] = {
      {0xFB, 0x90, 0x00, 0, 0, 24000, 1, 2, 2304, 44100, 16, 31},
      {0xFB, 0x90, 0x00, 5, 0, 24000, 1, 2, 576, 11025, 16, 8},
      {0xFB, 0x90, 0x00, 0, 1, 0, 1, 1, 1152, 44100, 16, 1},
      {0xFB, 0x90, 0xC0, 0, 0, 24000, 1, 1, 1152, 44100, 16, 31},
      {0xF3, 0x80, 0x00, 0, 8, 24000, 1, 2, 1152, 22050, 8, 31},
      {0xE3, 0x40, 0x00, 1, 0, 24000, 1, 2, 576, 5512, 16, 15},
      {0xFD, 0xB4, 0xC0, 0, 0, 24000, 0, 0, 0, 0, 0, 0},  // layer II 48k mono 224k
      {0xFD, 0x44, 0x00, 0, 0, 24000, 1, 2, 2304, 48000, 16, 8},  // table C bounds it to 8
      {0xFF, 0x90, 0x00, 2, 0, 24000, 1, 2, 192, 11025, 16, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> raw = header_bytes(c.b1, c.b2, c.b3);
    MpaHeader hd;
    int32_t br;
    int32_t size = mpa_header_info(raw.data(), 4, &hd, &br);
    ASSERT_GT(size, 0);
    static MpaDecoder d;
    mpa_init(&d);
    ASSERT_EQ(mpa_decode_init(&d, &hd, size, c.reduction, 0, c.convert, c.limit), c.ok) << std::hex << c.b1 << c.b2;
    if (!c.ok) continue;
    MpaOutputInfo info;
    mpa_decode_info(&d, &info);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samples_per_frame, c.samples);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.frame_bytes, size);
    int sb = hd.layer == 2 ? d.entry_limit / (hd.mode == 3 ? 1 : 2) : d.subband_limit;
    EXPECT_EQ(sb, c.subbands) << std::hex << c.b1 << " " << c.b2;
  }
}

TEST(MpaHeader, RejectedFramesWriteNothing) {
  Layer1Options o;
  o.frames = 2;
  std::vector<uint8_t> file = write_layer1(o);
  static MpaDecoder d;
  MpaHeader hd;
  int32_t br;
  size_t off;
  int32_t size = mpa_find_header(file.data(), file.size(), &hd, &br, &off);
  mpa_init(&d);
  ASSERT_EQ(mpa_decode_init(&d, &hd, size, 0, 0, 0, 24000), 1);
  std::vector<uint8_t> out(4608, 0xAB);
  MpaFrameResult r = mpa_decode_frame(&d, file.data() + 1, file.size() - 1, out.data());
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(r.produced, 0);
  for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
  // A mono frame in a stereo stream stops the stream instead of desynchronising it.
  Layer1Options m = o;
  m.mode = 3;
  std::vector<uint8_t> mono = write_layer1(m);
  r = mpa_decode_frame(&d, mono.data(), mono.size(), out.data());
  EXPECT_EQ(r.consumed, 0);
  r = mpa_decode_frame(&d, file.data(), file.size(), out.data());
  EXPECT_EQ(r.consumed, 484);
  EXPECT_EQ(r.produced, 384 * 4);
}
