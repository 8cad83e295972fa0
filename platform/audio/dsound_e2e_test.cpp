// The whole road through SDL: buffers mixed by the real audio callback and
// written by SDL's disk driver, read back from its file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/test/test_audio.h"

using namespace test_audio;

namespace {

// Plays `b` once and waits until it has stopped.
void play_to_end(IDirectSoundBuffer* b) {
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  DWORD status = DSBSTATUS_PLAYING;
  while (status & DSBSTATUS_PLAYING) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "buffer never stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
  }
}

std::vector<int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

// First stereo frame at or after `from` with a non-zero sample.
size_t next_sound(const std::vector<int16_t>& s, size_t from) {
  for (size_t f = from; 2 * f + 1 < s.size(); ++f)
    if (s[2 * f] != 0 || s[2 * f + 1] != 0) return f;
  return s.size() / 2;
}

TEST(DiskOutput, BuffersComeOutExactScaledAndAtTheirRate) {
  const std::string file = (std::filesystem::current_path() / "dsound_disk.raw").string();
  std::remove(file.c_str());
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv out("SDL_DISKAUDIOFILE", file);
  // Buffers without global focus play only while the program is active; in
  // a whole run an earlier test's window may have left it inactive.
  platform_audio_set_focus(true);

  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DS_OK);
  DSBUFFERDESC pd{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  WAVEFORMATEX f = pcm(2, 16, 22050);
  ASSERT_EQ(primary->SetFormat(&f), DS_OK);
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // A noisy pattern with no sample near zero, so its start and end show.
  const size_t frames = 4410;
  std::vector<int16_t> pattern(frames * 2);
  uint32_t x = 12345;
  for (int16_t& s : pattern) {
    x = x * 214013 + 2531011;
    int v = static_cast<int>((x >> 16) & 0x7FFF) - 16384;
    s = static_cast<int16_t>(v >= 0 ? v + 200 : v - 200);
  }
  IDirectSoundBuffer* exact = make_buffer(ds, pcm(2, 16, 22050), frames * 4);
  IDirectSoundBuffer* quieter = make_buffer(ds, pcm(2, 16, 22050), frames * 4);
  IDirectSoundBuffer* slow = make_buffer(ds, pcm(1, 16, 11025), 5512 * 2);
  fill(exact, s16(pattern));
  fill(quieter, s16(pattern));
  fill(slow, s16(std::vector<int16_t>(5512, 5000)));
  ASSERT_EQ(exact->SetVolume(0), DS_OK);
  ASSERT_EQ(exact->SetPan(0), DS_OK);
  ASSERT_EQ(quieter->SetVolume(-600), DS_OK);

  play_to_end(exact);
  play_to_end(quieter);
  play_to_end(slow);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  for (IDirectSoundBuffer* b : {exact, quieter, slow, primary}) b->Release();
  ds->Release();  // the last user closes the device, which closes the file

  std::vector<int16_t> s = read_samples(file);
  size_t a = next_sound(s, 0);
  ASSERT_LE((a + frames) * 2, s.size());
  for (size_t i = 0; i < pattern.size(); ++i) ASSERT_EQ(s[2 * a + i], pattern[i]) << i;

  size_t b = next_sound(s, a + frames);
  ASSERT_LE((b + frames) * 2, s.size());
  for (size_t i = 0; i < pattern.size(); ++i)
    ASSERT_NEAR(s[2 * b + i], pattern[i] * 0.501187, 1.0) << i;

  // Half a second at 11025 Hz is 11025 device frames of the constant.
  size_t c = next_sound(s, b + frames);
  size_t run = 0;
  while (2 * (c + run) + 1 < s.size() && s[2 * (c + run)] == 5000 && s[2 * (c + run) + 1] == 5000)
    ++run;
  EXPECT_NEAR(static_cast<double>(run), 11024.0, 1.0);
  EXPECT_EQ(next_sound(s, c + run), s.size() / 2);  // silence after it
}

}  // namespace
