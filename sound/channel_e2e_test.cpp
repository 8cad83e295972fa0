// The channel engine on the platform's real sound device with its real
// refill thread: ten streams at once watched by a stale-half detector, the
// thread parking and waking, and a clean shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/dsound.h"
#include "platform/audio/audio_mixer_seams.h"
#include "sound/channel_seams.h"
#include "sound/channel.h"
#include "sound/mp3.h"
#include "sound/mpa/mpa_test_support.h"
#include "sound/test_sound.h"
#include "sound/wav.h"

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

// Wraps a real secondary buffer and checks that the mixer never plays a
// byte twice without a refill in between: bytes are fresh once written and
// stale once the play cursor has passed them.
class Watched : public IDirectSoundBuffer {
 public:
  Watched(IDirectSoundBuffer* real, DWORD bytes) : real_(real), fresh_(bytes, 0) {}
  ULONG AddRef() override { return real_->AddRef(); }
  ULONG Release() override {
    ULONG left = real_->Release();
    if (left == 0) released = true;
    return left;
  }
  HRESULT GetCaps(DSBCAPS* c) override { return real_->GetCaps(c); }
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    DWORD p = 0, w = 0;
    HRESULT hr = real_->GetCurrentPosition(&p, &w);
    if (hr < 0) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    // Everything between the last position seen and this one has played.
    for (DWORD i = last_; i != p; i = (i + 1) % fresh_.size()) {
      if (!fresh_[i]) ++stale;
      fresh_[i] = 0;
    }
    last_ = p;
    if (play) *play = p;
    if (write) *write = w;
    return hr;
  }
  HRESULT GetFrequency(DWORD* f) override { return real_->GetFrequency(f); }
  HRESULT GetPan(LONG* p) override { return real_->GetPan(p); }
  HRESULT GetStatus(DWORD* s) override { return real_->GetStatus(s); }
  HRESULT GetVolume(LONG* v) override { return real_->GetVolume(v); }
  HRESULT Lock(DWORD o, DWORD b, void** p1, DWORD* b1, void** p2, DWORD* b2, DWORD f) override {
    HRESULT hr = real_->Lock(o, b, p1, b1, p2, b2, f);
    if (hr >= 0) base_ = static_cast<uint8_t*>(*p1) - o;
    return hr;
  }
  HRESULT Play(DWORD r, DWORD p, DWORD f) override { return real_->Play(r, p, f); }
  HRESULT Restore() override { return real_->Restore(); }
  HRESULT SetCurrentPosition(DWORD p) override { return real_->SetCurrentPosition(p); }
  HRESULT SetFormat(const WAVEFORMATEX* f) override { return real_->SetFormat(f); }
  HRESULT SetFrequency(DWORD f) override { return real_->SetFrequency(f); }
  HRESULT SetPan(LONG p) override { return real_->SetPan(p); }
  HRESULT SetVolume(LONG v) override { return real_->SetVolume(v); }
  HRESULT Stop() override { return real_->Stop(); }
  HRESULT Unlock(void* p1, DWORD b1, void* p2, DWORD b2) override {
    DWORD status = 0, play = 0;
    real_->GetStatus(&status);
    real_->GetCurrentPosition(&play, nullptr);
    std::lock_guard<std::mutex> hold(lock_);
    auto mark = [&](void* p, DWORD n) {
      if (!p || !n) return;
      const DWORD off = static_cast<DWORD>(static_cast<uint8_t*>(p) - base_);
      // The cursor inside a region being written: the mixer got there first.
      if ((status & DSBSTATUS_PLAYING) && play >= off && play < off + n) ++stale;
      for (DWORD i = off; i < off + n && i < fresh_.size(); ++i) fresh_[i] = 1;
    };
    mark(p1, b1);
    mark(p2, b2);
    return real_->Unlock(p1, b1, p2, b2);
  }

  std::atomic<size_t> stale{0};
  std::atomic<bool> released{false};

 private:
  IDirectSoundBuffer* real_;
  std::mutex lock_;
  std::vector<uint8_t> fresh_;
  DWORD last_ = 0;
  uint8_t* base_ = nullptr;
};

class WatchedDevice : public IDirectSound {
 public:
  explicit WatchedDevice(IDirectSound* real) : real_(real) {}
  ULONG AddRef() override { return real_->AddRef(); }
  ULONG Release() override { return real_->Release(); }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** out, void* outer) override {
    IDirectSoundBuffer* real = nullptr;
    HRESULT hr = real_->CreateSoundBuffer(d, &real, outer);
    *out = real;
    if (hr < 0 || (d->dwFlags & DSBCAPS_PRIMARYBUFFER)) return hr;
    auto w = std::make_unique<Watched>(real, d->dwBufferBytes);
    *out = w.get();
    std::lock_guard<std::mutex> hold(lock);
    buffers.push_back(std::move(w));
    return hr;
  }
  HRESULT GetCaps(DSCAPS* c) override { return real_->GetCaps(c); }
  HRESULT SetCooperativeLevel(HWND w, DWORD l) override { return real_->SetCooperativeLevel(w, l); }

  std::mutex lock;
  std::vector<std::unique_ptr<Watched>> buffers;

 private:
  IDirectSound* real_;
};

WatchedDevice* g_watched = nullptr;

HRESULT watched_create(const void* device, IDirectSound** out, void* outer) {
  IDirectSound* real = nullptr;
  HRESULT hr = DirectSoundCreate(device, &real, outer);
  if (hr < 0) return hr;
  g_watched = new WatchedDevice(real);
  *out = g_watched;
  return hr;
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    install_report_hook();
    audio::test_set_manual(true);
    chn_test_set_device_factory(watched_create);
    chn_init(nullptr);
    take_notifications();
  }
  void TearDown() override {
    chn_shutdown();
    chn_test_set_device_factory(nullptr);
    audio::test_set_manual(false);
    delete g_watched;
    g_watched = nullptr;
    take_notifications();
  }
  // Mixes `frames` frames once the refill thread has finished another pass,
  // so that no pass sees more than that much play between two looks.
  void render_after_pass(size_t frames) {
    const uint64_t seen = chn_test_passes();
    ASSERT_TRUE(wait_for([&] { return chn_test_passes() > seen; })) << "the refill thread stopped";
    std::vector<int16_t> out(frames * 2);
    audio::test_render(out.data(), frames);
    for (int16_t s : out) heard = heard || s != 0;
  }
  bool heard = false;
};

// exit(0) from this thread, or from another one while this thread sleeps on.
[[noreturn]] void exit_zero(bool from_other_thread) {
  if (from_other_thread) {
    std::thread([] { std::exit(0); }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::exit(0);
}

}  // namespace

TEST_F(RealEngine, TenStreamsPlayWithoutStaleHalves) {
  struct Stream {
    uint16_t channels, bits;
    double seconds;
  };
  const Stream streams[kChnCount] = {{2, 16, 1.3}, {1, 8, 2.5}, {2, 8, 1.0},  {1, 16, 2.0}, {2, 16, 0.9},
                                     {1, 8, 1.7},  {2, 8, 2.2}, {1, 16, 1.1}, {2, 16, 2.4}, {1, 8, 0.8}};
  std::vector<std::vector<uint8_t>> pcm;
  std::vector<WavInfo> infos;
  pcm.reserve(kChnCount);
  infos.reserve(kChnCount);
  for (int i = 0; i < kChnCount; ++i) {
    const Stream& s = streams[i];
    const size_t bytes = static_cast<size_t>(s.seconds * 22050) * s.channels * s.bits / 8;
    pcm.push_back(pattern(bytes, static_cast<uint32_t>(i + 1)));
    infos.push_back(wav_info(s.channels, s.bits, 22050, pcm.back()));
  }
  for (int i = 0; i < kChnCount; ++i) {
    ChannelFormat f{streams[i].channels, 22050, streams[i].bits, infos[static_cast<size_t>(i)].data_size, 32768};
    ASSERT_EQ(chn_start(&f, 10, 0, -600, 0, 0, 9, chn_memcpy_fill, &infos[static_cast<size_t>(i)]), i);
    ASSERT_EQ(chn_set_notify(i), 0);
  }
  ASSERT_TRUE(chn_test_thread_running());
  // 2048 frames a pass: less than half of the smallest buffer (4096 frames).
  const auto start = Clock::now();
  auto any_active = [] {
    for (int ch = 0; ch < kChnCount; ++ch)
      if (chn_test_channel(ch).state & CHS_ACTIVE) return true;
    return false;
  };
  while (any_active()) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(120)) << "streams never ended";
    render_after_pass(2048);
  }
  EXPECT_TRUE(heard);
  ASSERT_EQ(g_watched->buffers.size(), static_cast<size_t>(kChnCount));
  for (int i = 0; i < kChnCount; ++i) {
    EXPECT_EQ(g_watched->buffers[static_cast<size_t>(i)]->stale.load(), 0u) << "stream " << i;
    EXPECT_TRUE(g_watched->buffers[static_cast<size_t>(i)]->released.load()) << "stream " << i;
  }
  auto notes = take_notifications();
  ASSERT_EQ(notes.size(), static_cast<size_t>(kChnCount));
  uint32_t seen = 0;
  for (auto& n : notes) {
    EXPECT_EQ(n.first, MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(n.second & ~0xFFFF, kChnNotifyTag);
    seen |= 1u << (n.second & 0xFFFF);
  }
  EXPECT_EQ(seen, (1u << kChnCount) - 1);
  EXPECT_TRUE(reported.empty());
}

// The thread parks when nothing plays and every start wakes it, however
// the start falls against its decision to park.
TEST_F(RealEngine, ParkedThreadWakesForEveryStart) {
  std::vector<uint8_t> pcm = pattern(200);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ASSERT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), 0);
  std::vector<int16_t> out(1024);
  audio::test_render(out.data(), 512);  // plays the sound out
  ASSERT_TRUE(wait_for([] { return chn_test_parked(); })) << "never parked";
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);

  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(chn_play_static(&info, 1, CHN_DEFERRED, 0, 0, 0, 9), 0);
    // Only a pass makes the deferred buffer.
    ASSERT_TRUE(wait_for([] { return chn_test_channel(0).buffer != nullptr; },
                         std::chrono::milliseconds(3000)))
        << "a start was not noticed";
    chn_stop(0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
  }
}

TEST_F(RealEngine, ShutdownJoinsThePlayingThread) {
  std::vector<uint8_t> pcm = pattern(400000);
  WavInfo info = wav_info(2, 16, 22050, pcm);
  ChannelFormat f{2, 22050, 16, info.data_size, 32768};
  ASSERT_EQ(chn_start(&f, 1, CHN_LOOP, 0, 0, 0, 9, chn_memcpy_fill, &info), 0);
  render_after_pass(1024);
  const auto t0 = Clock::now();
  chn_shutdown();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(chn_test_thread_running());
  EXPECT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), -63);
  EXPECT_TRUE(g_watched->buffers[0]->released.load());
}

// A raise inside a fill on the refill thread lands in that thread's own
// frame: the sound ends as failed, nothing is reported, the thread goes on.
TEST_F(RealEngine, RaiseInsideAFillEndsOnlyThatSound) {
  struct Source {
    std::thread::id starter = std::this_thread::get_id();
    std::vector<uint8_t> pcm = pattern(200000);
  } src;
  auto fill = [](void* user, uint8_t* dest, uint32_t pos, uint32_t bytes, int32_t) -> uint32_t {
    auto* s = static_cast<Source*>(user);
    if (std::this_thread::get_id() != s->starter) bl_raise(BL_E_DATA);
    std::memcpy(dest, s->pcm.data() + pos, bytes);
    return pos + bytes;
  };
  ChannelFormat f{1, 22050, 16, 200000, 32768};
  TryFrame outer;  // a frame of the window's thread, which the raise must not reach
  int32_t code = outer.run([&] {
    ASSERT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, fill, &src), 0);
    ASSERT_EQ(chn_set_notify(0), 0);
    while (chn_test_channel(0).state & CHS_ACTIVE) render_after_pass(4096);
  });
  EXPECT_EQ(code, 0);
  auto notes = take_notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::make_pair(MCI_NOTIFY_FAILURE, kChnNotifyTag | 0));
  EXPECT_TRUE(reported.empty());
  // The thread still serves new sounds.
  std::vector<uint8_t> pcm = pattern(200);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ASSERT_EQ(chn_play_static(&info, 1, CHN_DEFERRED, 0, 0, 0, 9), 0);
  EXPECT_TRUE(wait_for([] { return chn_test_channel(0).buffer != nullptr; }));
}

// The process may end while a sound plays or while the refill thread waits
// for one: a library's exit, on the main thread or any other. It ends at
// once with its status; nothing the thread waits on or reads is destroyed
// under it.
TEST(ChannelExit, TheProcessEndsWhateverTheRefillThreadDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool playing : {true, false}) {
    for (bool from_other_thread : {false, true}) {
      SCOPED_TRACE(std::string(playing ? "a sound plays" : "the thread waits for a sound") +
                   (from_other_thread ? ", exit from another thread" : ", exit from the main thread"));
      EXPECT_EXIT(
          {
            alarm(10);  // a hang fails the test instead of stopping the suite
            chn_init(nullptr);
            static const std::vector<uint8_t> pcm = pattern(4 * 22050 * 4);
            static const WavInfo info = wav_info(2, 16, 22050, pcm);
            if (chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9) != 0) _exit(2);
            if (!wait_for([] { return chn_test_passes() > 2; })) _exit(3);
            if (!playing) {
              chn_stop(0);
              if (!wait_for([] { return chn_test_parked(); })) _exit(4);
            }
            exit_zero(from_other_thread);
          },
          ::testing::ExitedWithCode(0), "^$");
    }
  }
}

namespace {

// The program's own exit handler: it keeps the process alive a while, so a
// thread left running goes on reading whatever the exit has torn down by then.
void linger_at_exit() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

Mp3Source* volatile g_streams[3] = {};  // alive at the exit, and reachable
WavSource* volatile g_wav = nullptr;

// A refill pass in the middle of a frame when the exit begins, stretched:
// once the program's last exit handler has run, the fill of the first
// stream reads the frame at its position over and over for half a second.
std::atomic<bool> g_exit_begun{false};
std::atomic<bool> g_fill_lingers{false};

uint32_t slow_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t channel) {
  auto* src = static_cast<Mp3Source*>(user);
  if (g_exit_begun.load() && !g_fill_lingers.exchange(true) && src->file.view) {
    const auto* frame = static_cast<const uint8_t*>(src->file.view) + src->read_position;
    const size_t avail = src->file_size - src->read_position;
    const auto end = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < end) {
      MpaHeader h;
      int32_t bitrate = 0;
      size_t skip = 0;
      mpa_find_header(frame, avail, &h, &bitrate, &skip);
    }
  }
  return mp3_fill(user, dest, position, bytes, channel);
}

// Registered last, so it runs first: the exit begins while a pass decodes.
void exit_begins_in_a_pass() {
  g_exit_begun = true;
  if (!wait_for([] { return g_fill_lingers.load(); }, std::chrono::milliseconds(3000))) _exit(5);
}

}  // namespace

// A program plays a WAV, then MP3 streams, and ends while they play. The
// exit tears down what the refill thread reads (the decoder's tables, first
// built by the first MP3; the files read whole) in the order they came to be,
// the program's own exit handlers linger among those teardowns, and the
// exit begins while a pass decodes: the process still ends with its status
// and nothing is read after it is gone.
TEST(ChannelExit, TheProcessEndsWhileStreamsDecode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> mp3 = mpa_test::encode("exit", "lame", "--quiet -t -b 64 -m j", 22050, 2, 3.0);
  ASSERT_FALSE(mp3.empty());
  const std::string mp3_name = "channel_exit_" + std::to_string(getpid()) + ".mp3";
  const std::string wav_name = "channel_exit_" + std::to_string(getpid()) + ".wav";
  write_file(mp3_name, mp3);
  write_file(wav_name, wav_image(2, 16, 22050, pattern(4 * 22050 * 4)));
  struct Case {
    const char* what;
    bool wav_from_file;  // read before the sound starts; else the first file read is the first MP3's
    bool from_other_thread;
  };
  for (const Case& c : {Case{"WAV from memory, exit on the main thread", false, false},
                        Case{"WAV from a file, exit on the main thread", true, false},
                        Case{"WAV from memory, exit on another thread", false, true},
                        Case{"WAV from a file, exit on another thread", true, true}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          alarm(20);  // a hang fails the test instead of stopping the suite
          std::atexit(linger_at_exit);  // runs after every teardown of ours
          // The program's own sound, made before the sound started: four
          // seconds, so the thread streams it.
          static const std::vector<uint8_t> pcm = pattern(4 * 22050 * 4);
          static const WavInfo info = wav_info(2, 16, 22050, pcm);
          if (c.wav_from_file) {
            g_wav = wav_open(wav_name.c_str());
            if (!g_wav) _exit(2);
          }
          chn_init(nullptr);
          if (c.wav_from_file ? wav_play(g_wav, 1, CHN_LOOP, 0, 0, 0, 9) < 0
                              : chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9) < 0)
            _exit(2);
          std::atexit(linger_at_exit);  // runs before whatever the streams bring
          for (Mp3Source* volatile& m : g_streams) {
            m = mp3_open(mp3_name.c_str());
            if (!m || mp3_play(m, 1, CHN_LOOP, 0, 0, 1, 9) < 0) _exit(3);
          }
          chn_stop(g_streams[0]->channel);
          Mp3Source* first = g_streams[0];
          if (chn_start(&first->format, 1, CHN_LOOP, 0, 0, 1, 9, slow_fill, first) < 0) _exit(3);
          std::atexit(exit_begins_in_a_pass);
          const uint64_t seen = chn_test_passes();
          if (!wait_for([&] { return chn_test_passes() > seen + 2; })) _exit(4);
          exit_zero(c.from_other_thread);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
  std::remove(mp3_name.c_str());
  std::remove(wav_name.c_str());
}

namespace {

// A program's sound made the natural way, at its first play: a
// function-local static, so its destructor is registered with the exit after
// the session began and after the program's own exit handlers.
int play_made_at_first_use() {
  static const std::vector<uint8_t> pcm = pattern(4 * 22050 * 4);  // streamed
  static const WavInfo info = wav_info(2, 16, 22050, pcm);
  return chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9);
}

// The program's own exit handler: it keeps the process alive until the
// sound on channel 0 is refilled (a half of its two-second buffer a second),
// or for two seconds where nothing refills it any more.
void wait_for_a_refill_at_exit() {
  const uint32_t from = chn_test_channel(0).data_position;
  wait_for([&] { return chn_test_channel(0).data_position != from; }, std::chrono::milliseconds(2000));
}

}  // namespace

// The sound is destroyed by the exit before the program's earlier exit
// handler waits for a refill: the refill thread has stopped by then, so
// nothing reads the freed samples.
TEST(ChannelExit, ASoundMadeAtItsFirstPlayIsNotReadOnceFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool from_other_thread : {false, true}) {
    SCOPED_TRACE(from_other_thread ? "exit from another thread" : "exit from the main thread");
    EXPECT_EXIT(
        {
          alarm(20);  // a hang fails the test instead of stopping the suite
          chn_init(nullptr);
          std::atexit(wait_for_a_refill_at_exit);
          if (play_made_at_first_use() != 0) _exit(2);
          if (!wait_for([] { return chn_test_passes() > 2; })) _exit(3);
          exit_zero(from_other_thread);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

namespace {

// Every exit registration this program makes, whoever makes it: the program
// links with atexit and __cxa_atexit wrapped (sound/CMakeLists.txt), so a
// plain std::atexit in a library counts as much as a static's destructor.
std::atomic<int> g_exit_registrations{0};
// Where atexit is itself a call of __cxa_atexit, it counts once.
thread_local bool t_in_atexit = false;

}  // namespace

extern "C" {
int __real_atexit(void (*handler)());
int __real___cxa_atexit(void (*handler)(void*), void* arg, void* dso);

int __wrap_atexit(void (*handler)()) {
  g_exit_registrations.fetch_add(1);
  t_in_atexit = true;
  const int result = __real_atexit(handler);
  t_in_atexit = false;
  return result;
}

int __wrap___cxa_atexit(void (*handler)(void*), void* arg, void* dso) {
  if (!t_in_atexit) g_exit_registrations.fetch_add(1);
  return __real___cxa_atexit(handler, arg, dso);
}
}

// Sound sessions come and go (the device opens and closes, the refill
// thread starts and ends with each). A session registers with the exit only
// as it starts: at most once when the device opens from no user and once
// when the refill thread starts, so the end of the process runs before
// whatever the program made until then. The sounds it plays, stops and plays
// again and the device's further users add none. The exit keeps every
// registration, so they grow with the sessions, two for each: glibc makes
// room as needed, where the C standard only promises 32.
TEST(ChannelExit, SessionsAddExitHandlersOnlyAsTheyStart) {
  std::vector<uint8_t> pcm = pattern(2 * 22050);
  WavInfo info = wav_info(1, 16, 22050, pcm);
  auto session = [&](bool checked) {
    const int before = g_exit_registrations.load();
    chn_init(nullptr);
    ASSERT_EQ(chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9), 0);
    ASSERT_TRUE(chn_test_thread_running());
    const int started = g_exit_registrations.load();
    if (checked) {
      EXPECT_LE(started - before, 2) << "more than the device's opening and the thread's start";
    }
    // More sounds, the thread parked and woken, another user of the device.
    for (int32_t ch = 1; ch < 4; ++ch) ASSERT_EQ(chn_play_static(&info, 1, 0, 0, 0, ch, ch), ch);
    for (int32_t ch = 0; ch < 4; ++ch) chn_stop(ch);
    ASSERT_TRUE(wait_for([] { return chn_test_parked(); })) << "never parked";
    ASSERT_EQ(chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9), 0);
    ASSERT_TRUE(audio::acquire());
    audio::release();
    if (checked) {
      EXPECT_EQ(g_exit_registrations.load(), started) << "registered by a sound or a further user";
    }
    chn_shutdown();
  };
  session(false);  // the first may build what lives for the process
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 2));
    session(true);
    if (HasFailure()) break;
  }
}
