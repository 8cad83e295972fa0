#include "platform/audio/midi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_mixer_seams.h"
#include "platform/audio/midi_seams.h"
#include "platform/test/test_soundfont.h"

namespace {

// Stream buffer contents, record by record.
struct Events {
  std::vector<uint8_t> bytes;
  Events& record(DWORD delta, DWORD event) {
    for (DWORD v : {delta, DWORD{0}, event})
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Events& note(DWORD delta, BYTE status, BYTE key, BYTE velocity = 0) {
    return record(delta, status | (key << 8) | (velocity << 16));
  }
  Events& tempo(DWORD delta, DWORD microseconds) { return record(delta, 0x01000000 | microseconds); }
  Events& nop(DWORD delta) { return record(delta, 0x02000000); }
  Events& sysex(DWORD delta, std::vector<uint8_t> data) {
    record(delta, MEVT_F_LONG | static_cast<DWORD>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    while (bytes.size() % 4) bytes.push_back(0xEE);  // pad bytes are never read
    return *this;
  }
};

struct Buffer {
  explicit Buffer(const Events& e, size_t capacity = 1024) : data(std::max(capacity, e.bytes.size())) {
    std::copy(e.bytes.begin(), e.bytes.end(), data.begin());
    hdr.lpData = reinterpret_cast<char*>(data.data());
    hdr.dwBufferLength = static_cast<DWORD>(data.size());
    hdr.dwBytesRecorded = static_cast<DWORD>(e.bytes.size());
  }
  MIDIHDR hdr{};
  std::vector<uint8_t> data;
};

// Collects callbacks; `hook` runs first, on the callback thread.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<UINT, MIDIHDR*>> calls;
  std::function<void(HMIDIOUT, UINT, MIDIHDR*)> hook;

  static void callback(HMIDIOUT h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto* r = reinterpret_cast<Recorder*>(instance);
    if (r->hook) r->hook(h, msg, reinterpret_cast<MIDIHDR*>(p1));
    std::lock_guard<std::mutex> hold(r->m);
    r->calls.emplace_back(msg, reinterpret_cast<MIDIHDR*>(p1));
    r->cv.notify_all();
  }
  size_t count(UINT msg) {
    std::lock_guard<std::mutex> hold(m);
    return std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.first == msg; });
  }
  bool wait(UINT msg, size_t n) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                               [&](auto& c) { return c.first == msg; })) >= n;
    });
  }
  std::vector<MIDIHDR*> done() {
    std::lock_guard<std::mutex> hold(m);
    std::vector<MIDIHDR*> out;
    for (auto& c : calls)
      if (c.first == MOM_DONE) out.push_back(c.second);
    return out;
  }
};

constexpr size_t ms(double milliseconds) {
  return static_cast<size_t>(milliseconds * audio::kDeviceRate / 1000.0);
}

std::vector<int16_t> render(size_t frames) {
  std::vector<int16_t> out(frames * 2);
  audio::test_render(out.data(), frames);
  return out;
}

class MidiStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
    audio::test_set_manual(true);
    UINT device = MIDI_MAPPER;
    ASSERT_EQ(midiStreamOpen(&stream, &device, 1, reinterpret_cast<DWORD_PTR>(&Recorder::callback),
                             reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
  }
  void TearDown() override {
    midi_test_record(false);
    if (stream) {
      midiOutReset(out());
      for (auto& b : buffers) midiOutUnprepareHeader(out(), &b->hdr, sizeof(MIDIHDR));
      EXPECT_EQ(midiStreamClose(stream), MMSYSERR_NOERROR);
    }
    audio::test_set_manual(false);
  }
  HMIDIOUT out() { return reinterpret_cast<HMIDIOUT>(stream); }
  void set_division(DWORD division) {
    MIDIPROPTIMEDIV p{sizeof p, division};
    ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&p), MIDIPROP_SET | MIDIPROP_TIMEDIV),
              MMSYSERR_NOERROR);
  }
  MIDIHDR* queue(const Events& e, size_t capacity = 1024) {
    buffers.push_back(std::make_unique<Buffer>(e, capacity));
    MIDIHDR* h = &buffers.back()->hdr;
    EXPECT_EQ(midiOutPrepareHeader(out(), h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiStreamOut(stream, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    return h;
  }
  HMIDISTRM stream = nullptr;
  Recorder rec;
  std::vector<std::unique_ptr<Buffer>> buffers;
};

TEST(MidiDevice, OneDeviceWithCaps) {
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  EXPECT_EQ(midiOutGetNumDevs(), 1u);
  MIDIOUTCAPSA caps{};
  ASSERT_EQ(midiOutGetDevCapsA(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.wTechnology, MOD_MAPPER);
  EXPECT_EQ(caps.wChannelMask, 0xFFFF);
  ASSERT_EQ(midiOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.wTechnology, MOD_SWSYNTH);
  EXPECT_GT(std::string(caps.szPname).size(), 0u);
  MIDIOUTCAPSA part{};
  ASSERT_EQ(midiOutGetDevCapsA(0, &part, 4), MMSYSERR_NOERROR);  // only what fits
  EXPECT_EQ(part.szPname[0], 0);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

TEST(MidiDevice, OpenChecksItsArguments) {
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  audio::test_set_manual(true);
  HMIDISTRM s = nullptr;
  UINT device = 0, other = 3;
  EXPECT_EQ(midiStreamOpen(&s, &device, 2, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiStreamOpen(&s, &other, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiStreamOpen(&s, &device, 1, 0, 0, CALLBACK_WINDOW), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(midiStreamOpen(&s, nullptr, 1, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  ASSERT_EQ(midiStreamOpen(&s, &device, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  HMIDISTRM second = nullptr;
  EXPECT_EQ(midiStreamOpen(&second, &device, 1, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(midiStreamClose(s), MMSYSERR_NOERROR);
  EXPECT_EQ(midiStreamClose(s), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiStreamRestart(s), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(midiStreamOpen(&s, &device, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(midiStreamClose(s), MMSYSERR_NOERROR);
  audio::test_set_manual(false);
}

TEST_F(MidiStream, PropertiesHaveDefaultsAndAreChecked) {
  MIDIPROPTEMPO tempo{sizeof tempo, 0};
  ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&tempo), MIDIPROP_GET | MIDIPROP_TEMPO),
            MMSYSERR_NOERROR);
  EXPECT_EQ(tempo.dwTempo, 500000u);
  tempo.dwTempo = 250000;
  ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&tempo), MIDIPROP_SET | MIDIPROP_TEMPO),
            MMSYSERR_NOERROR);
  tempo.dwTempo = 0;
  ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&tempo), MIDIPROP_GET | MIDIPROP_TEMPO),
            MMSYSERR_NOERROR);
  EXPECT_EQ(tempo.dwTempo, 250000u);

  struct Case {
    DWORD size, value, property;
    MMRESULT expected;
  };
  const Case cases[] = {
      {8, 480, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_NOERROR},
      {8, 0xE728, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_NOERROR},  // 25 fps, 40 ticks
      {8, 0, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
      {8, 0xE500, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},  // 27 fps
      {8, 0, MIDIPROP_SET | MIDIPROP_TEMPO, MMSYSERR_INVALPARAM},
      {4, 480, MIDIPROP_SET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
      {8, 480, MIDIPROP_SET | MIDIPROP_GET | MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
      {8, 480, MIDIPROP_TIMEDIV, MMSYSERR_INVALPARAM},
      {8, 480, MIDIPROP_SET | 4, MMSYSERR_INVALPARAM},
  };
  for (const Case& c : cases) {
    DWORD block[2] = {c.size, c.value};
    EXPECT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(block), c.property), c.expected)
        << std::hex << c.value << " " << c.property;
  }
  MIDIPROPTIMEDIV div{sizeof div, 0};
  ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&div), MIDIPROP_GET | MIDIPROP_TIMEDIV),
            MMSYSERR_NOERROR);
  EXPECT_EQ(div.dwTimeDiv, 0xE728u);
  EXPECT_EQ(midiStreamProperty(stream, nullptr, MIDIPROP_GET | MIDIPROP_TEMPO), MMSYSERR_INVALPARAM);
}

// Events come at ticks x tempo / division, tempo changes counting from where
// they stand; with SMPTE division the tempo plays no part.
TEST_F(MidiStream, EventsPlayOnTime) {
  struct Case {
    DWORD division;
    Events events;
    std::vector<double> expected_ms;  // of the note events, in order
  };
  std::vector<Case> cases;
  cases.push_back({480, Events().note(0, 0x90, 60, 100).note(480, 0x80, 60).note(240, 0x90, 62, 90),
                   {0, 500, 750}});
  cases.push_back({96, Events().note(10, 0x90, 60, 1).tempo(86, 250000).note(96, 0x80, 60)
                           .tempo(0, 1000000).nop(48).note(48, 0x90, 64, 1),
                   {52.083, 750, 1750}});
  cases.push_back({0xE728, Events().note(40, 0x90, 60, 1).tempo(0, 100).note(500, 0x80, 60),
                   {40, 540}});  // 25 fps x 40 ticks: a tick per millisecond
  for (const Case& c : cases) {
    SCOPED_TRACE(c.division);
    set_division(c.division);
    midi_test_record(true);
    MIDIHDR* h = queue(c.events);
    ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
    size_t before = rec.count(MOM_DONE);
    render(ms(c.expected_ms.back() + 100));
    ASSERT_TRUE(rec.wait(MOM_DONE, before + 1));
    EXPECT_EQ(rec.done().back(), h);
    std::vector<MidiTestEvent> log = midi_test_take_log();
    ASSERT_EQ(log.size(), c.expected_ms.size());
    for (size_t i = 0; i < log.size(); ++i)
      EXPECT_NEAR(log[i].frame * 1000.0 / audio::kDeviceRate, c.expected_ms[i], 1.0) << i;
    // Back to the start for the next case: clock 0, default tempo.
    ASSERT_EQ(midiStreamStop(stream), MMSYSERR_NOERROR);
    MIDIPROPTEMPO t{sizeof t, 500000};
    midiStreamProperty(stream, reinterpret_cast<BYTE*>(&t), MIDIPROP_SET | MIDIPROP_TEMPO);
  }
}

// A stream opens paused, and pausing holds its clock.
TEST_F(MidiStream, PausedStreamPlaysNothing) {
  set_division(100);  // 5 ms a tick at the default tempo
  midi_test_record(true);
  queue(Events().note(0, 0x90, 60, 1).note(20, 0x80, 60));
  render(ms(300));
  EXPECT_TRUE(midi_test_take_log().empty());
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  render(ms(50));
  ASSERT_EQ(midiStreamPause(stream), MMSYSERR_NOERROR);
  render(ms(300));
  std::vector<MidiTestEvent> log = midi_test_take_log();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  render(ms(100));
  log = midi_test_take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NEAR(log[0].frame * 1000.0 / audio::kDeviceRate, 100.0, 1.0);
}

TEST_F(MidiStream, NotesSoundAndResetSilencesThemAndReturnsEveryBuffer) {
  set_division(96);
  MIDIHDR* a = queue(Events().note(0, 0xC0, 0).note(0, 0x90, 60, 120).note(0, 0x91, 64, 120).nop(96));
  MIDIHDR* b = queue(Events().note(0, 0xB0, 64, 127).note(0, 0x92, 67, 120).nop(960));
  MIDIHDR* c = queue(Events().note(96, 0x80, 60));
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  std::vector<int16_t> sound = render(ms(800));
  int peak = 0;
  for (int16_t s : sound) peak = std::max(peak, std::abs(int{s}));
  EXPECT_GT(peak, 300);
  EXPECT_GE(midi_test_active_voices(), 3);
  ASSERT_TRUE(rec.wait(MOM_DONE, 1));
  EXPECT_EQ(rec.done(), std::vector<MIDIHDR*>{a});

  EXPECT_EQ(midiOutUnprepareHeader(out(), b, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiStreamClose(stream), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midiOutReset(out()), MMSYSERR_NOERROR);
  // Reset has made its callbacks by the time it returns.
  EXPECT_EQ(rec.done(), (std::vector<MIDIHDR*>{a, b, c}));
  for (MIDIHDR* h : {a, b, c}) EXPECT_EQ(h->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  render(128);
  EXPECT_EQ(midi_test_active_voices(), 0);
  // The sustain pedal is up again: a new note ends with its note-off.
  queue(Events().note(0, 0x90, 70, 100).note(10, 0x80, 70));
  render(ms(100));
  EXPECT_GE(midi_test_active_voices(), 1);
  int rendered = 100;
  while (midi_test_active_voices() > 0 && rendered < 5000) {
    render(ms(100));
    rendered += 100;
  }
  EXPECT_LT(rendered, 5000) << "the note hangs on the pedal";
}

// Finished buffers come back in queue order; an empty one as soon as the
// buffer before it is done.
TEST_F(MidiStream, BuffersComeBackInQueueOrder) {
  set_division(100);
  MIDIHDR* a = queue(Events().nop(0).nop(20));  // 100 ms
  MIDIHDR* empty = queue(Events());
  MIDIHDR* c = queue(Events().nop(40));          // 200 ms more
  Events broken = Events().nop(1);
  broken.bytes.resize(broken.bytes.size() + 8, 0);  // a record cut short
  MIDIHDR* d = queue(broken);
  Events overlong = Events().record(0, MEVT_F_LONG | 5000).note(0, 0x90, 60, 1);
  MIDIHDR* e = queue(overlong);  // a long message claiming more than the buffer holds
  midi_test_record(true);
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  render(ms(110));
  ASSERT_TRUE(rec.wait(MOM_DONE, 2));
  EXPECT_EQ(rec.done(), (std::vector<MIDIHDR*>{a, empty}));
  render(ms(210));
  ASSERT_TRUE(rec.wait(MOM_DONE, 5));
  EXPECT_EQ(rec.done(), (std::vector<MIDIHDR*>{a, empty, c, d, e}));
  EXPECT_TRUE(midi_test_take_log().empty());  // nothing after the bad record was played
}

TEST_F(MidiStream, HeadersAreChecked) {
  Buffer raw(Events().nop(0));
  EXPECT_EQ(midiStreamOut(stream, &raw.hdr, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
  ASSERT_EQ(midiOutPrepareHeader(out(), &raw.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(midiStreamOut(stream, &raw.hdr, sizeof(MIDIHDR) - 1), MMSYSERR_INVALPARAM);
  raw.hdr.dwBytesRecorded = raw.hdr.dwBufferLength + 4;
  EXPECT_EQ(midiStreamOut(stream, &raw.hdr, sizeof(MIDIHDR)), MMSYSERR_INVALPARAM);
  raw.hdr.dwBytesRecorded = 12;
  ASSERT_EQ(midiStreamOut(stream, &raw.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(raw.hdr.dwFlags & (MHDR_INQUEUE | MHDR_ISSTRM), MHDR_INQUEUE | MHDR_ISSTRM);
  EXPECT_EQ(midiStreamOut(stream, &raw.hdr, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midiOutReset(out()), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutUnprepareHeader(out(), &raw.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(raw.hdr.dwFlags & MHDR_PREPARED, 0u);
  EXPECT_EQ(midiOutPrepareHeader(nullptr, &raw.hdr, sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
  Buffer no_data(Events().nop(0));
  no_data.hdr.lpData = nullptr;
  EXPECT_EQ(midiOutPrepareHeader(out(), &no_data.hdr, sizeof(MIDIHDR)), MMSYSERR_INVALPARAM);
}

// A system-exclusive message split across buffers reaches the synthesizer
// whole, and the records after a padded long message are read right.
TEST_F(MidiStream, SplitSystemExclusiveIsReassembled) {
  midi_test_record(true);
  queue(Events().sysex(0, {0xF0, 0x7E, 0x7F, 0x09}));
  queue(Events().sysex(0, {0x01, 0xF7}).note(0, 0x90, 60, 5).sysex(0, {0xF0, 0x41, 0xF7}));
  queue(Events().sysex(0, {0x42, 0x43, 0xF7}).note(0, 0x80, 60));  // no F0: dropped
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  render(64);
  std::vector<MidiTestEvent> log = midi_test_take_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].sysex, (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(log[1].message, 0x053C90u);
  EXPECT_EQ(log[2].sysex, (std::vector<uint8_t>{0xF0, 0x41, 0xF7}));
  EXPECT_EQ(log[3].message, 0x3C80u);
}

// The callback may queue the buffer again, unprepare it and close the stream.
TEST_F(MidiStream, CallbackMayRequeueUnprepareAndClose) {
  set_division(1000);  // half a millisecond a tick
  std::atomic<int> passes{0};
  std::atomic<bool> closed{false};
  std::atomic<MMRESULT> close_result{~0u};
  HMIDISTRM s = stream;
  rec.hook = [&](HMIDIOUT h, UINT msg, MIDIHDR* hdr) {
    if (msg != MOM_DONE) return;
    if (++passes < 5) {
      midiStreamOut(s, hdr, sizeof(MIDIHDR));
    } else {
      midiOutUnprepareHeader(h, hdr, sizeof(MIDIHDR));
      close_result = midiStreamClose(s);
      closed = true;
    }
  };
  MIDIHDR* h = queue(Events().note(0, 0x90, 60, 1).note(20, 0x80, 60));
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < deadline) render(ms(5));
  ASSERT_TRUE(closed);
  EXPECT_EQ(close_result, MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.wait(MOM_CLOSE, 1));
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(h->dwFlags & MHDR_PREPARED, 0u);
  {
    std::lock_guard<std::mutex> hold(rec.m);
    EXPECT_EQ(rec.calls.front().first, MOM_OPEN);
    EXPECT_EQ(rec.calls.back().first, MOM_CLOSE);
  }
  EXPECT_EQ(midiStreamRestart(stream), MMSYSERR_INVALHANDLE);
  // The device is free again.
  UINT device = 0;
  HMIDISTRM again = nullptr;
  ASSERT_EQ(midiStreamOpen(&again, &device, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(midiStreamClose(again), MMSYSERR_NOERROR);
  stream = nullptr;
  buffers.clear();
}

}  // namespace

namespace {

void linger_at_exit() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

// Plays the buffer on the open stream until the mixer has read it a while,
// then ends the process with exit(0), from this thread or from another one.
[[noreturn]] void play_then_exit(HMIDISTRM stream, Buffer& buffer, bool from_other_thread) {
  HMIDIOUT out = reinterpret_cast<HMIDIOUT>(stream);
  if (midiOutPrepareHeader(out, &buffer.hdr, sizeof(MIDIHDR)) != MMSYSERR_NOERROR ||
      midiStreamOut(stream, &buffer.hdr, sizeof(MIDIHDR)) != MMSYSERR_NOERROR ||
      midiStreamRestart(stream) != MMSYSERR_NOERROR)
    _exit(3);
  auto mixed = [] {
    std::lock_guard<std::mutex> hold(audio::lock());
    return audio::frames_mixed();
  };
  for (int i = 0; i < 1000 && mixed() < 4096; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (mixed() < 4096) _exit(4);
  if (from_other_thread) {
    std::thread([] { std::exit(0); }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::exit(0);
}

}  // namespace

// A program's stream buffers are its own objects: one made before the music
// started (a static object, say) is destroyed by the exit after the mixer
// has stopped, so the mixer never reads it freed, while the program's own
// last exit handler keeps the process alive a while.
TEST(MidiStreamExit, TheProgramsBuffersAreNotReadOnceTheProcessEnds) {
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool from_other_thread : {false, true}) {
    SCOPED_TRACE(from_other_thread ? "exit from another thread" : "exit from the main thread");
    EXPECT_EXIT(
        {
          alarm(20);  // a hang fails the test instead of stopping the suite
          std::atexit(linger_at_exit);
          // A note, then an event hours away: the stream reads the buffer's
          // next record with every pass of the mixer.
          static Buffer buffer(Events().note(0, 0x90, 60, 100).nop(1000000));
          UINT device = MIDI_MAPPER;
          HMIDISTRM stream = nullptr;
          if (midiStreamOpen(&stream, &device, 1, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) _exit(2);
          play_then_exit(stream, buffer, from_other_thread);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

// A program's stream buffer made between two sessions of the device (a
// static object made at the second piece's first play, say) is destroyed by
// the exit before the program's earlier exit handler lingers: the mixer has
// stopped by then and never reads it freed.
TEST(MidiStreamExit, ABufferMadeBetweenTwoSessionsIsNotReadOnceFreed) {
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool from_other_thread : {false, true}) {
    SCOPED_TRACE(from_other_thread ? "exit from another thread" : "exit from the main thread");
    EXPECT_EXIT(
        {
          alarm(20);  // a hang fails the test instead of stopping the suite
          UINT device = MIDI_MAPPER;
          HMIDISTRM stream = nullptr;
          // The first session: the device opens and closes again.
          if (midiStreamOpen(&stream, &device, 1, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR ||
              midiStreamClose(stream) != MMSYSERR_NOERROR)
            _exit(2);
          std::atexit(linger_at_exit);
          static Buffer buffer(Events().note(0, 0x90, 60, 100).nop(1000000));
          if (midiStreamOpen(&stream, &device, 1, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) _exit(2);
          play_then_exit(stream, buffer, from_other_thread);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}
