// The Ogg Vorbis source against libvorbisfile decoding the same files
// directly; files are made at test time with libvorbis's encoder.
#include "sound/ogg.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sound/test_ogg.h"
#include "sound/test_sound.h"
#include "sound/channel_seams.h"

using namespace sound_test;
using ogg_test::encode_ogg;

namespace {

// The whole file decoded by libvorbisfile, as the source asks for it.
std::vector<uint8_t> decode_direct(const std::string& path) {
  // Decodes with the ov_read arguments ogg_fill passes (little-endian, 16-bit, signed), so the
  // bytes compare one for one; a failed open yields an empty vector.
  OggVorbis_File vf;
  std::vector<uint8_t> pcm;
  if (ov_fopen(path.c_str(), &vf) != 0) return pcm;
  char buf[4096];
  int bs = 0;
  // Stops at the first return of 0 or below, which is any error including OV_HOLE, whereas
  // ogg_fill skips up to kMaxHoles holes in a row.
  for (long got; (got = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &bs)) > 0;) pcm.insert(pcm.end(), buf, buf + got);
  ov_clear(&vf);
  return pcm;
}

// Records every file it writes so TearDown deletes them; a name made twice is listed twice, and
// the failure of the second remove is ignored.
class Ogg : public FakeEngine {
 protected:
  // The process id keeps apart the files of test runs going at once.
  std::string path(const char* name) { return std::string("ogg_") + name + "_" + std::to_string(getpid()) + ".ogg"; }
  void TearDown() override {
    for (const std::string& f : made) std::remove(f.c_str());
    FakeEngine::TearDown();
  }
  std::string make(const char* name, const std::vector<uint8_t>& bytes) {
    std::string p = path(name);
    write_file(p, bytes);
    made.push_back(p);
    return p;
  }
  std::vector<std::string> made;
};

}  // namespace

TEST_F(Ogg, StreamsTheSameBytesAsLibvorbisfile) {
  const std::string file = make("stereo", encode_ogg(2, 22050, 3.0));
  const std::vector<uint8_t> want = decode_direct(file);
  // 3 s of 22050 Hz stereo at 2 bytes a sample is 264600 bytes.
  ASSERT_EQ(want.size(), 3u * 22050 * 2 * 2);

  OggSource* src = ogg_open(file.c_str());
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->format.channels, 2u);
  EXPECT_EQ(src->format.rate, 22050u);
  EXPECT_EQ(src->format.bits, 16u);
  EXPECT_EQ(src->format.total, 3u * 22050 * 2 * 2);
  EXPECT_EQ(src->format.buffer_bytes, 32768u);

  const int ch = ogg_play(src, 10, 0, 0, 0, 0, 9);
  ASSERT_EQ(ch, 0);
  EXPECT_EQ(src->channel, 0);
  fake_ds::Buffer* b = buffer_of(ch);
  ASSERT_EQ(b->data.size(), 32768u);
  // The cap of 1000 passes turns a channel that never ends into a failure instead of a hang.
  for (int i = 0; i < 1000 && (chn_test_channel(ch).state & CHS_ACTIVE); ++i) step(4410);  // 50 ms a pass
  EXPECT_FALSE(chn_test_channel(ch).state & CHS_ACTIVE);
  ASSERT_GE(b->played.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b->played.begin()));
  // After the data, the played bytes are the silence that ogg_fill's end_data writes.
  EXPECT_TRUE(std::all_of(b->played.begin() + static_cast<long>(want.size()), b->played.end(),
                          [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(b->stale_bytes, 0u);
  ogg_free(src);
}

TEST_F(Ogg, LoopingSeeksBackToTheFirstSample) {
  // Mono 11025 Hz for 4 s is 88200 bytes a pass.
  const std::string file = make("loop", encode_ogg(1, 11025, 4.0));
  const std::vector<uint8_t> want = decode_direct(file);
  OggSource* src = ogg_open(file.c_str());
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(ogg_play(src, 10, CHN_LOOP, 0, 0, 0, 9), 0);
  fake_ds::Buffer* b = buffer_of(0);
  for (int i = 0; i < 250; ++i) step(1102);
  ASSERT_GT(b->played.size(), 2 * want.size() + 1000);
  // Each pass restarts at byte 0: the channel asks for position 0 again, ogg_fill sees it differ
  // from its own position and seeks to frame 0.
  for (size_t i = 0; i < b->played.size(); ++i) ASSERT_EQ(b->played[i], want[i % want.size()]) << "byte " << i;
  // A looping channel never ends by itself, so it is stopped before the source is freed.
  chn_stop(0);
  ogg_free(src);
}

// Positions are bytes; the stream seeks by sample frames.
TEST_F(Ogg, FillFromAnyPositionMatchesTheDecode) {
  const std::string file = make("seek", encode_ogg(2, 22050, 1.0));
  const std::vector<uint8_t> want = decode_direct(file);
  OggSource* src = ogg_open(file.c_str());
  ASSERT_NE(src, nullptr);
  // Each position differs from where the last fill stopped, so every fill seeks; all are multiples
  // of 4, one stereo frame, so 40000 seeks to frame 10000, and the last read ends at 85000 of
  // 88200 bytes.
  for (uint32_t pos : {40000u, 4u, 80000u, 0u}) {
    SCOPED_TRACE(pos);
    std::vector<uint8_t> got(5000);
    EXPECT_EQ(ogg_fill(src, got.data(), pos, 5000, 0), pos + 5000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + pos));
  }
  // Past the end: the stream ends the data with the total; the rest is silence.
  const uint32_t total = src->format.total;
  std::vector<uint8_t> tail(5000, 0xAB);
  // From 87200 ov_read gives 1000 bytes and then ends; end_data zeroes the other 4000 and returns
  // total, and the 0xAB fill shows the zeros were written.
  EXPECT_EQ(ogg_fill(src, tail.data(), total - 1000, 5000, 0), total);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 1000, want.end() - 1000));
  EXPECT_TRUE(std::all_of(tail.begin() + 1000, tail.end(), [](uint8_t v) { return v == 0; }));
  ogg_free(src);
}

TEST_F(Ogg, UnplayableFilesGiveNoSource) {
  // Two streams back to back make a chained file, for which ov_streams is 2.
  std::vector<uint8_t> chained = encode_ogg(1, 22050, 0.5, 1);
  const std::vector<uint8_t> second = encode_ogg(1, 22050, 0.5, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"chained", chained},
      {"three channels", encode_ogg(3, 22050, 0.5)},
      {"garbage", std::vector<uint8_t>(4000, 'A')},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ogg_open(make(c.name, c.bytes).c_str()), nullptr);
  }
  EXPECT_EQ(ogg_open(path("missing").c_str()), nullptr);
  // Refusals raise nothing: the fixture's reported list stays empty.
  EXPECT_TRUE(reported.empty());
  ogg_free(nullptr);
}

// Whoever may write a sound's file may cut it short, write another sound
// over it or lengthen it while it plays: the sound plays on as it was read,
// to its end and again from its start, with no fault and no hang.
TEST_F(Ogg, AFileChangedWhileItPlaysPlaysOnAsItWasRead) {
  // 8 s of stereo is 705600 bytes, about 44 fills of 16384.
  const std::vector<uint8_t> sound = encode_ogg(2, 22050, 8.0);
  const std::vector<uint8_t> other = encode_ogg(1, 11025, 1.0, 2);
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"cut to half", [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), off_t(sound.size() / 2)), 0); }},
      {"cut to nothing", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
      {"written over by another sound", [&](const std::string& p) { write_file(p, other); }},
      {"lengthened", [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), off_t(sound.size() * 2)), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = make("changed", sound);
    const std::vector<uint8_t> want = decode_direct(file);
    OggSource* src = ogg_open(file.c_str());
    ASSERT_NE(src, nullptr);
    const uint32_t total = src->format.total;
    ASSERT_EQ(total, want.size());
    std::vector<uint8_t> played(total);
    // One fill comes first so the change lands mid-play; by then ogg_open has read the whole file.
    uint32_t pos = ogg_fill(src, played.data(), 0, 16384, 0);
    c.change(file);
    // Requests are capped at what remains so played is never overrun, and 1000 calls bound a
    // stalled stream.
    for (int calls = 0; pos < total && calls < 1000; ++calls)
      pos = ogg_fill(src, played.data() + pos, pos, std::min<uint32_t>(16384, total - pos), 0);
    EXPECT_EQ(pos, total);
    EXPECT_TRUE(played == want);
    std::vector<uint8_t> again(16384);
    // Replaying from 0 seeks back in the copy read at open.
    EXPECT_EQ(ogg_fill(src, again.data(), 0, 16384, 0), 16384u);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), want.begin()));
    ogg_free(src);
  }
}

// Damaged pages inside the stream make holes; the fill skips a few of them,
// ends the data on a broken stream, and never hangs.
TEST_F(Ogg, DamagedStreamsEndWithoutHanging) {
  const std::vector<uint8_t> good = encode_ogg(2, 22050, 2.0);
  for (size_t at : {good.size() / 3, good.size() / 2, good.size() - 200}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = good;
    // 64 bytes are XORed with 0x5A at a third, at half and near the end.
    for (size_t i = at; i < at + 64 && i < bad.size(); ++i) bad[i] ^= 0x5A;
    OggSource* src = ogg_open(make("damaged", bad).c_str());
    if (!src) continue;  // refused at open is fine too
    std::vector<uint8_t> buf(16384);
    uint32_t pos = 0;
    int calls = 0;
    while (pos < src->format.total && calls++ < 1000) pos = ogg_fill(src, buf.data(), pos, 16384, 0);
    // ogg_fill returns total whenever it ends the data, so the loop must stop well within the cap.
    EXPECT_LT(calls, 1000);
    ogg_free(src);
  }
  // Half a file: if it opens at all, filling to its stated total must end without a fault.
  const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  if (OggSource* src = ogg_open(make("cut", cut).c_str())) {
    std::vector<uint8_t> buf(16384);
    for (uint32_t pos = 0, calls = 0; pos < src->format.total && calls < 1000; ++calls)
      pos = ogg_fill(src, buf.data(), pos, 16384, 0);
    ogg_free(src);
  }
}
