// The player through the platform's MIDI stream, with the audio device in
// manual mode: nothing plays unless the test renders, so times are exact.
#include "sound/midi/midi_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_mixer_seams.h"
#include "platform/audio/midi_seams.h"
#include "platform/window/messages.h"
#include "sound/midi/test_midi_files.h"
#include "platform/test/test_soundfont.h"

namespace {

using namespace midi_test;

constexpr double kFramesPerMs = audio::kDeviceRate / 1000.0;

class MidiPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
    audio::test_set_manual(true);
    midi_test_record(true);
  }
  void TearDown() override {
    midi_test_record(false);
    audio::test_set_manual(false);
  }

  static std::string file(const std::string& name, const Bytes& bytes) {
    return write_file("player_" + name + ".mid", bytes);
  }

  // Before a test renders a file of more than four buffers: reads it as the
  // player fills its buffers, so that settle() knows how many buffers the
  // stream has finished once a number of messages has been sent.
  void expect_buffers(MidiPlayer& p, const std::string& path) {
    MidiFile* f = nullptr;
    ASSERT_EQ(midifile_open(path.c_str(), &f), MIDIFILE_OK);
    std::vector<char> data(1024);
    MIDIHDR h{};
    h.lpData = data.data();
    h.dwBufferLength = 1024;
    size_t sent = 0;
    for (;;) {
      int r = midifile_fill(f, &h, MIDIFILE_NO_LIMIT);
      std::vector<Record> recs = records(h);
      for (const Record& rec : recs) sent += (rec.event >> 24) == MEVT_SHORTMSG;
      // A buffer is done right after its last record plays; only a message
      // shows when that was.
      if (recs.empty() || (recs.back().event >> 24) != MEVT_SHORTMSG) break;
      buffer_ends_.push_back(sent);
      if (r != MIDIFILE_OK) break;
    }
    midifile_close(f);
    std::lock_guard<std::mutex> hold(p.state()->lock);
    returned_before_ = p.state()->buffers_returned;
  }

  void collect() {
    for (MidiTestEvent& e : midi_test_take_log()) {
      log_.push_back(std::move(e));
      ++sent_;
    }
  }

  // Waits until the callback owes no refill: every buffer it has been given
  // back is handled, and every buffer is out again, or the data has ended,
  // or the pass is over.
  void settle(MidiPlayer& p) {
    collect();
    uint32_t finished = 0;
    while (finished < buffer_ends_.size() && sent_ >= buffer_ends_[finished]) ++finished;
    MidiStreamState* s = p.state();
    std::unique_lock<std::mutex> hold(s->lock);
    ASSERT_TRUE(s->returned.wait_for(hold, std::chrono::seconds(10), [&] {
      return s->buffers_returned - returned_before_ >= finished &&
             (s->state != kMidiPlaying || (s->flags & MIDISTREAM_F_END) || s->buffers_out == s->buffer_count);
    }));
  }

  // Renders `ms` of sound in steps of 5 ms, letting the callback refill in
  // between, as a device running in real time would.
  void play_for(MidiPlayer& p, double ms) {
    size_t frames = static_cast<size_t>(ms * kFramesPerMs);
    std::vector<int16_t> out;
    while (frames > 0) {
      size_t n = std::min<size_t>(frames, static_cast<size_t>(5 * kFramesPerMs));
      out.resize(n * 2);
      audio::test_render(out.data(), n);
      frames -= n;
      settle(p);
    }
  }

  // The shared fields, read under the lock (the callback thread writes them).
  struct Snapshot {
    uint32_t state;
    uint32_t buffers_out;
    bool stream_open;
  };
  static Snapshot snap(MidiPlayer& p) {
    std::lock_guard<std::mutex> hold(p.state()->lock);
    return {p.state()->state, p.state()->buffers_out, p.state()->stream != nullptr};
  }

  static uint32_t passes(MidiPlayer& p) {
    std::lock_guard<std::mutex> hold(p.state()->lock);
    return p.state()->passes_ended;
  }

  // Plays until the pass in progress has ended.
  void play_pass(MidiPlayer& p) {
    uint32_t before = passes(p);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (passes(p) == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pass does not end";
      play_for(p, 20);
    }
  }

  // Takes this player's end messages from the queue.
  static int ended_messages(MidiPlayer& p) {
    int n = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_MIDI_ENDED, WM_MIDI_ENDED, PM_REMOVE)) {
      if (m.wParam != reinterpret_cast<WPARAM>(p.state())) continue;
      EXPECT_EQ(m.lParam, 1);
      ++n;
    }
    return n;
  }

  // The notes sent since the last call.
  std::vector<MidiTestEvent> notes() {
    collect();
    std::vector<MidiTestEvent> out;
    for (MidiTestEvent& e : log_)
      if ((e.message & 0xE0) == 0x80) out.push_back(std::move(e));
    log_.clear();
    return out;
  }

  std::vector<MidiTestEvent> log_;
  size_t sent_ = 0;                  // messages sent since the test began
  std::vector<size_t> buffer_ends_;  // sent_ when each buffer of the pass is done
  uint32_t returned_before_ = 0;
};

// 200 notes on a 12-tick grid, a tempo change halfway: five buffers' worth.
Bytes long_tune(uint32_t& last_tick) {
  Track t;
  t.tempo(0, 500000).program(0, 0);
  for (int i = 0; i < 200; ++i) {
    if (i == 100) t.tempo(0, 400000);
    t.on(i ? 6 : 0, static_cast<uint8_t>(48 + i % 24)).off(6, static_cast<uint8_t>(48 + i % 24));
  }
  last_tick = 200 * 12 - 6;
  return smf(0, 480, {t.end()});
}

double tune_ms(uint32_t tick) {
  constexpr uint32_t change = 100 * 12 - 6;  // right after the 100th note-off
  if (tick <= change) return tick * 500.0 / 480;
  return change * 500.0 / 480 + (tick - change) * 400.0 / 480;
}

TEST_F(MidiPlayerTest, EventsPlayOnTimeAcrossRefills) {
  uint32_t last = 0;
  MidiPlayer p(nullptr);
  std::string name = file("timing", long_tune(last));
  expect_buffers(p, name);
  ASSERT_EQ(p.Play(name.c_str()), 0u);
  EXPECT_EQ(snap(p).state, kMidiPlaying);
  EXPECT_EQ(snap(p).buffers_out, 4u);
  play_pass(p);

  std::vector<MidiTestEvent> played = notes();
  ASSERT_EQ(played.size(), 400u);
  for (size_t i = 0; i < played.size(); ++i) {
    uint32_t tick = static_cast<uint32_t>(i / 2 * 12 + (i % 2) * 6);
    double want = tune_ms(tick);
    EXPECT_NEAR(played[i].frame / kFramesPerMs, want, 1.0) << "event " << i;
    EXPECT_EQ(played[i].message & 0xF0, i % 2 ? 0x80u : 0x90u);
  }
  EXPECT_EQ(ended_messages(p), 1);
  EXPECT_EQ(snap(p).state, kMidiFileOpen);
  EXPECT_FALSE(snap(p).stream_open);
}

TEST_F(MidiPlayerTest, LoopsThroughTheEndMessage) {
  // The last note's note-on has no note-off: the loop must not leave it ringing.
  Track t;
  t.program(0, 0).on(0, 60).off(96, 60).on(0, 64).on(0, 67).off(96, 67).end();
  MidiPlayer p(nullptr);
  std::string name = file("loop", smf(0, 96, {t}));
  ASSERT_EQ(p.Play(name.c_str()), 0u);
  EXPECT_EQ(snap(p).buffers_out, 1u);  // a short file needs one buffer
  play_for(p, 10);
  const int voices_at_start = midi_test_active_voices();
  EXPECT_GT(voices_at_start, 0);

  for (int pass = 0; pass < 3; ++pass) {
    play_pass(p);
    std::vector<MidiTestEvent> played = notes();
    ASSERT_EQ(played.size(), 5u) << "pass " << pass;
    // The note-off at the file's last tick is sent, on time.
    EXPECT_EQ(played[4].message, short_msg(0x80, 67));
    EXPECT_NEAR(played[4].frame / kFramesPerMs, 1000.0, 1.0);

    ASSERT_EQ(ended_messages(p), 1);
    EXPECT_FALSE(p.OnMessage(WM_MIDI_ENDED, 0, 1));  // not this player's
    EXPECT_TRUE(p.OnMessage(WM_MIDI_ENDED, reinterpret_cast<WPARAM>(p.state()), 1));
    EXPECT_EQ(snap(p).state, kMidiPlaying);
    // Only the new pass's first note sounds.
    play_for(p, 10);
    EXPECT_EQ(midi_test_active_voices(), voices_at_start) << "pass " << pass;
  }
  // Its file stays open between passes.
  EXPECT_EQ(p.Play(name.c_str()), MCIERR_UNSUPPORTED_FUNCTION);
}

TEST_F(MidiPlayerTest, OtherMessagesLeaveItAlone) {
  MidiPlayer p(nullptr);
  ASSERT_EQ(p.Play(file("others", smf(0, 96, {Track().on(0, 60).off(960, 60).end()})).c_str()), 0u);
  WPARAM mine = reinterpret_cast<WPARAM>(p.state());
  for (UINT message : {UINT{WM_USER}, UINT{WM_USER + 19}, UINT{WM_USER + 21}, UINT{WM_CLOSE}, UINT{0x3B9}})
    EXPECT_FALSE(p.OnMessage(message, mine, 1));
  // While it plays, even its own message changes nothing.
  EXPECT_TRUE(p.OnMessage(WM_MIDI_ENDED, mine, 1));
  EXPECT_EQ(snap(p).state, kMidiPlaying);
  EXPECT_EQ(snap(p).buffers_out, 1u);
}

TEST_F(MidiPlayerTest, DestructionWhilePlayingTakesEveryBufferBack) {
  uint32_t last = 0;
  std::string name = file("destroy", long_tune(last));
  int voices_at_start = 0;
  {
    MidiPlayer p(nullptr);
    ASSERT_EQ(p.Play(name.c_str()), 0u);
    play_for(p, 10);
    voices_at_start = midi_test_active_voices();
    play_for(p, 993);  // mid-note, every buffer still out
    EXPECT_EQ(snap(p).buffers_out, 4u);
  }
  // The stream is closed and the device free for the next player, which
  // starts from silence.
  MidiPlayer q(nullptr);
  ASSERT_EQ(q.Play(name.c_str()), 0u);
  notes();
  play_for(q, 10);
  EXPECT_EQ(midi_test_active_voices(), voices_at_start);
  EXPECT_EQ(notes().at(0).frame, 0u);
}

TEST_F(MidiPlayerTest, OpeningTheStreamAgainWhileReady) {
  uint32_t last = 0;
  MidiPlayer p(nullptr);
  std::string name = file("reopen", long_tune(last));
  expect_buffers(p, name);
  ASSERT_EQ(p.Play(name.c_str()), 0u);
  EXPECT_FALSE(p.OpenStream());  // playing
  EXPECT_EQ(p.last_result(), MCIERR_UNSUPPORTED_FUNCTION);
  play_pass(p);
  ASSERT_EQ(ended_messages(p), 1);
  ASSERT_TRUE(p.OpenStream());
  ASSERT_TRUE(p.OpenStream());  // ready: reset, the buffers come home and go out again
  EXPECT_EQ(snap(p).buffers_out, 4u);
  EXPECT_EQ(MidiPlayer::Restart(p.state()), 0u);
  EXPECT_EQ(MidiPlayer::Restart(p.state()), MCIERR_UNSUPPORTED_FUNCTION);
  notes();
  play_for(p, 30);
  std::vector<MidiTestEvent> played = notes();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played[0].frame, 0u);  // from the start of the file again
}

TEST_F(MidiPlayerTest, SilentOrTimelessPassesAreNotRepeated) {
  struct Case {
    const char* name;
    Bytes file;
    size_t notes;
  } cases[] = {
      {"empty_track", smf(0, 96, {Track().end()}), 0},
      {"only_meta", smf(0, 96, {Track().meta(0, 3, {'x'}).tempo(96, 400000).end(96)}), 0},
      {"all_at_tick_zero", smf(0, 96, {Track().on(0, 60).off(0, 60).end()}), 2},
  };
  for (const Case& c : cases) {
    MidiPlayer p(nullptr);
    ASSERT_EQ(p.Play(file(c.name, c.file).c_str()), 0u) << c.name;
    play_pass(p);
    EXPECT_EQ(notes().size(), c.notes) << c.name;
    EXPECT_EQ(ended_messages(p), 0) << c.name;
    EXPECT_EQ(snap(p).state, kMidiFileOpen) << c.name;
    EXPECT_FALSE(snap(p).stream_open) << c.name;
  }
}

TEST_F(MidiPlayerTest, ARefillFailureOnTheLastBufferEndsThePass) {
  uint32_t last = 0;
  MidiPlayer p(nullptr, 1);
  ASSERT_EQ(p.Play(file("refill", long_tune(last)).c_str()), 0u);
  {
    // Damage the data just past what the one buffer holds.
    std::lock_guard<std::mutex> hold(p.state()->lock);
    MidiTrack& t = p.state()->reader->tracks[0];
    ASSERT_GE(t.bytes_left, 4u);
    auto* at = const_cast<uint8_t*>(t.pos);
    at[0] = at[1] = at[2] = at[3] = 0x80;
  }
  play_pass(p);
  EXPECT_EQ(ended_messages(p), 1);
  EXPECT_EQ(snap(p).state, kMidiFileOpen);
  EXPECT_FALSE(snap(p).stream_open);
  EXPECT_EQ(snap(p).buffers_out, 0u);
  EXPECT_EQ(notes().size(), 83u);  // what the first buffer held, after tempo and program
}

TEST_F(MidiPlayerTest, FilesThatDoNotPlay) {
  MidiPlayer p(nullptr);
  const std::string fifo = "player_fifo.mid";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = file("large", smf(0, 96, {Track().on(0, 60).off(10, 60).end()}));
  ASSERT_EQ(::truncate(large.c_str(), off_t{1} << 31), 0);
  // The log says why each was not played.
  const struct {
    std::string name;
    const char* why;
  } cases[] = {
      {"player_missing.mid", "cannot be read: No such file or directory"},
      {file("broken", {'M', 'T', 'h', 'd', 0, 0, 0, 5}), "damaged or cut short"},
      {fifo, "not read: not a regular file"},
      {large, "not read: larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Play(c.name.c_str()), MCIERR_INVALID_FILE) << c.name;
    EXPECT_EQ(p.load_failure(), c.why) << c.name;
    EXPECT_EQ(snap(p).state, kMidiClosed);
  }

  // A division the stream refuses: the file stays open, nothing plays.
  MidiPlayer q(nullptr);
  EXPECT_EQ(q.Play(file("bad_division", smf(0, 0, {Track().on(0, 60).off(10, 60).end()})).c_str()),
            MCIERR_DEVICE_NOT_READY);
  EXPECT_EQ(q.load_failure(), "");
  EXPECT_EQ(snap(q).state, kMidiFileOpen);
  EXPECT_FALSE(snap(q).stream_open);
  EXPECT_EQ(MidiPlayer::Restart(q.state()), MCIERR_UNSUPPORTED_FUNCTION);
}

}  // namespace
