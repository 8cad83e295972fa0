// The sound interface: the sample cache, instances and voice slots, volume,
// pan and priority by distance, one-shot sounds and their variants.
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "base/alloc.h"
#include "platform/test/test_changed_at_read.h"
#include "sound/sound_limit.h"
#include "sound/test_sound.h"
#include "sound/channel_seams.h"
#include "sound/sound_seams.h"
#include "sound/wav.h"

using namespace sound_test;

namespace {

class Sound : public FakeEngine {
 protected:
  void SetUp() override {
    FakeEngine::SetUp();
    dir = std::string("snd_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf " + dir).c_str());
    ::mkdir(dir.c_str(), 0755);
    snd_init(nullptr);
  }
  void TearDown() override {
    snd_shutdown();
    std::system(("rm -rf " + dir).c_str());
    FakeEngine::TearDown();
  }
  std::string file(const std::string& name, size_t bytes = 100, uint32_t seed = 1) {
    const std::string path = dir + "/" + name;
    write_file(path, wav_image(1, 8, 22050, pattern(bytes, seed)));
    return path;
  }
  // The name of the sample an instance plays.
  std::string name_of(const SoundInstance* inst) {
    SoundSample* s = inst ? snd_find_by_source(inst->source) : nullptr;
    return s ? s->name : "";
  }
  std::string dir;
};

}  // namespace

TEST_F(Sound, OneShotsChooseAmongTheNumberedVariants) {
  file("step.wav", 100, 1);
  file("step1.wav", 100, 2);
  file("step2.wav", 100, 3);
  file("step4.wav", 100, 4);  // after a gap: not a variant
  const std::string base = dir + "/step.wav";
  std::srand(7);
  std::vector<int> want;
  for (int i = 0; i < 9; ++i) want.push_back(std::rand() % 3);
  std::srand(7);
  for (int i = 0; i < 9; ++i) snd_play_file(base.c_str());
  const std::string names[] = {dir + "//step.wav", dir + "//step1.wav", dir + "//step2.wav"};
  int seen[3] = {};
  for (int ch = 0; ch < 9; ++ch) {
    SoundInstance* inst = snd_test_voice(ch);
    ASSERT_NE(inst, nullptr) << ch;
    EXPECT_EQ(name_of(inst), names[want[static_cast<size_t>(ch)]]) << ch;
    ++seen[want[static_cast<size_t>(ch)]];
    EXPECT_TRUE(inst->auto_free);
    // At the listener: full effects volume, centred, priority 255.
    SoundChannel c = chn_test_channel(ch);
    EXPECT_EQ(c.volume, 0);
    EXPECT_EQ(c.pan, 0);
    EXPECT_EQ(c.priority, 255);
  }
  EXPECT_GT(seen[0] + seen[1] + seen[2], 0);
}

TEST_F(Sound, MissingBaseFileIsWrittenSilentWithoutLookingForVariants) {
  file("click1.wav");
  const std::string base = dir + "/click.wav";
  snd_play_file(base.c_str());
  SoundInstance* inst = snd_test_voice(0);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(name_of(inst), dir + "//click.wav");
  EXPECT_EQ(read_file(base).size(), 50u);
  EXPECT_EQ(buffer_of(0)->data.size(), 4u);
}

TEST_F(Sound, NameWithoutDirectoryStaysRelative) {
  const std::string name = dir + "_rel.wav";
  std::remove(name.c_str());
  snd_play_file(name.c_str());
  ASSERT_NE(snd_test_voice(0), nullptr);
  EXPECT_EQ(name_of(snd_test_voice(0)), name);
  EXPECT_TRUE(exists(name));
  std::remove(name.c_str());
}

TEST_F(Sound, SamplesAreSharedByNameWithoutRegardToCase) {
  const std::string lower = file("shared.wav");
  std::string upper = dir + "/SHARED.WAV";
  uint32_t t1 = 9, t2 = 9;
  void* a = snd_load(lower.c_str(), &t1);
  void* b = snd_load(upper.c_str(), &t2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(t1, SND_TYPE_WAV);
  EXPECT_EQ(t2, SND_TYPE_WAV);
  SoundSample* s = snd_find(upper.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->refs, 2u);
  EXPECT_EQ(snd_test_cached(), 1u);
  EXPECT_EQ(snd_index(s), 0);

  // Instances hold references; the last one destroyed unloads the sample.
  SoundInstance* i1 = snd_create(lower.c_str(), 0, 0, 0);
  SoundInstance* i2 = snd_create(upper.c_str(), 0, 0, 0);
  EXPECT_EQ(s->refs, 4u);
  s->refs -= 2;  // drop the two loads above
  snd_destroy(i1);
  EXPECT_EQ(snd_test_cached(), 1u);
  snd_destroy(i2);
  EXPECT_EQ(snd_test_cached(), 0u);
  EXPECT_EQ(snd_find(lower.c_str()), nullptr);
}

std::vector<std::pair<std::string, std::string>> g_failures;
void record_failure(const char* name, const char* reason) { g_failures.emplace_back(name, reason); }

// Each is told to the failure hook by name with why (the game logs it), but
// never raises a report box.
TEST_F(Sound, UnloadableNamesGiveNoSampleAndNoReport) {
  const std::string bad_mp3 = dir + "/bad.mp3";
  write_file(bad_mp3, std::vector<uint8_t>(5000, 'A'));
  const std::string bad_ogg = dir + "/bad.ogg";
  write_file(bad_ogg, std::vector<uint8_t>(5000, 'A'));
  const std::string broken_wav = dir + "/broken.wav";
  write_file(broken_wav, pattern(60));
  const std::string cut_wav = dir + "/cut.wav";
  std::vector<uint8_t> cut = wav_image(1, 16, 22050, pattern(400));
  cut.resize(cut.size() - 100);  // its data chunk runs past the end
  write_file(cut_wav, cut);
  const std::string empty_ogg = dir + "/empty.ogg";
  write_file(empty_ogg, {});
  const std::string folder_mp3 = dir + "/folder.mp3";
  ::mkdir(folder_mp3.c_str(), 0755);
  // What another user may put under a sound's name: nothing waits on it,
  // nothing reads the terminal, and a file with holes is not read at all.
  const std::string fifo_wav = dir + "/fifo.wav";
  ASSERT_EQ(::mkfifo(fifo_wav.c_str(), 0600), 0);
  const std::string tty_mp3 = dir + "/tty.mp3";
  ASSERT_EQ(::symlink("/dev/tty", tty_mp3.c_str()), 0);
  const std::string ptmx_ogg = dir + "/ptmx.ogg";
  ASSERT_EQ(::symlink("/dev/ptmx", ptmx_ogg.c_str()), 0);
  const std::string holes_wav = dir + "/holes.wav";
  write_file(holes_wav, wav_image(1, 8, 22050, pattern(100)));
  ASSERT_EQ(::truncate(holes_wav.c_str(), off_t{1} << 32), 0);
  const std::string holes_ogg = dir + "/holes.ogg";
  write_file(holes_ogg, {'O', 'g', 'g', 'S'});
  ASSERT_EQ(::truncate(holes_ogg.c_str(), off_t(kSoundFileLimit + 1)), 0);
  // A /proc file says its length is 0 and holds text: no sound, not empty.
  const std::string says_zero_wav = dir + "/says_zero.wav";
  ASSERT_EQ(::symlink("/proc/self/limits", says_zero_wav.c_str()), 0);
  const struct {
    std::string name;
    const char* reason;  // how the reason starts
  } cases[] = {
      {dir + "/sound.xyz", "unknown sound format"},
      {dir + "/missing.mp3", "cannot be read: No such file or directory"},
      {bad_mp3, "damaged or cut short: no MPEG audio frame"},
      {dir + "/missing.ogg", "cannot be read: No such file or directory"},
      {bad_ogg, "damaged or cut short: no Ogg Vorbis sound"},
      {broken_wav, "damaged or cut short: no RIFF/WAVE sound"},
      {cut_wav, "damaged or cut short: no RIFF/WAVE sound"},
      {empty_ogg, "the file is empty"},
      {folder_mp3, "cannot be read: Is a directory"},
      {fifo_wav, "not read: not a regular file"},
      {tty_mp3, "not read: not a regular file"},
      {ptmx_ogg, "not read: not a regular file"},
      {holes_wav, "not read: larger than 33554432 bytes"},
      {holes_ogg, "not read: larger than 33554432 bytes"},
      {says_zero_wav, "damaged or cut short: no RIFF/WAVE sound"},
  };
  snd_set_load_failure_hook(&record_failure);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_failures.clear();
    snd_play_file(c.name.c_str());
    EXPECT_EQ(snd_create(c.name.c_str(), 0, 0, 0), nullptr);
    EXPECT_EQ(snd_test_cached(), 0u);
    EXPECT_EQ(snd_test_voice(0), nullptr);
    ASSERT_EQ(g_failures.size(), 1u) << "a failed load is told once, then remembered";
    for (auto [name, reason] : g_failures) {
      // A one-shot names its file "%s/%s%s" of the directory with its separator.
      if (const size_t at = name.find("//"); at != std::string::npos) name.erase(at, 1);
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
  }
  snd_set_load_failure_hook(nullptr);
  EXPECT_EQ(read_file(broken_wav), pattern(60)) << "an existing file is never replaced";
  EXPECT_TRUE(reported.empty());
  // A missing WAV plays as silence: no failure.
  g_failures.clear();
  snd_set_load_failure_hook(&record_failure);
  snd_play_file((dir + "/missing.wav").c_str());
  snd_set_load_failure_hook(nullptr);
  EXPECT_TRUE(g_failures.empty());
}

// A sound's length at the open is only where reading begins to look for
// its end: another who may write the file may lengthen it after the open
// (and a file of a FUSE file system may hold more than it says). Each kind
// is read on to where its file ends, and one found past the sound limit so
// is refused as one whose length says so. A sound read only as far as the
// length at the open was cut short and did not play.
TEST_F(Sound, ASoundIsReadToWhereItsFileEndsWithinTheLimit) {
  const std::vector<uint8_t> whole = wav_image(1, 16, 22050, pattern(4000));
  const struct {
    const char* what;
    std::function<void(const std::string& path)> change;
    const char* reason;  // "" where it plays
  } cases[] = {
      {"grown to its whole sound since the open", [&](const std::string& path) { write_file(path, whole); }, ""},
      {"grown past the limit since the open",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), off_t(kSoundFileLimit + 1)), 0); },
       "not read: larger than 33554432 bytes"},
  };
  snd_set_load_failure_hook(&record_failure);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/grown" + std::to_string(n++) + ".wav";
    write_file(path, std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    const plat::testing::ChangedAtFirstRead grown(path, [&] { c.change(path); });
    if (!grown.unavailable().empty()) GTEST_SKIP() << grown.unavailable();
    g_failures.clear();
    SoundInstance* inst = snd_create(path.c_str(), 0, 0, 0);
    if (*c.reason) {
      EXPECT_EQ(inst, nullptr);
      ASSERT_EQ(g_failures.size(), 1u);
      EXPECT_EQ(g_failures.begin()->second, c.reason);
    } else {
      EXPECT_NE(inst, nullptr);
      EXPECT_TRUE(g_failures.empty());
    }
    if (inst) snd_destroy(inst);
  }
  snd_set_load_failure_hook(nullptr);
  EXPECT_TRUE(reported.empty());
}

// A name that gave no sound is not tried again until the interface starts
// anew: a broken or oversized click costs nothing at every later click,
// whatever stands under its name by then.
TEST_F(Sound, ASoundThatFailedIsRememberedByName) {
  const std::string name = dir + "/Broken.wav";
  write_file(name, pattern(60));
  snd_set_load_failure_hook(&record_failure);
  g_failures.clear();
  EXPECT_EQ(snd_load(name.c_str(), nullptr), nullptr);
  file("Broken.wav");  // mended meanwhile
  EXPECT_EQ(snd_load(name.c_str(), nullptr), nullptr);
  EXPECT_EQ(snd_load((dir + "/BROKEN.WAV").c_str(), nullptr), nullptr);
  EXPECT_EQ(g_failures.size(), 1u);
  snd_shutdown();
  snd_init(nullptr);
  uint32_t type = 9;
  void* loaded = snd_load(name.c_str(), &type);
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(type, SND_TYPE_WAV);
  EXPECT_EQ(g_failures.size(), 1u);
  snd_set_load_failure_hook(nullptr);

  // A numbered variant that is a FIFO, chosen at a one-shot's play, costs
  // one failure: every later choice of it gives nothing at once.
  file("tick.wav");
  ASSERT_EQ(::mkfifo((dir + "/tick1.wav").c_str(), 0600), 0);
  snd_set_load_failure_hook(&record_failure);
  g_failures.clear();
  std::srand(3);
  for (int i = 0; i < 20; ++i) snd_play_file((dir + "/tick.wav").c_str());
  snd_set_load_failure_hook(nullptr);
  ASSERT_EQ(g_failures.size(), 1u);
  EXPECT_EQ(g_failures[0].first, dir + "//tick1.wav");
  EXPECT_EQ(g_failures[0].second, "not read: not a regular file");
}

TEST_F(Sound, VolumePanAndPriorityFollowTheDistance) {
  const std::string path = file("far.wav");
  struct Case {
    int32_t x, y;
    int32_t volume, pan, priority;
  };
  const Case cases[] = {
      {0, 0, 100, 0, 255},
      {4000, 0, 50, 50, 127},
      {-3000, 4000, 38, -37, 95},      // d = 5000
      {8000, 0, 0, 100, 0},
      {0, 7999, 1, 0, 0},              // 255 - 255.968 truncates to 0
      {50000, 0, 0, 100, 0},           // 50000² does not fit 32 bits
      {-2000000000, 2000000000, 0, -100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    SoundInstance* inst = snd_create(path.c_str(), c.x, c.y, 0);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(snd_distance_volume(inst), c.volume);
    EXPECT_EQ(snd_pan(inst), c.pan);
    EXPECT_EQ(snd_priority_level(inst), c.priority);
    snd_play_at(inst);
    if (c.priority > 0 || inst->channel >= 0) {
      ASSERT_GE(inst->channel, 0);
      SoundChannel ch = chn_test_channel(inst->channel);
      EXPECT_EQ(ch.volume, (c.volume - 100) * 100);
      EXPECT_EQ(ch.pan, c.pan * 100);
      EXPECT_EQ(ch.priority, c.priority);
    }
    snd_destroy(inst);
  }
}

TEST_F(Sound, EffectsVolumeClampsDisablesAndReapplies) {
  const std::string path = file("fx.wav", 100000);  // long: still playing
  SoundInstance* held = snd_create(path.c_str(), 0, 0, 0);
  snd_play_at(held);
  snd_play_file(path.c_str());
  ASSERT_EQ(held->channel, 0);
  SoundInstance* oneshot = snd_test_voice(1);
  ASSERT_NE(oneshot, nullptr);

  snd_set_volume(150);
  EXPECT_EQ(snd_distance_volume(held), 100);

  snd_set_volume(-5);
  EXPECT_EQ(snd_distance_volume(held), 0);
  EXPECT_EQ(held->channel, -1) << "effects stopped";
  EXPECT_EQ(snd_test_voice(0), nullptr);
  EXPECT_EQ(snd_test_voice(1), nullptr) << "the auto-free one-shot was destroyed";
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE);
  EXPECT_FALSE(chn_test_channel(1).state & CHS_ACTIVE);
  snd_play_at(held);
  EXPECT_EQ(held->channel, -1) << "a disabled category plays nothing";
  snd_play_file(path.c_str());
  EXPECT_EQ(snd_test_voice(0), nullptr);

  snd_set_volume(40);
  snd_play_at(held);
  ASSERT_GE(held->channel, 0);
  fake_ds::Buffer* b = buffer_of(held->channel);
  EXPECT_EQ(b->volumes.back(), -6000);
  snd_set_volume(70);
  EXPECT_EQ(b->volumes.back(), -3000) << "the new volume reaches the playing effect";
  snd_destroy(held);
}

TEST_F(Sound, StartOnATakenChannelDisplacesItsInstance) {
  // Everything but channel 3 is busy with sounds that cannot be evicted.
  std::vector<uint8_t> pcm = pattern(100);
  WavInfo other = wav_info(1, 8, 22050, pcm);
  for (int ch = 0; ch < kChnCount; ++ch) {
    if (ch == 3) continue;
    ASSERT_EQ(chn_play_static(&other, 255, CHN_LOOP, 0, 0, ch, ch), ch);
  }
  const std::string a_path = file("a.wav", 100000, 1), b_path = file("b.wav", 100000, 2);
  SoundInstance* a = snd_create(a_path.c_str(), 0, 0, 1);
  snd_play_at(a);
  ASSERT_EQ(snd_test_voice(3), a);
  ASSERT_EQ(a->channel, 3);

  SoundInstance* b = snd_create(b_path.c_str(), 0, 0, 0);
  snd_play_at(b);  // priority 255 does not beat 255: no channel
  EXPECT_EQ(b->channel, -1);
  EXPECT_EQ(snd_test_voice(3), a);

  chn_stop(3);  // a's sound ends; a keeps its slot
  snd_play_at(b);
  EXPECT_EQ(b->channel, 3);
  EXPECT_EQ(snd_test_voice(3), b);
  EXPECT_EQ(snd_find(a_path.c_str()), nullptr) << "the displaced auto-free instance was destroyed";
  snd_destroy(b);
  EXPECT_EQ(snd_test_voice(3), nullptr);
}

TEST_F(Sound, ReplayingAnInstanceKeepsOneVoice) {
  const std::string path = file("again.wav", 100000);
  SoundInstance* inst = snd_create(path.c_str(), 0, 0, 0);
  ASSERT_EQ(snd_play(inst, 0, 0, 0, 10), 0);
  ASSERT_EQ(snd_play(inst, 0, 0, 0, 10), 1);
  EXPECT_EQ(snd_test_voice(0), nullptr);
  EXPECT_EQ(snd_test_voice(1), inst);
  EXPECT_FALSE(chn_test_channel(0).state & CHS_ACTIVE) << "its earlier sound stopped";
  snd_destroy(inst);
  for (int ch = 0; ch < kChnCount; ++ch) EXPECT_EQ(snd_test_voice(ch), nullptr);
}

TEST_F(Sound, ShutdownFreesEverything) {
  const std::string path = file("bye.wav");
  snd_play_file(path.c_str());
  SoundInstance* kept = snd_create(file("kept.wav").c_str(), 0, 0, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(snd_test_cached(), 2u);
  snd_shutdown();
  EXPECT_EQ(snd_test_cached(), 0u);
  EXPECT_EQ(snd_create(path.c_str(), 0, 0, 0), nullptr) << "off after shutdown";
  snd_play_file(path.c_str());
  snd_destroy(kept);  // a no-op while off; the owner's record leaks by design
  bl_free(kept);
  // Every channel buffer was released.
  for (fake_ds::Buffer* b : dev.secondaries()) EXPECT_TRUE(b->released);
}

TEST_F(Sound, NoDeviceDestroysOneShotsAtOnce) {
  snd_shutdown();
  fake_ds::current = nullptr;
  snd_init(nullptr);
  const std::string path = file("quiet.wav");
  snd_play_file(path.c_str());
  EXPECT_EQ(snd_test_voice(0), nullptr);
  EXPECT_EQ(snd_test_cached(), 0u);
  SoundInstance* inst = snd_create(path.c_str(), 0, 0, 0);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(snd_play(inst, 0, 0, 0, 1), -63);
  snd_destroy(inst);
  EXPECT_TRUE(reported.empty());
}

// Names far longer than a Windows path neither overflow nor crash: they
// just play silence when no file can be written under them.
TEST_F(Sound, VeryLongNamesAreSafe) {
  const std::string name = dir + "/" + std::string(1500, 'n') + ".wav";
  snd_play_file(name.c_str());
  snd_play_file((std::string(3000, 'd') + "/x.wav").c_str());
  EXPECT_NE(snd_test_voice(0), nullptr);
  EXPECT_NE(snd_test_voice(1), nullptr);
  EXPECT_TRUE(reported.empty());
}
