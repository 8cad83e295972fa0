// The MP3 source through the channel engine: frames decoded into the
// buffer in order, leftovers between fills, the end of the data, looping,
// and files that do not open.
#include "sound/mp3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sound/mpa/mpa_test_support.h"
#include "sound/test_sound.h"
#include "sound/channel_seams.h"

using namespace sound_test;

namespace {

const std::vector<uint8_t>& stereo_fixture() {
  // Encoded once per process and shared by every test: one second of 44.1 kHz stereo.
  static const std::vector<uint8_t> f =
      mpa_test::encode("mp3src", "lame", "--quiet -t -m j -b 128", 44100, 2, 1.0);
  return f;
}

// Every frame decoded in order, `rounds` times over with one decoder, as a
// looping source decodes them.
std::vector<uint8_t> decode_rounds(const std::vector<uint8_t>& data, int rounds) {
  std::vector<uint8_t> out;
  MpaHeader h;
  int32_t bitrate = 0;
  size_t offset = 0;
  // Uses the same 4096-byte header search as mp3_open, so the reference decode starts at the same
  // frame as the source.
  const int32_t size = mpa_find_header(data.data(), std::min<size_t>(data.size(), 4096), &h, &bitrate, &offset);
  if (!size) return out;
  // Reinitialised by mpa_init on each call, so no state is kept between calls.
  static MpaDecoder d;
  mpa_init(&d);
  if (!mpa_decode_init(&d, &h, size, 0, 0, 0, 24000)) return out;
  uint8_t frame[kMp3FrameBytes];
  for (int r = 0; r < rounds; ++r) {
    // Each round rescans from byte 0 without resetting the decoder, just as mp3_decode rewinds
    // when looping.
    for (size_t pos = 0; pos < data.size();) {
      size_t skip = 0;
      if (!mpa_find_header(data.data() + pos, data.size() - pos, &h, &bitrate, &skip)) break;
      pos += skip;
      const MpaFrameResult fr = mpa_decode_frame(&d, data.data() + pos, data.size() - pos, frame);
      if (fr.consumed == 0) break;
      out.insert(out.end(), frame, frame + fr.produced);
      pos += static_cast<size_t>(fr.consumed);
    }
  }
  return out;
}

class Mp3 : public FakeEngine {
 protected:
  // Files made by the test are removed before the engine's own teardown.
  void TearDown() override {
    for (const std::string& f : made) std::remove(f.c_str());
    FakeEngine::TearDown();
  }
  std::string make(const char* name, const std::vector<uint8_t>& bytes) {
    // The process id keeps test processes running at the same time from sharing a file.
    std::string p = std::string("mp3_") + name + "_" + std::to_string(getpid()) + ".mp3";
    write_file(p, bytes);
    made.push_back(p);
    return p;
  }
  // Plays the source on the scripted device until it ends (or `passes`).
  fake_ds::Buffer* play(Mp3Source* src, uint32_t flags, int passes = 1000) {
    const int ch = mp3_play(src, 10, flags, 0, 0, 0, 9);
    EXPECT_GE(ch, 0);
    if (ch < 0) return nullptr;
    fake_ds::Buffer* b = buffer_of(ch);
    // Steps the scripted device until the channel is no longer active, or `passes` steps have run,
    // so a looping source stops after the given count.
    for (int i = 0; i < passes && (chn_test_channel(ch).state & CHS_ACTIVE); ++i) step(8820);
    return b;
  }
  std::vector<std::string> made;
};

bool all_zero(std::vector<uint8_t>::const_iterator a, std::vector<uint8_t>::const_iterator b) {
  return std::all_of(a, b, [](uint8_t v) { return v == 0; });
}

}  // namespace

TEST_F(Mp3, PlaysEveryFrameOnceThenEnds) {
  const std::vector<uint8_t>& file = stereo_fixture();
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> want = decode_rounds(file, 1);
  Mp3Source* src = mp3_open(make("once", file).c_str());
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->format.channels, 2u);
  EXPECT_EQ(src->format.rate, 44100u);
  EXPECT_EQ(src->format.bits, 16u);
  EXPECT_EQ(src->format.total, kChnStreamTotal);
  EXPECT_EQ(src->format.buffer_bytes, 32768u);
  fake_ds::Buffer* b = play(src, 0);
  ASSERT_NE(b, nullptr);
  // The checks use channel 0, the number the first start in a fresh engine answers in these tests.
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  ASSERT_GE(b->played.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b->played.begin()));
  EXPECT_TRUE(all_zero(b->played.begin() + static_cast<long>(want.size()), b->played.end()))
      << "the end of the file plays silence, not old sound";
  EXPECT_EQ(b->stale_bytes, 0u);
  mp3_free(src);
}

TEST_F(Mp3, LoopingGoesOnWithTheFirstFrame) {
  const std::vector<uint8_t>& file = stereo_fixture();
  const std::vector<uint8_t> want = decode_rounds(file, 3);
  Mp3Source* src = mp3_open(make("loop", file).c_str());
  ASSERT_NE(src, nullptr);
  fake_ds::Buffer* b = play(src, CHN_LOOP, 55);
  EXPECT_TRUE(chn_test_channel(0).state & CHS_ACTIVE);
  // More than two rounds plus 10000 bytes must have played, so the compared prefix crosses both
  // rewinds.
  ASSERT_GT(b->played.size(), want.size() * 2 / 3 + 10000);
  const size_t n = std::min(b->played.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(n), b->played.begin()));
  chn_stop(0);
  mp3_free(src);
}

// A 16384-byte half takes three 4608-byte frames and 2560 bytes of a fourth;
// the other 2048 bytes wait for the next fill.
TEST_F(Mp3, FramesSplitAcrossFillsKeepTheirLeftover) {
  const std::vector<uint8_t>& file = stereo_fixture();
  const std::vector<uint8_t> want = decode_rounds(file, 1);
  Mp3Source* src = mp3_open(make("split", file).c_str());
  ASSERT_NE(src, nullptr);
  std::vector<uint8_t> got(3 * 16384);
  // Called directly with channel -1, without the engine, to see each fill's leftover bookkeeping.
  EXPECT_EQ(mp3_fill(src, got.data(), 0, 16384, -1), 16384u);
  EXPECT_EQ(src->leftover_count, 2048u);
  EXPECT_EQ(src->leftover_position, 16384u);
  // Four frames decoded: 4 × 4608 = 18432, of which 16384 were used.
  EXPECT_EQ(src->output_position, 4u * 4608);
  // The 2048 leftover bytes come first, then three frames (13824) and 512 bytes of a fourth, so
  // 4096 bytes wait for the third fill.
  EXPECT_EQ(mp3_fill(src, got.data() + 16384, 16384, 16384, -1), 32768u);
  EXPECT_EQ(mp3_fill(src, got.data() + 32768, 32768, 16384, -1), 49152u);
  // Three fills side by side must equal the first 49152 bytes of a single uninterrupted decode.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  mp3_free(src);
}

TEST_F(Mp3, JunkBeforeTheFirstFrameAndCutLastFrames) {
  const std::vector<uint8_t>& file = stereo_fixture();
  // 100 junk bytes still leave the header within the 4096-byte search. The cut copy loses its last
  // 200 bytes.
  std::vector<uint8_t> junk(100, 'J');
  junk.insert(junk.end(), file.begin(), file.end());
  const std::vector<uint8_t> cut(file.begin(), file.end() - 200);
  for (const auto& bytes : {junk, cut}) {
    // The reference is decoded from the same altered bytes, so the source must match it exactly,
    // cut frames included.
    const std::vector<uint8_t> want = decode_rounds(bytes, 1);
    Mp3Source* src = mp3_open(make("variant", bytes).c_str());
    ASSERT_NE(src, nullptr);
    fake_ds::Buffer* b = play(src, 0);
    EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
    ASSERT_GE(b->played.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b->played.begin()));
    mp3_free(src);
  }
}

// A sound shorter than its buffer plays once and ends.
TEST_F(Mp3, ShortFilePlaysOnce) {
  const std::vector<uint8_t> file = mpa_test::encode("mp3short", "lame", "--quiet -t -b 64 -m m", 22050, 1, 0.05);
  const std::vector<uint8_t> want = decode_rounds(file, 1);
  // The sound must fit in one 32768-byte buffer for this test to mean anything.
  ASSERT_LT(want.size(), 32768u);
  Mp3Source* src = mp3_open(make("short", file).c_str());
  ASSERT_NE(src, nullptr);
  fake_ds::Buffer* b = play(src, 0, 40);
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  // Exactly one buffer plays: the decoded sound, then zeros up to 32768 bytes.
  EXPECT_EQ(b->played.size(), 32768u);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b->played.begin()));
  EXPECT_TRUE(all_zero(b->played.begin() + static_cast<long>(want.size()), b->played.end()));
  mp3_free(src);
}

// One decoder per source: a second start while it plays is refused; a start
// after it stopped begins at the first frame.
TEST_F(Mp3, ASourcePlaysOnOneChannelAtATime) {
  const std::vector<uint8_t>& file = stereo_fixture();
  const std::vector<uint8_t> want = decode_rounds(file, 1);
  Mp3Source* src = mp3_open(make("twice", file).c_str());
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(mp3_play(src, 10, 0, 0, 0, 0, 9), 0);
  for (int i = 0; i < 5; ++i) step(8820);
  // The refused start leaves src->channel at the first start's answer.
  EXPECT_EQ(mp3_play(src, 10, 0, 0, 0, 0, 9), -1);
  EXPECT_EQ(src->channel, 0);
  chn_stop(0);
  // After the stop, a new start must play from the first frame again.
  fake_ds::Buffer* b = play(src, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_GE(b->played.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b->played.begin()));
  mp3_free(src);
}

TEST_F(Mp3, FilesThatDoNotOpenRaise) {
  const std::vector<uint8_t>& file = stereo_fixture();
  // 5000 junk bytes push the first header past the 4096-byte search.
  std::vector<uint8_t> late(5000, 'J');
  late.insert(late.end(), file.begin(), file.end());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"header after 4096 bytes", late, BL_E_MESSAGE},
      {"garbage", std::vector<uint8_t>(3000, 'A'), BL_E_MESSAGE},
      {"empty", {}, BL_E_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `reported` collects the codes of the errors raised. Each bad file must raise exactly one
    // decoder-initialisation message; a missing file raises an open error instead.
    reported.clear();
    EXPECT_EQ(mp3_open(make(c.name, c.bytes).c_str()), nullptr);
    EXPECT_EQ(reported, std::vector<int32_t>{c.code});
  }
  reported.clear();
  EXPECT_EQ(mp3_open("mp3_no_such_file.mp3"), nullptr);
  EXPECT_EQ(reported, std::vector<int32_t>{BL_E_OPEN});
  // Every failed open must have closed its mapping.
  EXPECT_EQ(bl_file_open_list(), nullptr) << "no file stays open";
  mp3_free(nullptr);
}
