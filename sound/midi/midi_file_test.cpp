/*
 * Tests the reader's public calls on files built in memory with the midi_test helpers and written
 * to disk under a name. The calls tested are the variable-length number reader, the open's
 * refusals and errno values, the info fields, and the records that midifile_fill writes. Opened
 * pairs each open with a close, and fill_all calls midifile_fill until it stops returning 0,
 * keeping each buffer's records apart so that tests can check how messages split across buffers.
 * Tie order, rewind, tick limits, buffer counts and a loop of damaged copies are checked against
 * expected records.
 */
#include "sound/midi/midi_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/file_read.h"
#include "sound/midi/test_midi_files.h"
#include "sound/sound_limit.h"

namespace {

using namespace midi_test;

// A reader over `bytes`, written under `name`; null (and a test failure)
// when it does not open.
struct Opened {
  // Null while the open fails; midifile_close ignores null, so the destructor needs no check.
  MidiFile* file = nullptr;
  // Stays -1 only if midifile_open never returns, which no test expects.
  int result = -1;
  // The file is written before the open, and the name write_file returns is the one opened.
  Opened(const std::string& name, const Bytes& bytes) { result = midifile_open(write_file(name, bytes).c_str(), &file); }
  ~Opened() { midifile_close(file); }
};

// Fills buffers of `size` bytes until the data ends; every buffer's records.
std::vector<std::vector<Record>> fill_all(MidiFile* f, uint32_t limit = MIDIFILE_NO_LIMIT, size_t size = 1024) {
  std::vector<std::vector<Record>> out;
  std::vector<char> data(size);
  MIDIHDR h{};
  h.lpData = data.data();
  h.dwBufferLength = static_cast<DWORD>(size);
  // The cap of 100 fills stops a reader that never reports the end; 100 buffers of 1024 bytes hold
  // 8,500 records, far more than any test here writes.
  for (int i = 0; i < 100; ++i) {
    int r = midifile_fill(f, &h, limit);
    // A read error fails the test, and since it is not 0 the loop then stops after keeping that
    // buffer's records.
    EXPECT_TRUE(r == MIDIFILE_OK || r == MIDIFILE_END_OF_DATA) << r;
    // Pushed before the break, so the last fill is always in the list, even when it recorded
    // nothing.
    out.push_back(records(h));
    if (r != MIDIFILE_OK) break;
  }
  return out;
}

// Every record of the whole file, in one list.
std::vector<Record> all_records(MidiFile* f, uint32_t limit = MIDIFILE_NO_LIMIT) {
  std::vector<Record> out;
  for (auto& buffer : fill_all(f, limit)) out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

// The record's event type sits in the top byte of the event word; a tempo record carries its
// microseconds per quarter in the low bits, as in kTempo | 500000.
constexpr uint32_t kTempo = uint32_t{MEVT_TEMPO} << 24;
constexpr uint32_t kNop = uint32_t{MEVT_NOP} << 24;

TEST(MidiReadVlq, LengthsAndLimits) {
  struct Case {
    Bytes bytes;
    size_t available;
    size_t used;
    uint32_t value;
  } cases[] = {
      {{0x00}, 1, 1, 0},
      {{0x7F, 0xFF}, 2, 1, 0x7F},
      {{0x81, 0x00}, 2, 2, 0x80},
      {{0xC0, 0x80, 0x00}, 3, 3, 0x100000},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 4, 0x0FFFFFFF},
      {{0x81, 0x80}, 2, 0, 0},                     // runs out
      {{0x81, 0x00}, 1, 0, 0},                     // the second byte is not available
      {{0x81, 0x80, 0x80, 0x80, 0x00}, 5, 0, 0},   // a fifth byte is never taken
  };
  for (const Case& c : cases) {
    // 0xDEAD is a sentinel; the value is compared only when bytes were used, because a failed read
    // promises nothing about it.
    uint32_t value = 0xDEAD;
    size_t used = midifile_read_vlq(c.bytes.data(), c.available, &value);
    EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
    if (c.used) {
      EXPECT_EQ(value, c.value) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(MidiFileOpen, RefusesBrokenFiles) {
  Track good;
  good.on(0, 60).off(96, 60).end();
  Bytes truncated_header = header(0, 1, 96);
  // Byte 7 is the low byte of the big-endian header length, normally 6.
  truncated_header[7] = 5;  // header length 5

  Bytes long_track = header(0, 1, 96);
  append(long_track, chunk("MTrk", good.b));
  // This is the low byte of the MTrk chunk's length, so the chunk now claims one byte more than
  // the file holds.
  long_track[long_track.size() - good.b.size() - 1] += 1;  // one byte past the end

  Bytes bad_track_id = header(0, 1, 96);
  append(bad_track_id, chunk("MTrx", good.b));

  Bytes missing_track = header(1, 2, 96);  // two announced, one present
  append(missing_track, good.chunk());

  Bytes rmid_without_data = rmid(smf(0, 96, {good}));
  // The byte eight before the embedded file is the first letter of the RMID form's "data" chunk
  // id, so an id differing only in case must be refused.
  rmid_without_data[rmid_without_data.size() - smf(0, 96, {good}).size() - 8] = 'D';  // "Data"

  // Sixteen such deltas make 4,294,967,280, still under 2^32; the seventeenth takes the total to
  // 4,563,402,735.
  Bytes many_ticks;  // 17 deltas of 2^28 - 1 pass 32 bits
  {
    Track t;
    for (int i = 0; i < 17; ++i) t.on(0x0FFFFFFF, 60);
    many_ticks = smf(0, 96, {t.end()});
  }

  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"short", {'M', 'T', 'h', 'd', 0, 0}},
      {"bad_header_id", [] { Bytes b = smf(0, 96, {}); b[3] = 'x'; return b; }()},
      {"header_length_5", truncated_header},
      {"header_past_end", [] { Bytes b = header(0, 0, 96); b[7] = 40; return b; }()},
      {"track_past_end", long_track},
      {"bad_track_id", bad_track_id},
      {"more_tracks_than_chunks", missing_track},
      {"huge_track_count", header(1, 0xFFFF, 96)},
      {"overlong_vlq_delta", smf(0, 96, {Track().raw({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}).end()})},
      {"overlong_vlq_length", smf(0, 96, {Track().raw({0x00, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00}).end()})},
      {"no_running_status", smf(0, 96, {Track().raw({0x00, 60, 100}).end()})},
      {"running_status_after_meta", smf(0, 96, {Track().on(0, 60).meta(0, 1, {'x'}).raw({0x00, 62, 100}).end()})},
      {"running_status_after_sysex", smf(0, 96, {Track().on(0, 60).sysex(0, 0xF0, {1, 0xF7}).raw({0x00, 62, 100}).end()})},
      {"unknown_status", smf(0, 96, {Track().raw({0x00, 0xF4, 0x00}).end()})},
      {"tempo_length_4", smf(0, 96, {Track().meta(0, 0x51, {7, 0xA1, 0x20, 0}).end()})},
      {"meta_past_track_end", smf(0, 96, {Track().raw({0x00, 0xFF, 0x01, 0x10, 'a'})})},
      {"sysex_past_track_end", smf(0, 96, {Track().raw({0x00, 0xF0, 0x7F, 1, 2, 3})})},
      {"note_cut_short", smf(0, 96, {Track().raw({0x00, 0x90, 60})})},
      {"no_end_of_track", smf(0, 96, {Track().on(0, 60).off(10, 60)})},
      {"delta_runs_out", smf(0, 96, {Track().on(0, 60).raw({0x81})})},
      {"tick_count_wraps", many_ticks},
      {"rmid_without_data", rmid_without_data},
      {"riff_of_another_kind", [] { Bytes b = rmid(smf(0, 96, {Track().end()})); b[8] = 'W'; return b; }()},
  };
  for (const Case& c : cases) {
    Opened o(std::string("bad_") + c.name + ".mid", c.bytes);
    EXPECT_EQ(o.result, MIDIFILE_INVALID) << c.name;
    EXPECT_EQ(o.file, nullptr) << c.name;
  }

  // Set to a non-null value first, to show that a failed open clears *out.
  MidiFile* f = reinterpret_cast<MidiFile*>(1);
  EXPECT_EQ(midifile_open("no_such.mid", &f), MIDIFILE_CANNOT_OPEN);
  EXPECT_EQ(f, nullptr);
}

// What another user may put under the music's name: nothing of it is read
// and nothing waits on it. A file with holes is refused from its length,
// not walked chunk by chunk and not held in memory.
TEST(MidiFileOpen, WhatIsNoMusicFileWithinItsLimitIsNeverRead) {
  const Bytes tune = smf(0, 96, {Track().on(0, 60).off(96, 60).end()});
  // mkfifo fails when the path already exists, so anything left from an earlier run is removed
  // first.
  std::filesystem::remove_all("music_fifo.mid");
  ASSERT_EQ(::mkfifo("music_fifo.mid", 0600), 0);
  for (const char* device : {"/dev/null", "/dev/tty", "/dev/ptmx"}) {
    // The link is named after the device's last path component, giving music_null.mid,
    // music_tty.mid and music_ptmx.mid.
    const std::string link = std::string("music_") + (std::strrchr(device, '/') + 1) + ".mid";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device, link);
  }
  std::filesystem::create_directories("music_folder.mid");
  // An RMID form whose chunks are all empty: 8 bytes a chunk for a gigabyte.
  write_file("music_holes.mid", {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0x3F, 'R', 'M', 'I', 'D'});
  // Truncate extends the file to 2^30 bytes without writing them, so only a check of its size can
  // refuse it cheaply.
  ASSERT_EQ(::truncate("music_holes.mid", off_t{1} << 30), 0);
  write_file("music_over.mid", tune);
  // One byte over kMusicFileLimit is refused by size alone, though the file starts with a valid
  // tune.
  ASSERT_EQ(::truncate("music_over.mid", off_t(kMusicFileLimit + 1)), 0);
  write_file("music_at_limit.mid", tune);
  // Exactly at the limit the zero padding after the tune is ignored as bytes after the last track,
  // so the open succeeds.
  ASSERT_EQ(::truncate("music_at_limit.mid", off_t(kMusicFileLimit)), 0);

  const struct {
    const char* name;
    int error;
  } cases[] = {
      {"music_fifo.mid", plat::kNotARegularFile},  {"music_null.mid", plat::kNotARegularFile},
      {"music_tty.mid", plat::kNotARegularFile},   {"music_ptmx.mid", plat::kNotARegularFile},
      {"music_folder.mid", EISDIR},                {"music_holes.mid", plat::kFileTooLarge},
      {"music_over.mid", plat::kFileTooLarge},
  };
  for (const auto& c : cases) {
    MidiFile* f = nullptr;
    // Cleared so that the check sees the value this open sets.
    errno = 0;
    EXPECT_EQ(midifile_open(c.name, &f), MIDIFILE_CANNOT_OPEN) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(f, nullptr) << c.name;
  }
  MidiFile* f = nullptr;
  EXPECT_EQ(midifile_open("music_at_limit.mid", &f), MIDIFILE_OK);
  midifile_close(f);
}

TEST(MidiFileOpen, InfoAndLength) {
  Track a, b;
  a.tempo(0, 400000).on(0, 60).off(480, 60).end(0);
  // Track b's events fall at 100, 1000 and 1020, beyond track a's end at 480, so the length is the
  // latest tick of any track.
  b.on(100, 64).off(900, 64).end(20);  // the last event, at 1020
  Opened o("info.mid", smf(1, 480, {a, b}));
  ASSERT_EQ(o.result, MIDIFILE_OK);
  MidiFileInfo info{};
  midifile_info(o.file, &info);
  EXPECT_EQ(info.track_count, 2u);
  EXPECT_EQ(info.format, 1u);
  EXPECT_EQ(info.division, 480u);
  EXPECT_EQ(info.length, 1020u);

  // SMPTE divisions and longer headers are taken as they stand.
  Bytes smpte = header(0, 1, 0xE728);
  // The header claims 8 bytes and two are inserted after the usual six, so the reader must skip by
  // the stated length.
  smpte[7] = 8;
  smpte.insert(smpte.begin() + 14, {0xAA, 0xBB});
  append(smpte, Track().on(0, 60).off(40, 60).end().chunk());
  append(smpte, Bytes{'j', 'u', 'n', 'k'});  // bytes after the last track are ignored
  Opened s("smpte.mid", smpte);
  ASSERT_EQ(s.result, MIDIFILE_OK);
  midifile_info(s.file, &info);
  EXPECT_EQ(info.division, 0xE728u);
  EXPECT_EQ(info.length, 40u);
}

TEST(MidiFileFill, EventRecords) {
  // Tie order, running status, tempo records, the prepended 0xF0 (9 stored bytes become a 10-byte
  // record), meta deltas carried over and the closing rest are all checked as whole record lists.
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Record> want;
  } cases[] = {
      {"format0_running_status",
       smf(0, 96, {Track().on(0, 60).raw({0x00, 64, 90}).program(10, 5).raw({0x00, 7}).off(5, 60).end()}),
       {{0, short_msg(0x90, 60, 100)},
        {0, short_msg(0x90, 64, 90)},
        {10, short_msg(0xC0, 5)},
        {0, short_msg(0xC0, 7)},
        {5, short_msg(0x80, 60)}}},
      {"meta_time_passes_on",
       smf(0, 96, {Track().on(0, 60).meta(480, 0x01, {'h', 'i'}).off(480, 60).end()}),
       {{0, short_msg(0x90, 60, 100)}, {960, short_msg(0x80, 60)}}},
      {"format1_merged_by_tick_first_track_first",
       smf(1, 96, {Track().on(10, 60).off(10, 60).end(), Track().on(0, 48).on(10, 50).off(10, 50).end()}),
       {{0, short_msg(0x90, 48, 100)},
        {10, short_msg(0x90, 60, 100)},
        {0, short_msg(0x90, 50, 100)},
        {10, short_msg(0x80, 60)},
        {0, short_msg(0x80, 50)}}},
      {"tempo",
       smf(0, 96, {Track().tempo(0, 500000).on(0, 60).tempo(96, 250000).off(0, 60).end()}),
       {{0, kTempo | 500000}, {0, short_msg(0x90, 60, 100)}, {96, kTempo | 250000}, {0, short_msg(0x80, 60)}}},
      {"sysex_f0_gets_its_status_byte",
       smf(0, 96, {Track().sysex(3, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 1, 2, 3, 4, 0xF7}).end()}),
       {{3, MEVT_F_LONG | 10, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 1, 2, 3, 4, 0xF7}}}},
      {"sysex_f7_escape_as_is",
       smf(0, 96, {Track().sysex(0, 0xF7, {0xF3, 1}).on(2, 60).end()}),
       {{0, MEVT_F_LONG | 2, {0xF3, 1}}, {2, short_msg(0x90, 60, 100)}}},
      {"last_tick_events_are_sent",
       smf(1, 96, {Track().on(0, 60).off(96, 60).end(), Track().on(0, 67).off(96, 67).end()}),
       {{0, short_msg(0x90, 60, 100)},
        {0, short_msg(0x90, 67, 100)},
        {96, short_msg(0x80, 60)},
        {0, short_msg(0x80, 67)}}},
      {"closing_rest_kept_as_nop",
       smf(0, 96, {Track().on(0, 60).off(48, 60).meta(10, 0x06, {'m'}).end(38)}),
       {{0, short_msg(0x90, 60, 100)}, {48, short_msg(0x80, 60)}, {48, kNop}}},
      {"nothing_but_the_end", smf(0, 96, {Track().end()}), {}},
      {"no_tracks", smf(1, 96, {}), {}},
  };
  for (const Case& c : cases) {
    Opened o(std::string("fill_") + c.name + ".mid", c.file);
    ASSERT_EQ(o.result, MIDIFILE_OK) << c.name;
    // In closing_rest_kept_as_nop the meta's 10 ticks and the end's 38 after the note-off make the
    // 48-tick no-op record.
    EXPECT_EQ(all_records(o.file), c.want) << c.name;
  }
}

TEST(MidiFileFill, RmidPlaysLikeTheBareFile) {
  Bytes bare = smf(1, 120, {Track().tempo(0, 600000).on(0, 60).off(33, 60).end(),
                            Track().sysex(5, 0xF0, {1, 2, 0xF7}).on(1, 70).off(50, 70).end(3)});
  Opened a("bare.mid", bare);
  Opened b("wrapped.rmi", rmid(bare));
  ASSERT_EQ(a.result, MIDIFILE_OK);
  ASSERT_EQ(b.result, MIDIFILE_OK);
  MidiFileInfo ia{}, ib{};
  midifile_info(a.file, &ia);
  midifile_info(b.file, &ib);
  EXPECT_EQ(ia.length, ib.length);
  EXPECT_EQ(ia.division, ib.division);
  std::vector<Record> ra = all_records(a.file);
  // Tempo, the sysex, two note-ons, two note-offs, and a no-op for the 3 ticks from the last
  // note-off (56) to the end (59).
  EXPECT_EQ(ra.size(), 7u);
  EXPECT_EQ(ra, all_records(b.file));
}

TEST(MidiFileFill, LongMessagesSplitAcrossBuffers) {
  Bytes sysex(1999, 0x11);
  sysex.back() = 0xF7;
  Opened o("split.mid", smf(0, 96, {Track().on(0, 60).sysex(7, 0xF0, sysex).off(4, 60).end()}));
  ASSERT_EQ(o.result, MIDIFILE_OK);
  auto buffers = fill_all(o.file);
  // With the 0xF0 prepended the message is 2000 bytes; 12 for the note and 12 for the record
  // header leave 1000 in the first buffer.
  ASSERT_EQ(buffers.size(), 3u);
  // The note takes 12 bytes, so 1000 are left for the start of the message;
  // the rest goes at the start of the next buffer, at once.
  ASSERT_EQ(buffers[0].size(), 2u);
  EXPECT_EQ(buffers[0][1].delta, 7u);
  EXPECT_EQ(buffers[0][1].event, MEVT_F_LONG | 1000);
  ASSERT_EQ(buffers[1].size(), 1u);  // no room left for another record
  EXPECT_EQ(buffers[1][0].delta, 0u);
  EXPECT_EQ(buffers[1][0].event, MEVT_F_LONG | 1000);
  EXPECT_EQ(buffers[2], (std::vector<Record>{{4, short_msg(0x80, 60)}}));

  // The two parts joined must be the original message with its status byte first.
  Bytes whole = buffers[0][1].data;
  append(whole, buffers[1][0].data);
  Bytes want{0xF0};
  append(want, sysex);
  EXPECT_EQ(whole, want);

  // Meeting an empty buffer, the 2000 bytes go as 1012 and 988.
  Opened alone("split_alone.mid", smf(0, 96, {Track().sysex(0, 0xF0, sysex).end()}));
  ASSERT_EQ(alone.result, MIDIFILE_OK);
  auto parts = fill_all(alone.file);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].at(0).event, MEVT_F_LONG | 1012);
  EXPECT_EQ(parts[1].at(0).event, MEVT_F_LONG | 988);
}

TEST(MidiFileFill, RewindForgetsAHalfWrittenMessage) {
  Bytes sysex(1500, 0x22);
  sysex.back() = 0xF7;
  Opened o("rewind.mid", smf(0, 96, {Track().sysex(0, 0xF0, sysex).on(1, 60).end()}));
  ASSERT_EQ(o.result, MIDIFILE_OK);
  std::vector<char> data(1024);
  MIDIHDR h{};
  h.lpData = data.data();
  h.dwBufferLength = 1024;
  ASSERT_EQ(midifile_fill(o.file, &h, MIDIFILE_NO_LIMIT), MIDIFILE_OK);  // the message is half out
  midifile_rewind(o.file);
  auto again = all_records(o.file);
  // After the rewind the 1501-byte message is sent again from its start, as 1012 bytes in the
  // first buffer and 489 in the second.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].event, MEVT_F_LONG | 1012);
  EXPECT_EQ(again[0].data[0], 0xF0);  // the message from its start, status byte first
  EXPECT_EQ(again[1].event, MEVT_F_LONG | 489);
  EXPECT_EQ(again[2], (Record{1, short_msg(0x90, 60, 100)}));
}

TEST(MidiFileFill, TickLimitEndsTheDataAfterEventsAtTheLimit) {
  Opened o("limit.mid", smf(0, 96, {Track().on(0, 60).off(96, 60).on(0, 62).off(96, 62).end()}));
  ASSERT_EQ(o.result, MIDIFILE_OK);
  // The note-off and the next note-on both lie at tick 96, the limit itself, so both are sent; the
  // note-off at 192 is not.
  EXPECT_EQ(all_records(o.file, 96),
            (std::vector<Record>{{0, short_msg(0x90, 60, 100)}, {96, short_msg(0x80, 60)}, {0, short_msg(0x90, 62, 100)}}));
  // The end is sticky until the next rewind.
  std::vector<char> data(64);
  MIDIHDR h{};
  h.lpData = data.data();
  h.dwBufferLength = 64;
  // The end stays set until a rewind, so even with no limit the fill returns 11 and writes
  // nothing.
  EXPECT_EQ(midifile_fill(o.file, &h, MIDIFILE_NO_LIMIT), MIDIFILE_END_OF_DATA);
  EXPECT_EQ(h.dwBytesRecorded, 0u);
  midifile_rewind(o.file);
  EXPECT_EQ(all_records(o.file).size(), 4u);
}

TEST(MidiFileFill, ManyEventsFillWholeBuffers) {
  Track t;
  for (int i = 0; i < 200; ++i) t.on(i ? 3 : 0, 60).off(2, 60);
  Opened o("many.mid", smf(0, 96, {t.end()}));
  ASSERT_EQ(o.result, MIDIFILE_OK);
  auto buffers = fill_all(o.file);
  // 1024 bytes hold 85 records of 12 bytes; four full buffers take 340, leaving 60 for the fifth.
  ASSERT_EQ(buffers.size(), 5u);  // 400 records, 85 to a buffer
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buffers[i].size(), 85u);
  EXPECT_EQ(buffers[4].size(), 60u);
  // Counts channel and long messages; the end meta writes nothing and is not counted.
  EXPECT_EQ(o.file->events_sent, 400u);
  MidiFileInfo info{};
  midifile_info(o.file, &info);
  // Notes start every 5 ticks, so the last note-off lies at 199 × 5 + 2 = 997.
  EXPECT_EQ(info.length, 200u * 5 - 3);
}

// Damaged copies of a file with every kind of event: each either opens and
// plays to its end, or is refused as invalid; nothing is read out of bounds.
TEST(MidiFileOpen, MutatedFilesOpenOrFailCleanly) {
  Bytes sysex(40, 0x33);
  sysex.back() = 0xF7;
  const Bytes good = rmid(smf(1, 96, {Track().tempo(0, 500000).meta(0, 3, {'t', 'u', 'n', 'e'}).end(10),
                                      Track().program(0, 1).on(0, 60).raw({0x05, 62, 70}).sysex(3, 0xF0, sysex)
                                          .sysex(1, 0xF7, {1, 2}).off(40, 60).end(2)}));
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator makes the 600 damaged copies the same on every run;
  // the top 24 bits are used.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int opened = 0;
  for (int i = 0; i < 600; ++i) {
    Bytes b = good;
    int changes = 1 + static_cast<int>(next() % 3);
    for (int k = 0; k < changes; ++k) {
      size_t at = next() % b.size();
      switch (next() % 3) {
        case 0: b[at] = static_cast<uint8_t>(next()); break;
        case 1: b[at] ^= static_cast<uint8_t>(1u << (next() % 8)); break;
        // Cutting the file short at the chosen byte can leave it empty, which ends the changes for
        // that copy.
        default: b.resize(at); break;  // cut short
      }
      if (b.empty()) break;
    }
    Opened o("mutated.mid", b);
    ASSERT_TRUE(o.result == MIDIFILE_OK || o.result == MIDIFILE_INVALID) << i;
    if (o.result == MIDIFILE_OK) {
      ++opened;
      // fill_all fails the test on a read error, so a copy that opens must also play to its end.
      all_records(o.file);
    }
  }
  // At least one copy must open, so the loop checks the play path and not only refusals.
  EXPECT_GT(opened, 0);
}

}  // namespace
