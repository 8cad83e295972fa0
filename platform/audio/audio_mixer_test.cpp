// The mixer at the end of the process: however the process ends while SDL's
// audio thread mixes, the mixer stops before the exit destroys what it reads.
#include "platform/audio/audio_mixer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/test/test_audio.h"

namespace {

// A source that only counts how often it is mixed.
struct Counting final : audio::Source {
  std::atomic<uint64_t> calls{0};
  void mix(float*, size_t, bool) override { calls.fetch_add(1); }
};

Counting* g_watched = nullptr;  // set only in a child that ends while it plays

// The program's own finalisers run after every exit handler and static
// destructor. By then the mixer must be still: a mix now would read what the
// exit has destroyed (the mixer's own list among it).
__attribute__((destructor)) void mixer_is_still_at_the_very_end() {
  if (!g_watched) return;
  const uint64_t before = g_watched->calls.load();
  for (int i = 0; i < 50; ++i) {  // many device periods
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_watched->calls.load() != before) {
      std::fputs("the mixer ran on after the exit had destroyed the program's objects\n", stderr);
      _exit(3);
    }
  }
}

// Opens the device with one counting source and waits until SDL's audio
// thread mixes it; false when it never does. `reopen`: the device is opened
// and closed once before.
bool play_watched(bool reopen) {
  if (reopen) {
    if (!audio::acquire()) return false;
    audio::release();
  }
  if (!audio::acquire()) return false;
  g_watched = new Counting;
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    audio::add_source(g_watched);
  }
  for (int i = 0; i < 500 && g_watched->calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return g_watched->calls.load() > 0;
}

TEST(AudioMixerExit, NothingMixesOnceTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "device opened a second time" : "device opened once");
    // The program's own exit on its main thread.
    EXPECT_EXIT(
        {
          if (!play_watched(reopen)) _exit(2);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
    // A library ending the process from another thread while the main
    // thread goes on (Xlib's handlers call exit wherever the failing call
    // was made).
    EXPECT_EXIT(
        {
          if (!play_watched(reopen)) _exit(2);
          std::thread([] { std::exit(0); }).detach();
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

// SDL's reason names the driver the environment asked for: the terminal is
// shown it escaped.
TEST(AudioMixerDriver, AnAbsentDriverIsNamedEscaped) {
  test_audio::ScopedEnv driver("SDL_AUDIODRIVER", "no\x1b]0;owned\a\xc2\x9b");
  ::testing::internal::CaptureStderr();
  const bool opened = audio::acquire();
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (opened) audio::release();
  EXPECT_FALSE(opened);
  EXPECT_EQ(said, "audio: no audio driver: Audio target 'no\\x1B]0;owned\\x07\\xC2\\x9B' not available\n");
}

}  // namespace
