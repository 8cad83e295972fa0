// The player on the real audio thread: SDL's disk driver writes what the
// synthesizer plays to a file, and the music loops through the window's
// message queue as in the game.
#include "sound/midi/midi_player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/messages.h"
#include "sound/midi/test_midi_files.h"
#include "platform/test/test_soundfont.h"

namespace {

using namespace midi_test;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

int peak_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int peak = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    peak = std::max(peak, std::abs(int{static_cast<int16_t>(raw[i] | (raw[i + 1] << 8))}));
  return peak;
}

TEST(MidiPlayerDisk, MusicSoundsAndLoops) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  const std::string out = (std::filesystem::current_path() / "midi_player_disk.raw").string();
  std::remove(out.c_str());
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", out);

  // Three notes in 300 ms at 120 ticks a quarter and the default tempo.
  Track t;
  t.program(0, 0).on(0, 60, 120).off(24, 60).on(0, 64, 120).off(24, 64).on(0, 67, 120).off(24, 67).end();
  std::string name = write_file("player_disk.mid", smf(0, 120, {t}));

  {
    MidiPlayer player(nullptr);
    ASSERT_EQ(player.Play(name.c_str()), 0u);
    int ended = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended < 3 && std::chrono::steady_clock::now() < deadline) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        // The game's window hook hands every message to the player.
        if (player.OnMessage(m.message, m.wParam, m.lParam)) ++ended;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended, 3);
    // The device reopens with each pass, so the file holds only the pass now
    // playing; on a loaded machine its first notes can take a while to reach
    // the disk, so wait for them rather than for a fixed time.
    int peak = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((peak = peak_of(out)) <= 300 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(peak, 300);
  }
}

TEST(MidiPlayerDisk, DestroyedWhileTheCallbackRefills) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", (std::filesystem::current_path() / "midi_player_disk_destroy.raw").string());
  // Dense enough that buffers come back every few milliseconds (a tick is 52 us).
  Track t;
  for (int i = 0; i < 2000; ++i) t.on(i ? 1 : 0, static_cast<uint8_t>(40 + i % 40), 60).off(1, static_cast<uint8_t>(40 + i % 40));
  std::string name = write_file("player_disk_destroy.mid", smf(0, 9600, {t.end()}));
  for (int round = 0; round < 5; ++round) {
    MidiPlayer player(nullptr);
    ASSERT_EQ(player.Play(name.c_str()), 0u) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
  }
}

}  // namespace

// The process may end while music plays: a library's exit, on the main
// thread or any other, with the player still alive (as the game's is). It
// ends at once with its status.
TEST(MidiPlayerDisk, TheProcessEndsWhileMusicPlays) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", (std::filesystem::current_path() / "midi_player_disk_exit.raw").string());
  Track t;
  for (int i = 0; i < 2000; ++i) t.on(i ? 1 : 0, static_cast<uint8_t>(40 + i % 40), 60).off(1, static_cast<uint8_t>(40 + i % 40));
  const std::string name = write_file("player_disk_exit.mid", smf(0, 9600, {t.end()}));
  for (bool from_other_thread : {false, true}) {
    SCOPED_TRACE(from_other_thread ? "exit from another thread" : "exit from the main thread");
    EXPECT_EXIT(
        {
          alarm(10);  // a hang fails the test instead of stopping the suite
          // Alive at the exit as the game's is, and reachable, so not a leak.
          static MidiPlayer* volatile player = nullptr;
          player = new MidiPlayer(nullptr);
          if (player->Play(name.c_str()) != 0) _exit(2);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (from_other_thread) {
            std::thread([] { std::exit(0); }).detach();
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");  // SDL's disk driver announces itself
  }
}
