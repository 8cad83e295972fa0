// The sound interface on the platform's device and refill thread: what the
// game's one-shot calls put into the mixed output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_mixer_seams.h"
#include "sound/channel_seams.h"
#include "sound/sound_seams.h"
#include "sound/channel.h"
#include "sound/mpa/mpa_test_support.h"
#include "sound/sound.h"
#include "sound/test_sound.h"

using namespace sound_test;

namespace {

// Each test runs the real interface and refill thread, but the mixed output reaches the test only
// through audio::test_render; files it writes are removed at TearDown.
class SoundOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    install_report_hook();
    // Manual mode is set before snd_init and cleared only after snd_shutdown, so it brackets the
    // interface's whole life.
    audio::test_set_manual(true);
    snd_init(nullptr);
  }
  void TearDown() override {
    snd_shutdown();
    audio::test_set_manual(false);
    for (const std::string& f : made) std::remove(f.c_str());
  }
  std::string make(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The process id in the name keeps two test runs in one directory from writing over each
    // other's files.
    const std::string p = "e2e_" + std::to_string(getpid()) + "_" + name;
    write_file(p, bytes);
    made.push_back(p);
    return p;
  }
  // Renders in steps that follow the refill passes until nothing plays;
  // answers the left channel.
  std::vector<int16_t> render_until_quiet(size_t frames_per_pass) {
    std::vector<int16_t> left;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool any = false;
      for (int ch = 0; ch < kChnCount; ++ch) any = any || (chn_test_channel(ch).state & CHS_ACTIVE);
      // Stops once no channel is active, or after 60 s, so a sound that never ends cannot hang the
      // test.
      if (!any || std::chrono::steady_clock::now() > end) break;
      const uint64_t seen = chn_test_passes();
      // Waits for one more refill pass before each render, so every rendered block follows fresh
      // refill work; the deadline bounds this wait too.
      while (chn_test_passes() == seen && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<int16_t> out(frames_per_pass * 2);
      audio::test_render(out.data(), frames_per_pass);
      // Output is interleaved stereo, so the left channel is every even index.
      for (size_t i = 0; i < frames_per_pass; ++i) left.push_back(out[2 * i]);
    }
    return left;
  }
  std::vector<std::string> made;
};

std::vector<int16_t> samples(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  // Little-endian 16-bit PCM: bytes 0x34, 0x12 give sample 0x1234.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
  return s;
}

}  // namespace

TEST_F(SoundOnDevice, OneShotWavComesOutExactly) {
  const std::vector<uint8_t> pcm = pattern(2 * 3000, 9);
  // A one-shot at the listener plays at full volume, centred, so its left channel must equal the
  // PCM exactly.
  const std::string path = make("click.wav", wav_image(1, 16, 22050, pcm));
  snd_play_file(path.c_str());
  const std::vector<int16_t> left = render_until_quiet(1024);
  const std::vector<int16_t> want = samples(pcm);
  ASSERT_GE(left.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), left.begin()));
  // Everything rendered after the sound must be silence.
  EXPECT_TRUE(std::all_of(left.begin() + static_cast<long>(want.size()), left.end(), [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(reported.empty());
}

TEST_F(SoundOnDevice, Mp3OneShotPlaysToItsEnd) {
  const std::vector<uint8_t> mp3 = mpa_test::encode("e2e", "lame", "--quiet -t -b 64 -m m", 22050, 1, 1.5);
  ASSERT_FALSE(mp3.empty());
  const std::string path = make("tune.mp3", mp3);
  snd_play_file(path.c_str());
  ASSERT_NE(snd_test_voice(0), nullptr);
  const std::vector<int16_t> left = render_until_quiet(2048);
  // The expected samples come from the project's own decoder, so an exact match is required.
  const mpa_test::Decoded want = mpa_test::decode_ours(mp3);
  const std::vector<int16_t> ws = mpa_test::as_s16(want.pcm);
  ASSERT_GE(left.size(), ws.size());
  EXPECT_TRUE(std::equal(ws.begin(), ws.end(), left.begin()));
  EXPECT_LT(left.size(), ws.size() + 32768) << "the end was found within a buffer";
  EXPECT_TRUE(reported.empty());
}
