// The WAV source: RIFF walks over good and malformed images, the silent file
// for missing sounds, and playing through the channel engine.
#include "sound/wav.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/test/test_syscall_steps.h"
#include "sound/test_sound.h"
#include "sound/channel_seams.h"

using namespace sound_test;

namespace {

// One row of the image table: its bytes, whether each stage accepts them, and what the parse must
// find.
struct Image {
  const char* name;
  std::vector<uint8_t> bytes;
  bool parses;   // parse_riff_wave finds format and data
  bool plays;    // wav_open accepts it
  uint16_t channels, bits;
  uint32_t data_size;
};

// Id, body size, body, then a pad byte after an odd body unless pad is false; the size never
// counts the pad.
std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body, bool pad = true) {
  std::vector<uint8_t> o;
  put_id(o, id);
  put32(o, static_cast<uint32_t>(body.size()));
  o.insert(o.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) o.push_back(0);
  return o;
}

// 16 bytes of fmt fields plus `extra` zero bytes; mono with 4 bits gives a block align of 0
// (1*4/8).
std::vector<uint8_t> fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
  std::vector<uint8_t> o;
  put16(o, tag);
  put16(o, channels);
  put32(o, rate);
  put32(o, rate * channels * bits / 8);
  put16(o, static_cast<uint32_t>(channels * bits / 8));
  put16(o, bits);
  o.resize(o.size() + extra, 0);
  return o;
}

// RIFF header plus the given chunks; the RIFF size counts them all unless given.
std::vector<uint8_t> riff(const std::vector<std::vector<uint8_t>>& chunks, const char* magic = "RIFF",
                          int64_t riff_size = -1) {
  std::vector<uint8_t> body;
  put_id(body, "WAVE");
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> o;
  put_id(o, magic);
  // A given riff_size replaces the real length, to test how the walk bounds itself.
  put32(o, riff_size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(riff_size));
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

std::vector<Image> images() {
  // The odd 301 bytes make the 8-bit data chunk carry a pad byte.
  const std::vector<uint8_t> pcm8 = pattern(301), pcm16 = pattern(400);
  std::vector<uint8_t> past_end = riff({chunk("fmt ", fmt_body(1, 1, 22050, 8)), chunk("data", pcm8)});
  // 302 bytes of data plus pad lose 50, yet the chunk still claims 301.
  past_end.resize(past_end.size() - 50);  // the data chunk claims more than the file holds
  // Three bytes of a further chunk id follow fmt, fewer than a chunk header's 8, so the walk ends
  // without data.
  std::vector<uint8_t> cut_header = riff({chunk("fmt ", fmt_body(1, 1, 22050, 8))});
  cut_header.insert(cut_header.end(), {'d', 'a', 't'});
  std::vector<uint8_t> cut_fmt = riff({chunk("fmt ", fmt_body(1, 1, 22050, 8))});
  // Six bytes come off the 16-byte fmt body, so the fmt chunk reaches past the image.
  cut_fmt.resize(cut_fmt.size() - 6);
  // A bare junk header claiming 0xFFFFFFFF bytes: stepping over it lands past the RIFF end, so the
  // data chunk after it is never reached.
  std::vector<uint8_t> huge_chunk;
  put_id(huge_chunk, "junk");
  put32(huge_chunk, 0xFFFFFFFF);
  // Rows that parse but do not play reach wav_open's playable check; "data before fmt" ends the
  // walk at data with the format still zeroed, hence channels and bits 0, and "RIFF size beyond
  // the file" parses because the walk's end is clamped to the image.
  return {
      {"8-bit mono", riff({chunk("fmt ", fmt_body(1, 1, 22050, 8)), chunk("data", pcm8)}), true, true, 1, 8, 301},
      {"16-bit stereo", riff({chunk("fmt ", fmt_body(1, 2, 44100, 16)), chunk("data", pcm16)}), true, true, 2, 16,
       400},
      {"LIST chunk between fmt and data",
       riff({chunk("fmt ", fmt_body(1, 1, 11025, 16)), chunk("LIST", pattern(23)), chunk("data", pcm16)}), true,
       true, 1, 16, 400},
      {"odd-sized chunks with pad bytes",
       riff({chunk("junk", pattern(5)), chunk("fmt ", fmt_body(1, 1, 22050, 8)), chunk("fact", pattern(1)),
             chunk("data", pcm8)}),
       true, true, 1, 8, 301},
      {"18-byte fmt", riff({chunk("fmt ", fmt_body(1, 2, 22050, 8, 2)), chunk("data", pcm8)}), true, true, 2, 8,
       301},
      {"RIFF size beyond the file",
       riff({chunk("fmt ", fmt_body(1, 1, 22050, 8)), chunk("data", pcm8)}, "RIFF", 100000), true, true, 1, 8, 301},
      {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 22050, 4, 4)), chunk("data", pcm8)}), true, false, 1, 4, 301},
      {"three channels", riff({chunk("fmt ", fmt_body(1, 3, 22050, 16)), chunk("data", pcm16)}), true, false, 3, 16,
       400},
      {"24-bit", riff({chunk("fmt ", fmt_body(1, 1, 22050, 24)), chunk("data", pcm16)}), true, false, 1, 24, 400},
      {"data before fmt", riff({chunk("data", pcm8), chunk("fmt ", fmt_body(1, 1, 22050, 8))}), true, false, 0, 0,
       301},
      {"no data chunk", riff({chunk("fmt ", fmt_body(1, 1, 22050, 8))}), false, false, 0, 0, 0},
      {"RIFX", riff({chunk("fmt ", fmt_body(1, 1, 22050, 8)), chunk("data", pcm8)}, "RIFX"), false, false, 0, 0, 0},
      {"14-byte fmt", riff({chunk("fmt ", std::vector<uint8_t>(14, 1)), chunk("data", pcm8)}), false, false, 0, 0,
       0},
      {"data past the end", past_end, false, false, 0, 0, 0},
      {"chunk header cut by the end", cut_header, false, false, 0, 0, 0},
      {"chunk of 4 GiB before the data", riff({huge_chunk, chunk("data", pcm8)}), false, false, 0, 0, 0},
      {"fmt cut by the end", cut_fmt, false, false, 0, 0, 0},
      {"RIFF header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, false, false, 0, 0, 0},
      {"empty", {}, false, false, 0, 0, 0},
  };
}

// Each test runs on the fake engine, so plays land in fake buffers.
class Wav : public FakeEngine {};

}  // namespace

TEST_F(Wav, ImagesParseOrAreRefused) {
  for (const Image& im : images()) {
    SCOPED_TRACE(im.name);
    // An exact-size heap copy: a read past the image shows under ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[im.bytes.size() + 1]);
    // The copy is skipped for the empty image.
    if (!im.bytes.empty()) std::memcpy(exact.get(), im.bytes.data(), im.bytes.size());
    // Reports from earlier rows are cleared, so each row is judged alone.
    reported.clear();
    WavInfo info{};
    WavInfo* got = parse_riff_wave(&info, exact.get(), im.bytes.size());
    EXPECT_EQ(got != nullptr, im.parses);
    if (im.parses) {
      EXPECT_EQ(info.channels, im.channels);
      EXPECT_EQ(info.bits, im.bits);
      EXPECT_EQ(info.data_size, im.data_size);
      ASSERT_NE(info.data, nullptr);
      // The data found must lie wholly inside the image.
      EXPECT_GE(info.data, exact.get());
      EXPECT_LE(info.data + info.data_size, exact.get() + im.bytes.size());
      EXPECT_TRUE(reported.empty());
    } else {
      // A refusal raises exactly one BL_E_DATA, and with no try frame around the call it reaches
      // the report hook.
      EXPECT_EQ(reported, std::vector<int32_t>{BL_E_DATA});
    }
  }
}

TEST_F(Wav, FilesPlayOrGiveNoSource) {
  int n = 0;
  for (const Image& im : images()) {
    SCOPED_TRACE(im.name);
    // A name of its own per row; refused rows leave their files in place.
    const std::string path = "wav_table_" + std::to_string(n++) + ".wav";
    write_file(path, im.bytes);
    reported.clear();
    WavSource* src = wav_open(path.c_str());
    // wav_open runs its work in a try frame, so refused files report nothing.
    EXPECT_TRUE(reported.empty()) << "failures stay inside the open";
    // wav_open writes the silent file only under a name that does not exist, so a refused file
    // must stay as it was.
    EXPECT_EQ(read_file(path), im.bytes) << "the file was touched";
    if (!im.plays) {
      EXPECT_EQ(src, nullptr);
      continue;
    }
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->channel, -1);
    EXPECT_EQ(src->flags, WAV_OWNS_FILE);
    // The returned channel must also be kept in src->channel.
    const int ch = wav_play(src, 10, 0, 0, 0, 0, 9);
    ASSERT_GE(ch, 0);
    EXPECT_EQ(src->channel, ch);
    fake_ds::Buffer* b = buffer_of(ch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->format.nChannels, im.channels);
    EXPECT_EQ(b->format.wBitsPerSample, im.bits);
    // The fake buffer holds exactly the data chunk, byte for byte.
    ASSERT_EQ(b->data.size(), im.data_size);
    EXPECT_EQ(0, std::memcmp(b->data.data(), src->info.data, im.data_size));
    chn_stop(ch);
    wav_free(src);
    std::remove(path.c_str());
  }
  // Null is ignored.
  wav_free(nullptr);
}

TEST_F(Wav, MissingFileBecomesASilentFile) {
  const char* path = "missing_sound.wav";
  // Removes any leftover, so the open finds the name missing.
  std::remove(path);
  WavSource* src = wav_open(path);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->flags, 0u) << "the silence plays from memory, not from the file written";
  EXPECT_EQ(src->info.channels, 1);
  EXPECT_EQ(src->info.rate, 22050u);
  EXPECT_EQ(src->info.bits, 16);
  EXPECT_EQ(src->info.data_size, 4u);
  EXPECT_GE(wav_play(src, 1, 0, 0, 0, 0, 9), 0);
  chn_stop(src->channel);
  wav_free(src);

  std::vector<uint8_t> want;
  put_id(want, "RIFF");
  // 42 is the 50-byte image minus the 8-byte RIFF header.
  put32(want, 42);
  put_id(want, "WAVE");
  put_id(want, "fmt ");
  // An 18-byte fmt: the 16 PCM fields and a zero extra-size field.
  put32(want, 18);
  put16(want, 1);
  put16(want, 1);
  put32(want, 22050);
  put32(want, 44100);
  put16(want, 2);
  put16(want, 16);
  put16(want, 0);
  put_id(want, "data");
  put32(want, 4);
  // The four zero data bytes.
  put32(want, 0);
  ASSERT_EQ(want.size(), 50u);
  EXPECT_EQ(read_file(path), want);

  // The next run finds the silent file and plays it from the file.
  src = wav_open(path);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->info.data_size, 4u);
  wav_free(src);
  // Opening the silent file leaves it unchanged.
  EXPECT_EQ(read_file(path), want);
  std::remove(path);
}

// Another user who may write the sound's file cuts it short while it plays:
// the sound plays on from what was read (a mapping would have faulted with
// SIGBUS and killed the game).
TEST_F(Wav, ASoundCutShortWhileItPlaysPlaysOn) {
  const std::vector<uint8_t> pcm = pattern(1 << 18);
  const char* path = "cut_while_playing.wav";
  write_file(path, wav_image(2, 16, 44100, pcm));
  WavSource* src = wav_open(path);
  ASSERT_NE(src, nullptr);
  // The file is emptied after the open but before the play; what wav_open read stays in memory.
  ASSERT_EQ(::truncate(path, 0), 0);
  const int ch = wav_play(src, 10, 0, 0, 0, 0, 9);
  ASSERT_GE(ch, 0);
  step(DWORD(pcm.size() / 2));
  ASSERT_NE(buffer_of(ch), nullptr);
  // The buffer holds the full original data though the file is now empty.
  EXPECT_EQ(buffer_of(ch)->data, pcm);
  EXPECT_EQ(std::memcmp(src->info.data, pcm.data(), pcm.size()), 0);
  chn_stop(ch);
  wav_free(src);
  std::remove(path);
}

TEST_F(Wav, SilenceStaysInMemoryWhenTheFileCannotBeWritten) {
  // The folder does not exist, so no silent file can be made there.
  const char* path = "no_such_directory/sound.wav";
  WavSource* src = wav_open(path);
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(src->flags, 0u);
  EXPECT_EQ(src->info.data_size, 4u);
  EXPECT_EQ(src->info.bits, 16);
  const int ch = wav_play(src, 1, 0, 0, 0, 0, 9);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(buffer_of(ch)->data, std::vector<uint8_t>(4, 0));
  chn_stop(ch);
  wav_free(src);
  // Nothing is made under the path.
  EXPECT_FALSE(exists(path));
}

namespace {

namespace steps = plat::testing;

// Opens the missing sound `name` in a child whose system calls `at` sees
// from the moment the silent file is made (`fd` its descriptor there); the
// child's wait status.
int silent_file_made_in_child(const std::string& name,
                              const std::function<steps::Then(const steps::Syscall&, uint64_t fd)>& at) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Exit 3: the child could not be traced; 1: it did not get the 4-byte silence.
    if (!steps::trace_me()) ::_exit(3);
    WavSource* src = wav_open(name.c_str());
    ::_exit(src && src->info.data_size == 4 ? 0 : 1);
  }
  if (pid < 0) return -1;
  // The silent file's descriptor, once an open with O_CREAT on a path ending in the name returns
  // one.
  int64_t made = -1;
  const steps::Followed followed = steps::follow(pid, [&](const steps::Syscall& call) {
    if (made < 0) {
      // Only returned calls with a descriptor count; the path is argument 1 of openat and 0 of
      // open, the flags the argument after it.
      if (!call.entry && (call.nr == SYS_openat || call.nr == SYS_open) && call.result >= 0) {
        const std::string opened = steps::text_at(pid, call.args[call.nr == SYS_openat ? 1 : 0]);
        if (opened.size() >= name.size() && opened.compare(opened.size() - name.size(), name.size(), name) == 0 &&
            (call.args[call.nr == SYS_openat ? 2 : 1] & O_CREAT))
          made = call.result;
      }
      // Calls before the file is made run unchanged.
      return steps::Then{};
    }
    return at(call, uint64_t(made));
  });
  // -1 when the child did not end under the follower.
  return followed.ended ? followed.status : -1;
}

// The entry of a call that writes to or sizes the given descriptor.
bool grows(const steps::Syscall& call, uint64_t fd) {
  return call.entry && call.args[0] == fd &&
         (call.nr == SYS_write || call.nr == SYS_pwrite64 || call.nr == SYS_ftruncate || call.nr == SYS_fallocate);
}

}  // namespace

// Another user the folder lets write the silent file cuts it short at
// every step while the game writes it: the game lives on (a mapping would
// have faulted with SIGBUS and killed it), and the sound plays as silence.
TEST_F(Wav, ASilentFileCutShortWhileItIsWrittenNeverKillsTheGame) {
  if (const std::string why = steps::untraceable(); !why.empty()) GTEST_SKIP() << why;
  const std::string name = "cut_while_made.wav";
  std::remove(name.c_str());
  const int status = silent_file_made_in_child(name, [&](const steps::Syscall& call, uint64_t) {
    // After every call returns, the file is emptied, so each write and read meets a file cut
    // short.
    if (!call.entry) ::truncate(name.c_str(), 0);
    return steps::Then{};
  });
  // Exit 0: the child lived and got the 4-byte silence.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << (WIFSIGNALED(status) ? std::string(": signal ") + strsignal(WTERMSIG(status)) : "");
  std::remove(name.c_str());
}

// A silent file whose writing fails is removed, so no broken sound stays
// for later runs; but only while its name still leads to it: a file that
// another user put under the name meanwhile stays as it was.
TEST_F(Wav, AHalfWrittenSilentFileIsRemovedOnlyWhileItsNameLeadsToIt) {
  if (!steps::kCanFailCalls) GTEST_SKIP() << "a system call cannot be made to fail on this machine";
  if (const std::string why = steps::untraceable(); !why.empty()) GTEST_SKIP() << why;
  // Runs once with the name left alone and once with it taken by another file.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "another file under the name" : "the name still leads to it");
    const std::string name = "half_made.wav", moved = "half_made.moved";
    std::remove(name.c_str());
    std::remove(moved.c_str());
    bool failed = false;
    const int status = silent_file_made_in_child(name, [&](const steps::Syscall& call, uint64_t fd) {
      // Only the first call that writes or sizes the silent file fails.
      if (failed || !grows(call, fd)) return steps::Then{};
      failed = true;
      // The made file moves away and another file takes its name just before the failure.
      if (taken) {
        ::rename(name.c_str(), moved.c_str());
        write_file(name, std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'});
      }
      return steps::Then{steps::Then::Fail, ENOSPC};
    });
    EXPECT_TRUE(failed) << "the file was never written";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The other file must stay untouched; without it, the half-written file must be gone.
    if (taken) EXPECT_EQ(read_file(name), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
    else EXPECT_FALSE(exists(name)) << "the half-written file stayed";
    std::remove(name.c_str());
    std::remove(moved.c_str());
  }
}

TEST_F(Wav, QueuedStartsOfAFreedSourceArePurged) {
  const std::vector<uint8_t> pcm = pattern(100);
  write_file("queued.wav", wav_image(1, 8, 22050, pcm));
  WavSource* busy = wav_open("queued.wav");
  WavSource* src = wav_open("queued.wav");
  ASSERT_TRUE(busy && src);
  // busy loops on channel 0, so src's CHN_QUEUE start gets -1 and waits in the queue.
  ASSERT_EQ(wav_play(busy, 50, CHN_LOOP, 0, 0, 0, 0), 0);
  EXPECT_EQ(wav_play(src, 50, CHN_QUEUE, 0, 0, 0, 0), -1);
  EXPECT_EQ(chn_test_pending(), 1);
  // wav_free calls chn_forget on src's info, which drops the waiting start.
  wav_free(src);
  EXPECT_EQ(chn_test_pending(), 0);
  chn_stop(0);
  wav_free(busy);
  std::remove("queued.wav");
}
