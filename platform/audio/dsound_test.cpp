/*
 * Tests of the DirectSound implementation that drive its mixer by hand. Each DeviceTest makes
 * buffers with the fixture's `buffer` helper, fills them, starts them, then pulls a fixed number
 * of device frames with `render`. `render` returns interleaved stereo 16-bit samples, so frame i
 * sits at out[2*i] and out[2*i+1]. Tests then compare the samples, status flags and cursors with
 * hand-worked values. Cursors and lock offsets are bytes in the buffer's own format: a mono 16-bit
 * frame is 2 bytes and a stereo one is 4. The last two tests use SDL itself, once with a driver
 * name that cannot open and once with its real-time callback mixing.
 */
#include "platform/audio/dsound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/test/test_audio.h"
#include "platform/audio/dsound_seams.h"

using namespace test_audio;

namespace {

using DeviceTest = ManualDevice;

// Sample i is start + stride*i narrowed to int16, so neighbouring samples differ and a dropped,
// repeated or shifted sample shows up in an exact comparison.
std::vector<int16_t> ramp(size_t frames, int channels, int start = 100, int stride = 7) {
  std::vector<int16_t> s(frames * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(start + stride * int(i));
  return s;
}

TEST_F(DeviceTest, CapsAndPrimaryBuffer) {
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARY16BIT);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARYSTEREO);
  DSCAPS bad{};
  // A zeroed DSCAPS has dwSize 0, and GetCaps refuses any size it does not expect.
  EXPECT_EQ(ds->GetCaps(&bad), DSERR_INVALIDPARAM);  // dwSize not set

  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
  WAVEFORMATEX f = pcm(2, 16, 22050);
  EXPECT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX odd = pcm(2, 12, 22050);
  // 12 bits is not one of the accepted widths (8 and 16), for the primary just as for secondary
  // buffers.
  EXPECT_EQ(primary->SetFormat(&odd), DSERR_BADFORMAT);
  EXPECT_EQ(primary->Play(0, 0, 0), DSERR_INVALIDPARAM);  // the primary only loops
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(primary->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  void* p = nullptr;
  DWORD n = 0;
  // Locking the primary is refused even at the fixture's cooperative level, which did allow
  // SetFormat above.
  EXPECT_EQ(primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);
  EXPECT_EQ(primary->Stop(), DS_OK);

  // Setting the primary format needs at least the priority level.
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  // 9 is not a defined cooperative level.
  EXPECT_EQ(ds->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);
  primary->Release();
}

// Each case gives a format and the HRESULT CreateSoundBuffer must return for it. Every failure
// must also clear the out pointer.
TEST_F(DeviceTest, CreationRefusesBadFormatsAndDescriptions) {
  struct Case {
    WAVEFORMATEX format;
    HRESULT expected;
  };
  WAVEFORMATEX misaligned = pcm(2, 16, 22050);
  // Stereo 16-bit needs 4 bytes per frame, so a block align of 2 disagrees with the channel count
  // and width.
  misaligned.nBlockAlign = 2;
  WAVEFORMATEX floats = pcm(2, 16, 22050);
  // Tag 3 is not PCM; only PCM formats are accepted.
  floats.wFormatTag = 3;
  const Case cases[] = {
      {pcm(1, 8, 8000), DS_OK},        {pcm(2, 16, 44100), DS_OK},
      {pcm(1, 16, 11025), DS_OK},      {pcm(2, 8, 96000), DS_OK},
      {pcm(0, 16, 22050), DSERR_BADFORMAT}, {pcm(3, 16, 22050), DSERR_BADFORMAT},
      {pcm(2, 0, 22050), DSERR_BADFORMAT},  {pcm(2, 12, 22050), DSERR_BADFORMAT},
      {pcm(2, 24, 22050), DSERR_BADFORMAT}, {pcm(2, 32, 22050), DSERR_BADFORMAT},
      {pcm(2, 16, 0), DSERR_BADFORMAT},     {misaligned, DSERR_BADFORMAT},
      {floats, DSERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = c.format;
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), kEngineFlags, 4096, 0, &f};
    // Starting from a non-null sentinel proves that a refused creation writes nullptr back, not
    // merely leaves it untouched.
    IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), c.expected)
        << f.nChannels << " channels, " << f.wBitsPerSample << " bits";
    if (c.expected == DS_OK) {
      ASSERT_NE(b, nullptr);
      b->Release();
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  WAVEFORMATEX f = pcm(2, 16, 22050);
  IDirectSoundBuffer* b = nullptr;
  // A zero byte count, a missing format, a wrong dwSize (8) and a non-null aggregation pointer are
  // each refused on their own, with an otherwise valid description.
  DSBUFFERDESC no_bytes{sizeof(DSBUFFERDESC), kEngineFlags, 0, 0, &f};
  EXPECT_EQ(ds->CreateSoundBuffer(&no_bytes, &b, nullptr), DSERR_INVALIDPARAM);
  DSBUFFERDESC no_format{sizeof(DSBUFFERDESC), kEngineFlags, 4096, 0, nullptr};
  EXPECT_EQ(ds->CreateSoundBuffer(&no_format, &b, nullptr), DSERR_INVALIDPARAM);
  DSBUFFERDESC bad_size{8, kEngineFlags, 4096, 0, &f};
  EXPECT_EQ(ds->CreateSoundBuffer(&bad_size, &b, nullptr), DSERR_INVALIDPARAM);
  DSBUFFERDESC good{sizeof(DSBUFFERDESC), kEngineFlags, 4096, 0, &f};
  int outer = 0;
  EXPECT_EQ(ds->CreateSoundBuffer(&good, &b, &outer), DSERR_NOAGGREGATION);
}

// At the device rate with volume 0 and pan 0 the samples pass unchanged, and
// a one-shot buffer stops at its end with its position back at 0.
TEST_F(DeviceTest, DeviceRateBufferIsBitExactAndStopsAtItsEnd) {
  const size_t frames = 1500;
  // A ramp from -30000 in steps of 41 covers most of the 16-bit range, so any scaling or rounding
  // at unity gain would change some sample.
  std::vector<int16_t> in = ramp(frames, 2, -30000, 41);
  IDirectSoundBuffer* b = buffer(pcm(2, 16, audio::kDeviceRate), DWORD(frames * 4));
  fill(b, s16(in));
  ASSERT_EQ(b->SetVolume(0), DS_OK);
  ASSERT_EQ(b->SetPan(0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  // 300 frames past the end must be exact zeros: the buffer contributes nothing once it has
  // stopped.
  std::vector<int16_t> out = render(frames + 300);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << "sample " << i;
  for (size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
  // Status and position start at 1 so the test can see GetStatus and GetCurrentPosition overwrite
  // them with 0.
  DWORD status = 1, play = 1;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 0u);
}

// Mono 8-bit samples become (b - 128) << 8 on both sides.
TEST_F(DeviceTest, EightBitMonoWidensToBothChannels) {
  // Worked values: 0 becomes -32768, 128 becomes 0 and 255 becomes 127*256 = 32512, checking both
  // extremes and the midpoint.
  std::vector<uint8_t> in = {0, 1, 127, 128, 129, 200, 255, 64};
  IDirectSoundBuffer* b = buffer(pcm(1, 8, audio::kDeviceRate), DWORD(in.size()));
  fill(b, in);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = render(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int16_t want = static_cast<int16_t>((in[i] - 128) * 256);
    EXPECT_EQ(out[2 * i], want) << i;
    EXPECT_EQ(out[2 * i + 1], want) << i;
  }
}

// Volume and pan are in hundredths of a decibel, so the gain is 10^(x/2000). Pan lowers only the
// side opposite its sign: positive pan scales the left and negative pan scales the right. Volume
// and pan gains multiply together.
TEST_F(DeviceTest, VolumeAndPanScaleEachSide) {
  struct Case {
    LONG volume, pan;
    double left, right;
  };
  const Case cases[] = {
      {-600, 0, 0.501187, 0.501187},  // 10^(-600/2000)
      {-10000, 0, 0.0, 0.0},          // the minimum is silence
      {0, 600, 0.501187, 1.0},        // right pan attenuates the left side
      {0, -2000, 1.0, 0.1},
      {0, 10000, 0.0, 1.0},
      {-600, -600, 0.501187, 0.501187 * 0.501187},
  };
  const size_t frames = 400;
  std::vector<int16_t> in = ramp(frames, 2, -20000, 97);
  for (const Case& c : cases) {
    IDirectSoundBuffer* b = buffer(pcm(2, 16, audio::kDeviceRate), DWORD(frames * 4));
    fill(b, s16(in));
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = render(frames);
    for (size_t i = 0; i < frames; ++i) {
      // A tolerance of one step allows for rounding of the scaled sample.
      EXPECT_NEAR(out[2 * i], in[2 * i] * c.left, 1.0) << c.volume << "/" << c.pan << " @" << i;
      EXPECT_NEAR(out[2 * i + 1], in[2 * i + 1] * c.right, 1.0) << c.volume << "/" << c.pan;
    }
  }
  IDirectSoundBuffer* b = buffer(pcm(2, 16, 22050), 400);
  // Valid volume is -10000..0, pan is -10000..10000 and frequencies start above 99. Out-of-range
  // values are refused and the stored volume stays 0.
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
  LONG v = 1;
  ASSERT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  // A buffer created without the control flags that kEngineFlags carries refuses volume, pan and
  // frequency changes.
  IDirectSoundBuffer* plain = buffer(pcm(2, 16, 22050), 400, DSBCAPS_LOCSOFTWARE);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(11025), DSERR_CONTROLUNAVAIL);
}

// Two buffers of 30000 sum to 60000, which must clip to 32767; two of -30000 clip to -32768
// instead of wrapping. 400 bytes of stereo 16-bit is 100 frames, matching render(100).
TEST_F(DeviceTest, SumSaturates) {
  std::vector<int16_t> loud(200, 30000), quiet(200, -30000);
  for (auto* samples : {&loud, &quiet}) {
    for (int k = 0; k < 2; ++k) {
      IDirectSoundBuffer* b = buffer(pcm(2, 16, audio::kDeviceRate), 400);
      fill(b, s16(*samples));
      ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    }
    std::vector<int16_t> out = render(100);
    const int16_t want = samples == &loud ? 32767 : -32768;
    for (int16_t s : out) ASSERT_EQ(s, want);
  }
}

// 250 device frames from a 100-frame loop wrap twice and stop halfway, at frame 50, which is byte
// 100 for mono 16-bit.
TEST_F(DeviceTest, LoopingBufferWrapsAndPlayOnceEndsTheLoop) {
  const size_t frames = 100;
  std::vector<int16_t> in = ramp(frames, 1, 1000, 13);
  IDirectSoundBuffer* b = buffer(pcm(1, 16, audio::kDeviceRate), DWORD(frames * 2));
  fill(b, s16(in));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> out = render(250);
  for (size_t i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], in[i % frames]) << i;
  DWORD status = 0, play = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 50u * 2);

  // Told to play once, it goes on to its end and stops there.
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  out = render(100);
  for (size_t i = 0; i < 50; ++i) ASSERT_EQ(out[2 * i], in[50 + i]) << i;
  for (size_t i = 50; i < 100; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
}

// After 120 frames the cursor stays at byte 240 across Stop. Silence while stopped, and the next
// Play resuming at frame 120, show Stop acts as a pause.
TEST_F(DeviceTest, StopKeepsThePosition) {
  const size_t frames = 300;
  std::vector<int16_t> in = ramp(frames, 1, 5, 3);
  IDirectSoundBuffer* b = buffer(pcm(1, 16, audio::kDeviceRate), DWORD(frames * 2));
  fill(b, s16(in));
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  render(120);
  ASSERT_EQ(b->Stop(), DS_OK);
  std::vector<int16_t> out = render(10);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  DWORD play = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 120u * 2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  out = render(1);
  EXPECT_EQ(out[0], in[120]);
}

// The cursor moves at the buffer's own rate (or the one SetFrequency gives),
// and the samples between are interpolated.
TEST_F(DeviceTest, PlayCursorAdvancesAtTheBufferRate) {
  // Each case gives the buffer rate, an optional SetFrequency, and the frames expected after 1000
  // device frames. The counts are rate*1000/22050 rounded down: 11025 gives 500, 44100 gives 2000,
  // and 8000 gives 362.8, so 362. With SetFrequency the set rate counts instead: 22050 set to
  // 11025 gives 500.
  struct Case {
    DWORD rate, frequency;
    DWORD expected_frames;  // after 1000 device frames
  };
  const Case cases[] = {
      {11025, 0, 500}, {44100, 0, 2000}, {22050, 11025, 500}, {8000, 0, 362}, {11025, 33075, 1500},
  };
  for (const Case& c : cases) {
    IDirectSoundBuffer* b = buffer(pcm(1, 16, c.rate), 8000 * 2);
    if (c.frequency) {
      ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
    }
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(1000);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, c.expected_frames * 2) << c.rate << " Hz";
    // The write cursor must lie ahead of the play cursor while the buffer plays.
    EXPECT_GT(write, play);
    ASSERT_EQ(b->Stop(), DS_OK);
  }
  DWORD freq = 0;
  IDirectSoundBuffer* b = buffer(pcm(1, 16, 11025), 200);
  ASSERT_EQ(b->GetFrequency(&freq), DS_OK);
  EXPECT_EQ(freq, 11025u);

  // Half rate: every other output sample lies halfway between two inputs.
  fill(b, s16({0, 1000, 3000, 3000, -1000}));
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = render(8);
  const int16_t want[] = {0, 500, 1000, 2000, 3000, 3000, 3000, 1000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], want[i]) << i;
}

TEST_F(DeviceTest, LockGivesTwoRegionsWhenItWraps) {
  IDirectSoundBuffer* b = buffer(pcm(2, 16, 22050), 1000);
  void *p1, *p2;
  DWORD n1, n2;
  // In a 1000-byte buffer, 400 bytes from 800 split into 800..999 and 0..199. The first region
  // then starts 800 bytes after the second, which is the buffer's start.
  ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
  EXPECT_EQ(n2, 200u);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 800);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  ASSERT_EQ(b->Lock(0, 500, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 500u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // ENTIREBUFFER ignores the given offset and size and hands out all 1000 bytes.
  ASSERT_EQ(b->Lock(123, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1 + n2, 1000u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  // Refused: an offset at or past the end, a size larger than the buffer, a zero size, and a
  // missing first pointer.
  EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 4, nullptr, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  int elsewhere[4];
  // Unlock accepts only pointers that Lock handed out and sizes that stay inside the buffer: bytes
  // 996..1003 of a 1000-byte buffer run past its end.
  EXPECT_EQ(b->Unlock(elsewhere, 4, nullptr, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(996, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, 8, nullptr, 0), DSERR_INVALIDPARAM);  // runs past the end

  // From the write cursor: the region starts where it is safe to write.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render(10);
  DWORD play, write;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // With FROMWRITECURSOR the offset argument is ignored. Comparing with a plain Lock at 0, which
  // yields the buffer start, shows the region begins at the write cursor.
  ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  void* base = nullptr;
  DWORD all = 0;
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Lock(0, 4, &base, &all, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(base), static_cast<long>(write));
}

// Without GLOBALFOCUS a buffer is muted while the window has no focus, but
// its cursor goes on.
TEST_F(DeviceTest, FocusMutesOnlyBuffersWithoutGlobalFocus) {
  std::vector<int16_t> in(400, 1234);
  // One buffer without GLOBALFOCUS and one with it, each 400 mono frames at the device rate.
  IDirectSoundBuffer* local = buffer(pcm(1, 16, audio::kDeviceRate), 800);
  IDirectSoundBuffer* global =
      buffer(pcm(1, 16, audio::kDeviceRate), 800, kEngineFlags | DSBCAPS_GLOBALFOCUS);
  fill(local, s16(in));
  fill(global, s16(std::vector<int16_t>(400, 10)));
  ASSERT_EQ(local->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(global->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  platform_audio_set_focus(false);
  std::vector<int16_t> out = render(100);
  // Unfocused, only the global buffer's 10 is heard. The muted buffer's cursor still moves 100
  // frames, which is 200 bytes.
  for (int16_t s : out) ASSERT_EQ(s, 10);
  DWORD play = 0;
  ASSERT_EQ(local->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 200u);
  platform_audio_set_focus(true);
  out = render(10);
  // Once focus returns both are mixed: 1234 + 10 = 1244.
  for (int16_t s : out) ASSERT_EQ(s, 1244);
}

TEST_F(DeviceTest, LostBufferRefusesUntilRestored) {
  IDirectSoundBuffer* b = buffer(pcm(2, 16, 22050), 400);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound_test_lose_buffers();
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // A lost buffer reports only BUFFERLOST, so the PLAYING bit is gone. Lock and Play then fail
  // until Restore, and Restore leaves the buffer stopped.
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  void* p;
  DWORD n;
  EXPECT_EQ(b->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  ASSERT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
}

TEST_F(DeviceTest, ReferenceCounting) {
  // Made with `make_buffer` from `ds` instead of the fixture's `buffer`, so the test controls
  // every reference itself.
  IDirectSoundBuffer* b = make_buffer(ds, pcm(2, 16, 22050), 400);
  EXPECT_EQ(b->AddRef(), 2u);
  EXPECT_EQ(b->Release(), 1u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The last Release while the buffer plays must remove it from the mix before it is freed, and
  // the following render must not touch it.
  EXPECT_EQ(b->Release(), 0u);
  render(10);  // a released buffer is no longer mixed
  EXPECT_EQ(ds->AddRef(), 2u);
  EXPECT_EQ(ds->Release(), 1u);
}

// With no audio device the call fails with a DSERR code, so the game runs
// silent.
TEST(DirectSoundCreate, FailsWithoutAnAudioDevice) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  // The sentinel shows that a failed creation writes nullptr to the out pointer. A null out
  // pointer is refused with INVALIDPARAM.
  IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
  EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

// Threads making, filling, playing and dropping buffers while SDL's own
// callback mixes: no deadlock, no access to a released buffer.
TEST(RealTimeDevice, BuffersComeAndGoWhileTheDeviceMixes) {
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  // Four threads, each with its own format: t=0 mono 16-bit 8000 Hz, t=1 stereo 16-bit 17000 Hz,
  // t=2 mono 8-bit 26000 Hz, t=3 stereo 8-bit 35000 Hz. Return codes in the loop are not checked.
  // The test asks only that the process survives and that rounds complete.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!stop) {
        IDirectSoundBuffer* b = make_buffer(ds, pcm(1 + t % 2, t < 2 ? 16 : 8, 8000 + 9000 * t), 2048);
        // A failed creation ends that thread quietly; the round count below still decides the
        // result.
        if (!b) return;
        void *p1, *p2;
        DWORD n1, n2, play, write;
        for (int i = 0; i < 20; ++i) {
          // Two of every three Plays loop and the third plays once, so buffers keep switching
          // between looping and stopping on their own.
          b->Play(0, 0, i % 3 ? DSBPLAY_LOOPING : 0);
          b->GetCurrentPosition(&play, &write);
          if (b->Lock(write, 512, &p1, &n1, &p2, &n2, 0) == DS_OK) {
            std::fill_n(static_cast<uint8_t*>(p1), n1, uint8_t(i));
            b->Unlock(p1, n1, p2, n2);
          }
          b->SetVolume(-100 * i);
          b->SetPan(500 * i - 5000);
          b->SetFrequency(11025 + 1000 * i);
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        b->Release();
        ++rounds;
      }
    });
  }
  // Mix for a while and until every thread has been round a few times; a
  // loaded machine only takes longer.
  const auto start = std::chrono::steady_clock::now();
  // The loop runs for at least 400 ms and continues until 8 rounds finish in total, giving up
  // after 60 seconds so a hang becomes a failure.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400) ||
         (rounds < 8 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_GE(rounds, 8);
  ds->Release();
}

}  // namespace
