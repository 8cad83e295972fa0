// Shared helpers for the sound tests: a DirectSound device mixed by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/dsound.h"
#include "platform/audio/audio_mixer_seams.h"

namespace test_audio {

// nBlockAlign is the bytes per frame, and nAvgBytesPerSec follows from it: 2 channels of 16 bits
// at 44100 give 4 and 176400.
inline WAVEFORMATEX pcm(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.wBitsPerSample = bits;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// Default flags for make_buffer and ManualDevice::buffer: volume, pan and frequency control, in
// software, with GETCURRENTPOSITION2.
constexpr DWORD kEngineFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY |
                               DSBCAPS_LOCSOFTWARE | DSBCAPS_GETCURRENTPOSITION2;

inline IDirectSoundBuffer* make_buffer(IDirectSound* ds, const WAVEFORMATEX& f, DWORD bytes,
                                       DWORD flags = kEngineFlags) {
  WAVEFORMATEX format = f;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = &format;
  IDirectSoundBuffer* b = nullptr;
  // This uses EXPECT rather than ASSERT, since GoogleTest's ASSERT macros may only be used in
  // functions that return void.
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  return b;
}

// Writes `bytes` at offset 0 through Lock/Unlock.
inline void fill(IDirectSoundBuffer* b, const std::vector<uint8_t>& bytes) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  ASSERT_EQ(b->Lock(0, static_cast<DWORD>(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
  // The whole write must fall in the first locked part, so the buffer must hold at least
  // bytes.size() bytes.
  ASSERT_EQ(n1, bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(p1));
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

// 16-bit frames as bytes, little-endian.
inline std::vector<uint8_t> s16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(s & 0xFF));
    // The cast to uint16_t before shifting makes -2 come out as FE then FF.
    out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return out;
}

inline std::vector<int16_t> render(size_t frames) {
  // Two samples per frame are set aside for test_render to fill.
  std::vector<int16_t> out(frames * 2);
  audio::test_render(out.data(), frames);
  return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is kept so the destructor can put it back, or unset the name when there was
    // none.
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must live as long as this object does.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// A device in manual mode: nothing mixes unless the test renders.
class ManualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manual mode and focus are set before the device is made, and TearDown puts both back
    // afterwards.
    audio::test_set_manual(true);
    platform_audio_set_focus(true);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DS_OK);
  }
  void TearDown() override {
    for (IDirectSoundBuffer* b : owned) b->Release();
    if (ds) ds->Release();
    platform_audio_set_focus(true);
    audio::test_set_manual(false);
  }
  IDirectSoundBuffer* buffer(const WAVEFORMATEX& f, DWORD bytes, DWORD flags = kEngineFlags) {
    IDirectSoundBuffer* b = make_buffer(ds, f, bytes, flags);
    // Only buffers that were made are recorded, so TearDown releases each one once, before the
    // device.
    if (b) owned.push_back(b);
    return b;
  }
  IDirectSound* ds = nullptr;
  std::vector<IDirectSoundBuffer*> owned;
};

}  // namespace test_audio
