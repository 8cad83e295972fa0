// The channel engine on a scripted device: streaming and static buffers
// byte by byte, channel choice, queueing, stalls, completion messages.
#include "sound/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sound/test_sound.h"
#include "sound/channel_seams.h"

using namespace sound_test;

namespace {

// Adds nothing to FakeEngine; the tests reach its device dev, its list of raised errors reported
// and its helpers through this fixture.
class Channels : public FakeEngine {};

// Every format here is at 22050 Hz, in the aggregate's order of channels, rate, bits, total and
// buffer; fmt(8, 400, 64) is mono 8-bit, 400 bytes of data streamed through a 64-byte buffer.
ChannelFormat fmt(uint32_t bits, uint32_t total, uint32_t buffer, uint32_t channels = 1) {
  return ChannelFormat{channels, 22050, bits, total, buffer};
}

}  // namespace

// Every byte of a streamed sound plays exactly once, in order, followed only
// by silence; no byte plays twice without being rewritten; the sound ends.
TEST_F(Channels, StreamsPlayEveryByteOnceThenEnd) {
  // total is the sound's length in bytes, buffer the size of its streaming buffer, and step the
  // value passed to step on each round, which also bounds the late silence checked below.
  struct Case {
    const char* name;
    uint32_t bits, total, buffer, step;
  };
  // With a 64-byte buffer in 32-byte halves, 202 bytes end 10 bytes into a first half (202 mod 64
  // = 10), 232 bytes end at 40, in a second half, and 96 bytes fill exactly three halves.
  const Case cases[] = {
      {"ends in first half", 8, 64 * 3 + 10, 64, 7},
      {"ends in second half", 8, 64 * 3 + 40, 64, 13},
      {"exactly three halves", 8, 96, 64, 5},
      {"exactly two buffers", 8, 128, 64, 11},
      {"16-bit, odd step of frames", 16, 1000, 128, 30},
      {"long, large steps", 8, 5000, 256, 127},
      {"step of one byte", 8, 300, 64, 1},
  };
  // Each case can take channel 0 again only because the previous case asserted that its sound
  // ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pcm = pattern(c.total);
    WavInfo info = wav_info(1, static_cast<uint16_t>(c.bits), 22050, pcm);
    ChannelFormat f = fmt(c.bits, c.total, c.buffer);
    // Priority 10, no flags, volume and pan 0, channels 0 to 9, the copying fill, and info as the
    // sound's identity.
    int ch = chn_start(&f, 10, 0, 0, 0, 0, 9, chn_memcpy_fill, &info);
    ASSERT_EQ(ch, 0);
    fake_ds::Buffer* b = buffer_of(ch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data.size(), c.buffer);
    EXPECT_TRUE(b->flags & DSBCAPS_GETCURRENTPOSITION2);
    EXPECT_FALSE(b->flags & DSBCAPS_STATIC);
    int passes = 0;
    // The cap of 10000 rounds keeps a sound that never ends from hanging the test; the assertion
    // below then reports it.
    while ((chn_test_channel(ch).state & CHS_ACTIVE) && passes < 10000) {
      step(c.step);
      ++passes;
    }
    ASSERT_FALSE(chn_test_channel(ch).state & CHS_ACTIVE) << "never ended";
    EXPECT_TRUE(b->released);
    ASSERT_GE(b->played.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), b->played.begin())) << "data played out of order";
    // Silence is the PCM midpoint: 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones.
    const uint8_t silence = c.bits == 8 ? 0x80 : 0x00;
    EXPECT_TRUE(std::all_of(b->played.begin() + static_cast<long>(pcm.size()), b->played.end(),
                            [&](uint8_t v) { return v == silence; }))
        << "old data after the end";
    // At most one buffer plus one step of silence may follow the data: for the 202-byte case, that
    // is 202 + 64 + 7 = 273 bytes.
    EXPECT_LE(b->played.size(), pcm.size() + c.buffer + c.step) << "ended late";
    EXPECT_EQ(b->stale_bytes, 0u);
  }
}

// A looping stream repeats its data seamlessly and posts its completion
// message each time it passes its end.
TEST_F(Channels, LoopingStreamRepeatsAndNotifiesEachRound) {
  std::vector<uint8_t> pcm = pattern(150);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ChannelFormat f = fmt(8, 150, 64);
  // The range 3 to 3 forces channel 3, and CHN_LOOP wraps the 150 bytes back to their start.
  int ch = chn_start(&f, 10, CHN_LOOP, 0, 0, 3, 3, chn_memcpy_fill, &info);
  ASSERT_EQ(ch, 3);
  ASSERT_EQ(chn_set_notify(ch), 0);
  fake_ds::Buffer* b = buffer_of(ch);
  for (int i = 0; i < 200; ++i) step(9);
  ASSERT_TRUE(chn_test_channel(ch).state & CHS_ACTIVE);
  ASSERT_GE(b->played.size(), 1500u);
  // Byte i must equal pcm[i % 150], so each round joins the next with no gap and no repeat.
  for (size_t i = 0; i < b->played.size(); ++i) ASSERT_EQ(b->played[i], pcm[i % pcm.size()]) << "byte " << i;
  EXPECT_EQ(b->stale_bytes, 0u);
  auto notes = take_notifications();
  // 1800 bytes played: the end of the data passed 12 times, seen by passes
  // that come at most one round late.
  EXPECT_GE(notes.size(), 10u);
  // 12 is the number of rounds completed by 1800 bytes (1800 / 150), the most messages possible.
  EXPECT_LE(notes.size(), 12u);
  for (auto& n : notes) {
    EXPECT_EQ(n.first, MCI_NOTIFY_SUCCESSFUL);
    // The second value is kChnNotifyTag combined with the channel number, 3.
    EXPECT_EQ(n.second, kChnNotifyTag | 3);
  }
}

// Sounds no longer than their buffer get a static buffer of their exact size.
TEST_F(Channels, ShortSoundsGetStaticBuffers) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);

  // Volume -300 and pan 200 are checked on the buffer below.
  ASSERT_EQ(chn_play_static(&info, 10, 0, -300, 200, 0, 9), 0);
  fake_ds::Buffer* once = buffer_of(0);
  EXPECT_EQ(once->data.size(), 40u);
  // The exact flags: controls for volume, pan and frequency, a software buffer and DSBCAPS_STATIC,
  // without the DSBCAPS_GETCURRENTPOSITION2 that streams get.
  EXPECT_EQ(once->flags, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE |
                             DSBCAPS_STATIC);
  EXPECT_TRUE(chn_test_channel(0).flags & CHN_STATIC);
  // A one-shot is played once with flags 0, not looping.
  EXPECT_EQ(once->play_calls, std::vector<DWORD>{0});
  EXPECT_EQ(once->volumes.back(), -300);
  EXPECT_EQ(once->pan, 200);
  EXPECT_EQ(std::vector<uint8_t>(once->data.begin(), once->data.end()), pcm);

  ASSERT_EQ(chn_play_static(&info, 10, CHN_LOOP, 0, 0, 0, 9), 1);
  fake_ds::Buffer* loop = buffer_of(1);
  EXPECT_EQ(loop->play_calls, std::vector<DWORD>{DSBPLAY_LOOPING});

  for (int i = 0; i < 10; ++i) step(7);
  // Starting at 9 shows that chn_status wrote the value.
  uint32_t active = 9;
  EXPECT_EQ(chn_status(0, &active, nullptr), 0);
  EXPECT_EQ(active, 0u) << "the one-shot ended when its buffer stopped";
  EXPECT_TRUE(once->released);
  EXPECT_EQ(chn_status(1, &active, nullptr), 0);
  EXPECT_EQ(active, 1u);

  // Two seconds of PCM: 22050 Hz stereo 16-bit asks for 176400 bytes.
  std::vector<uint8_t> big(200000);
  WavInfo stereo = wav_info(2, 16, 22050, big);
  // 200000 bytes exceed the two-second size, so the sound on channel 5 streams through a
  // 176400-byte buffer instead of getting CHN_STATIC.
  ASSERT_EQ(chn_play_static(&stereo, 10, 0, 0, 0, 5, 5), 5);
  EXPECT_EQ(buffer_of(5)->data.size(), 176400u);
  EXPECT_FALSE(chn_test_channel(5).flags & CHN_STATIC);
}

TEST_F(Channels, ChoosesChannelsByRangeAndPriority) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo a = wav_info(1, 8, 22050, pcm), b = wav_info(1, 8, 22050, pcm);
  ChannelFormat f = fmt(8, 40, 64);
  auto start = [&](WavInfo* id, uint8_t prio, uint32_t flags, int first, int last) {
    return chn_start(&f, prio, flags, 0, 0, first, last, chn_memcpy_fill, id);
  };
  // Busy channels 0 to 3 at priorities 20, 5, 5 and 30.
  EXPECT_EQ(start(&a, 20, 0, 0, 3), 0);
  EXPECT_EQ(start(&a, 5, 0, 0, 3), 1);
  EXPECT_EQ(start(&b, 5, 0, 0, 3), 2);
  EXPECT_EQ(start(&b, 30, 0, 0, 3), 3);
  fake_ds::Buffer* evicted = buffer_of(1);

  struct Case {
    const char* name;
    uint8_t prio;
    uint32_t flags;
    int first, last, want;
  };
  // The cases run in order on the state left by earlier ones: the second replaces channel 1's
  // priority 5 with 10, the fourth evicts channel 0 at 20 for 40, and the fifth finds channel 8
  // free in the range clamped to 8 to 9. A result of -4 means no channel was taken.
  const Case cases[] = {
      {"equal priority does not evict", 5, 0, 0, 3, -4},
      {"lowest, first on ties, is evicted", 10, 0, 0, 3, 1},
      {"empty range", 50, 0, 3, 2, -4},
      {"first below 0 counts as 0", 40, 0, -5, 0, 0},
      {"last above 9 counts as 9", 1, 0, 8, 42, 8},
      {"unique refuses the same sound at the same priority", 30, CHN_UNIQUE, 0, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the case whose name starts with 'u' plays b, the sound that channel 3 holds at priority
    // 30.
    EXPECT_EQ(start(c.name[0] == 'u' ? &b : &a, c.prio, c.flags, c.first, c.last), c.want);
  }
  // Channel 1's buffer, taken before the cases ran, was stopped once and released by its eviction.
  EXPECT_TRUE(evicted->released);
  EXPECT_EQ(evicted->stops, 1);
  EXPECT_TRUE(take_notifications().empty()) << "an evicted sound posts nothing";

  // A null format or a null fill gets -63, the same answer the engine gives when it has no device.
  EXPECT_EQ(chn_start(nullptr, 1, 0, 0, 0, 0, 9, chn_memcpy_fill, &a), -63);
  EXPECT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, nullptr, &a), -63);
}

TEST_F(Channels, AtMostSixCopiesOfOneSoundAtOnePriority) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo a = wav_info(1, 8, 22050, pcm), other = wav_info(1, 8, 22050, pcm);
  // Six copies of a at priority 7 fill channels 0 to 5.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(chn_play_static(&a, 7, 0, 0, 0, 0, 9), i);
  EXPECT_EQ(chn_play_static(&a, 7, 0, 0, 0, 0, 9), -1) << "a seventh copy";
  EXPECT_EQ(chn_play_static(&a, 8, 0, 0, 0, 0, 9), 6) << "another priority is another sound";
  EXPECT_EQ(chn_play_static(&other, 7, 0, 0, 0, 0, 9), 7);
  // Only the copies before the first free channel count.
  chn_stop(2);
  // After channel 2 stops, only channels 0 and 1 hold a before the first free channel, so two
  // copies count and the start takes channel 2.
  EXPECT_EQ(chn_play_static(&a, 7, 0, 0, 0, 0, 9), 2);
}

// A queued start takes the first channel of its range that ends, with that
// sound's notification; it is purged when its sample is forgotten.
TEST_F(Channels, QueuedStartsWaitForAChannel) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo busy = wav_info(1, 8, 22050, pcm), queued = wav_info(1, 8, 22050, pcm), gone = wav_info(1, 8, 22050, pcm);
  // Channel 2 loops and so never frees; channel 3 plays its 40 bytes once and will post a message.
  ASSERT_EQ(chn_play_static(&busy, 50, CHN_LOOP, 0, 0, 2, 2), 2);
  ASSERT_EQ(chn_play_static(&busy, 50, 0, 0, 0, 3, 3), 3);
  ASSERT_EQ(chn_set_notify(3), 0);

  // Both queued starts answer -1 and wait, as the pending count of 2 shows.
  EXPECT_EQ(chn_play_static(&queued, 99, CHN_QUEUE, -100, 0, 2, 3), -1);
  EXPECT_EQ(chn_play_static(&gone, 99, CHN_QUEUE, 0, 0, 2, 3), -1);
  EXPECT_EQ(chn_test_pending(), 2);
  // Only in-memory samples can wait: a streamed start is refused.
  ChannelFormat f = fmt(8, 40, 64);
  // This fill writes nothing and returns the position advanced by the requested bytes; the start
  // is refused for being streamed.
  EXPECT_EQ(chn_start(&f, 99, CHN_QUEUE, 0, 0, 2, 3, [](void*, uint8_t*, uint32_t p, uint32_t n, int32_t) { return p + n; },
                      &queued),
            -1);
  EXPECT_EQ(chn_test_pending(), 2);

  // Forgetting gone removes its queued start and leaves the start for queued waiting.
  chn_forget(&gone);
  EXPECT_EQ(chn_test_pending(), 1);

  // Channel 3 plays out; the queued start takes it and inherits the notification.
  for (int i = 0; i < 10 && chn_test_channel(3).identity == &busy; ++i) step(16);
  SoundChannel c3 = chn_test_channel(3);
  EXPECT_EQ(c3.identity, &queued);
  EXPECT_TRUE(c3.state & CHS_ACTIVE);
  EXPECT_TRUE(c3.state & CHS_NOTIFY);
  // The volume given to the queued start, -100, is applied when it takes the channel.
  EXPECT_EQ(c3.volume, -100);
  EXPECT_EQ(chn_test_pending(), 0);
  EXPECT_TRUE(take_notifications().empty()) << "the notification passed to the successor";

  // The successor now ends, and its single message is the one channel 3 was set to post.
  for (int i = 0; i < 10 && (chn_test_channel(3).state & CHS_ACTIVE); ++i) step(16);
  auto notes = take_notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::make_pair(MCI_NOTIFY_SUCCESSFUL, kChnNotifyTag | 3));
}

TEST_F(Channels, ForgettingASampleStopsItsChannels) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo a = wav_info(1, 8, 22050, pcm), b = wav_info(1, 8, 22050, pcm);
  // a plays on channels 0 and 2 and b on channel 1, all looping, so none ends by itself.
  ASSERT_EQ(chn_play_static(&a, 1, CHN_LOOP, 0, 0, 0, 9), 0);
  ASSERT_EQ(chn_play_static(&b, 1, CHN_LOOP, 0, 0, 0, 9), 1);
  ASSERT_EQ(chn_play_static(&a, 1, CHN_LOOP, 0, 0, 0, 9), 2);
  chn_forget(&a);
  EXPECT_FALSE(chn_plays(0, &a));
  EXPECT_TRUE(chn_plays(1, &b));
  EXPECT_FALSE(chn_test_channel(2).state & CHS_ACTIVE);
}

// A play position that stays put for ten passes while the buffer says it
// plays gets the buffer stopped and played again, once.
TEST_F(Channels, StalledBufferIsRestartedOnce) {
  std::vector<uint8_t> pcm = pattern(400);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ChannelFormat f = fmt(8, 400, 64);
  // 400 bytes go through a 64-byte buffer on channel 0; the passes below run without step, so the
  // play position stays put.
  ASSERT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, chn_memcpy_fill, &info), 0);
  fake_ds::Buffer* b = buffer_of(0);
  const size_t plays = b->play_calls.size();
  // The first pass records the position; ten more equal ones reach the limit.
  for (int i = 0; i < 10; ++i) chn_test_pass();
  EXPECT_EQ(b->play_calls.size(), plays);
  chn_test_pass();
  // The eleventh pass with an unchanged position stops the buffer once and plays it again.
  ASSERT_EQ(b->play_calls.size(), plays + 1);
  // A streaming buffer is restarted looping, as it was first played.
  EXPECT_EQ(b->play_calls.back(), DSBPLAY_LOOPING);
  EXPECT_EQ(b->stops, 1);
  for (int i = 0; i < 15; ++i) chn_test_pass();
  EXPECT_EQ(b->play_calls.size(), plays + 1) << "no second restart while the position stands";
  // Any movement resets the channel's stall count to 0.
  step(3);
  EXPECT_EQ(chn_test_channel(0).stall_count, 0u);
  // After the reset, ten passes with an unchanged position are enough for the next restart.
  for (int i = 0; i < 10; ++i) chn_test_pass();
  EXPECT_EQ(b->play_calls.size(), plays + 2) << "a new stall restarts again";
}

// A lost buffer or a failing lock ends the sound as failed, with the failure
// message when notified.
TEST_F(Channels, BufferFailuresEndTheSound) {
  std::vector<uint8_t> pcm = pattern(400);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ChannelFormat f = fmt(8, 400, 64);
  ASSERT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, chn_memcpy_fill, &info), 0);
  ASSERT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, chn_memcpy_fill, &info), 1);
  // Both channels notify, so each failure must come back as a message.
  chn_set_notify(0);
  chn_set_notify(1);
  // Channel 0's buffer is lost; channel 1's next lock fails once.
  buffer_of(0)->lost = true;
  buffer_of(1)->lock_failures = 1;
  step(40);  // channel 1 needs a refill now
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  EXPECT_FALSE(chn_test_channel(1).state & CHS_ACTIVE);
  auto notes = take_notifications();
  ASSERT_EQ(notes.size(), 2u);
  // Messages come in channel order, each a MCI_NOTIFY_FAILURE with its own channel's tag.
  EXPECT_EQ(notes[0], std::make_pair(MCI_NOTIFY_FAILURE, kChnNotifyTag | 0));
  EXPECT_EQ(notes[1], std::make_pair(MCI_NOTIFY_FAILURE, kChnNotifyTag | 1));
}

TEST_F(Channels, BufferThatCannotBeMadeAnswersTheError) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  // A failed secondary buffer creation returns DirectSound's code unchanged and leaves channel 0
  // free.
  dev.fail_create_secondary = DSERR_OUTOFMEMORY;
  EXPECT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), DSERR_OUTOFMEMORY);
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  // Cleared so that the empty-sound start below fails for its own reason.
  dev.fail_create_secondary = DS_OK;
  // An empty sound has no buffer to make.
  WavInfo empty = wav_info(1, 8, 22050, {});
  // The empty sound is refused with a code below -63, distinct from the answer given when there is
  // no device.
  EXPECT_LT(chn_play_static(&empty, 1, 0, 0, 0, 0, 9), -63);
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
}

TEST_F(Channels, DeferredStartsAreMadeByTheNextPass) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  // The range 4 to 9 picks channel 4; the channel is claimed at once, but its buffer is made only
  // by a pass.
  ASSERT_EQ(chn_play_static(&info, 1, CHN_DEFERRED, 0, 0, 4, 9), 4);
  SoundChannel c = chn_test_channel(4);
  EXPECT_EQ(c.state, CHS_ACTIVE | CHS_CREATE_PENDING);
  EXPECT_EQ(c.buffer, nullptr);
  chn_test_pass();
  c = chn_test_channel(4);
  EXPECT_EQ(c.state, CHS_ACTIVE);
  ASSERT_NE(buffer_of(4), nullptr);
  EXPECT_TRUE(buffer_of(4)->playing);
}

TEST_F(Channels, VolumeStepsThroughANeighbour) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  ASSERT_EQ(chn_play_static(&info, 1, CHN_LOOP, 0, 0, 0, 9), 0);
  fake_ds::Buffer* b = buffer_of(0);
  struct Case {
    int32_t target, neighbour;
  };
  // Each target is preceded by a neighbour one step away, below it except at the floor of -10000,
  // where it lies above: 0 gives -1 first, -5000 gives -5001, and -10000 gives -9999.
  for (Case c : {Case{0, -1}, Case{-10000, -9999}, Case{-5000, -5001}}) {
    b->volumes.clear();
    EXPECT_EQ(chn_set_volume(0, c.target), 0);
    EXPECT_EQ(b->volumes, (std::vector<LONG>{c.neighbour, c.target}));
    EXPECT_EQ(chn_test_channel(0).volume, c.target);
  }
  // -4 answers an inactive channel and channel numbers outside 0 to 9, as 10 and -1 show.
  EXPECT_EQ(chn_set_volume(1, 0), -4) << "inactive";
  EXPECT_EQ(chn_set_volume(10, 0), -4);
  // 5 lies above the ceiling of 0; the buffer's DSERR_INVALIDPARAM is both returned and raised.
  EXPECT_EQ(chn_set_volume(0, 5), DSERR_INVALIDPARAM);
  EXPECT_EQ(reported, std::vector<int32_t>{DSERR_INVALIDPARAM}) << "a DirectSound failure is raised";
  EXPECT_EQ(chn_set_notify(-1), -4);
  EXPECT_EQ(chn_status(10, nullptr, nullptr), -4);
}

TEST_F(Channels, GlobalFocusReachesNewBuffers) {
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  // The focus setting is read when a buffer is made; resetting it afterwards leaves buffer 0's
  // flags unchanged.
  chn_set_global_focus(1);
  ASSERT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), 0);
  chn_set_global_focus(0);
  ASSERT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), 1);
  EXPECT_TRUE(buffer_of(0)->flags & DSBCAPS_GLOBALFOCUS);
  EXPECT_FALSE(buffer_of(1)->flags & DSBCAPS_GLOBALFOCUS);
}

// A stream whose data ends inside its first buffer plays that buffer once.
TEST_F(Channels, StreamEndingInItsFirstBufferPlaysOnce) {
  struct Short {
    uint32_t delivered;
  } src{30};
  ChannelFormat f = fmt(8, kChnStreamTotal, 64);
  // The fill writes 30 bytes of 0x11 with silence after them, and always answers kChnStreamTotal,
  // the total set in the format, so the data ends on the first fill.
  auto fill = [](void* user, uint8_t* dest, uint32_t pos, uint32_t bytes, int32_t) -> uint32_t {
    auto* s = static_cast<Short*>(user);
    std::memset(dest, 0x80, bytes);
    std::memset(dest, 0x11, std::min(bytes, s->delivered));
    (void)pos;
    return kChnStreamTotal;
  };
  ASSERT_EQ(chn_start(&f, 1, 0, 0, 0, 0, 9, fill, &src), 0);
  fake_ds::Buffer* b = buffer_of(0);
  // The buffer is played once, without the looping flag, since all of the data fits in it.
  EXPECT_EQ(b->play_calls, std::vector<DWORD>{0});
  for (int i = 0; i < 20; ++i) step(10);
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  EXPECT_EQ(b->played.size(), 64u);
}

// A plain TEST: each round builds its own fake device and installs it through the factory seam.
TEST(ChannelDevice, PrimaryBufferFollowsTheCaps) {
  install_report_hook();
  struct Case {
    DWORD caps;
    WORD channels, bits;
  };
  // Stereo 16-bit caps give a 2-channel 16-bit primary with a block of 4 and 88200 bytes a second;
  // no caps give mono 8-bit with a block of 1 and 22050 bytes a second.
  for (Case c : {Case{DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT, 2, 16}, Case{0, 1, 8}}) {
    fake_ds::Device dev;
    dev.caps_flags = c.caps;
    fake_ds::current = &dev;
    chn_test_set_device_factory(fake_ds::create);
    HWND w = reinterpret_cast<HWND>(0x1234);
    chn_init(w);
    EXPECT_EQ(dev.window, w);
    EXPECT_EQ(dev.level, DSSCL_EXCLUSIVE);
    EXPECT_EQ(dev.primary_format.nSamplesPerSec, 22050u);
    EXPECT_EQ(dev.primary_format.nChannels, c.channels);
    EXPECT_EQ(dev.primary_format.wBitsPerSample, c.bits);
    EXPECT_EQ(dev.primary_format.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(dev.primary_format.nAvgBytesPerSec, 22050u * c.channels * c.bits / 8);
    ASSERT_FALSE(dev.buffers.empty());
    // buffers[0] is the primary buffer, which is kept playing and looping.
    EXPECT_TRUE(dev.buffers[0]->playing && dev.buffers[0]->looping);
    chn_shutdown();
    EXPECT_TRUE(dev.buffers[0]->released);
    EXPECT_EQ(dev.refs, 1u) << "the device was released";
  }
  // Null restores the real DirectSoundCreate for any later chn_init.
  chn_test_set_device_factory(nullptr);
  fake_ds::current = nullptr;
}

TEST(ChannelDevice, FailedInitLeavesNoDevice) {
  install_report_hook();
  std::vector<uint8_t> pcm = pattern(40);
  WavInfo info = wav_info(1, 8, 22050, pcm);
  fake_ds::Device dev;
  // Setting the cooperative level fails with DSERR_ALLOCATED, so chn_init gives up and releases
  // the device.
  dev.fail_cooperative = DSERR_ALLOCATED;
  fake_ds::current = &dev;
  chn_test_set_device_factory(fake_ds::create);
  chn_init(nullptr);
  EXPECT_EQ(dev.refs, 1u) << "the device was released again";
  // With no device, every call answers -63, and chn_stop is still accepted.
  EXPECT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), -63);
  EXPECT_EQ(chn_set_volume(0, 0), -63);
  EXPECT_EQ(chn_status(0, nullptr, nullptr), -63);
  chn_stop(0);
  EXPECT_TRUE(reported.empty()) << "the failure stays inside the engine";

  fake_ds::current = nullptr;  // no driver at all
  // No device is made this time; chn_shutdown after the failed init is still allowed.
  chn_init(nullptr);
  EXPECT_EQ(chn_play_static(&info, 1, 0, 0, 0, 0, 9), -63);
  chn_shutdown();
  chn_test_set_device_factory(nullptr);
}
