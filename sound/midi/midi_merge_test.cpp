// The merge of the tracks into one stream of events: its order on ties, its
// equality with the plain merge that looks at every track for every event
// (kept below as the reference model), and its work on files of many tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sound/midi/midi_file.h"
#include "sound/midi/test_midi_files.h"

namespace {

using namespace midi_test;

// ---- Reference model: every live track's next delta read for every event,
// the first of the lowest tick taken. It moves the tracks, the current tick
// and the end flag of a reader exactly as the reader's own merge must. ----

bool ref_takes_two(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return kind != 0xC0 && kind != 0xD0;
}

void ref_rewind(MidiFile* f) {
  f->flags = 0;
  f->pending = {};
  f->current_tick = 0;
  f->events_sent = 0;
  for (uint32_t i = 0; i < f->track_count; ++i) {
    MidiTrack& t = f->tracks[i];
    t.bytes_left = t.length;
    t.pos = f->image + t.offset;
    t.tick = 0;
    t.running_status = 0;
    t.flags = 0;
  }
}

int ref_next_event(MidiFile* f, MidiEvent* e, uint32_t tick_limit) {
  if (f->flags & MIDIFILE_F_END) return MIDIFILE_END_OF_DATA;

  MidiTrack* next = nullptr;
  uint64_t next_tick = 0;
  size_t delta_bytes = 0;
  for (uint32_t i = 0; i < f->track_count; ++i) {
    MidiTrack& t = f->tracks[i];
    if (t.flags & MIDITRACK_F_ENDED) continue;
    uint32_t delta = 0;
    size_t n = midifile_read_vlq(t.pos, t.bytes_left, &delta);
    if (n == 0) return MIDIFILE_INVALID;
    uint64_t tick = uint64_t{t.tick} + delta;
    if (!next || tick < next_tick) {
      next = &t;
      next_tick = tick;
      delta_bytes = n;
    }
  }
  if (!next) {
    f->flags |= MIDIFILE_F_END;
    return MIDIFILE_END_OF_DATA;
  }
  if (next_tick > 0xFFFFFFFFu) return MIDIFILE_INVALID;
  if (next_tick > tick_limit) return MIDIFILE_TICK_LIMIT;

  MidiTrack& t = *next;
  t.pos += delta_bytes;
  t.bytes_left -= static_cast<uint32_t>(delta_bytes);
  if (t.bytes_left < 3) return MIDIFILE_INVALID;
  const uint32_t tick = static_cast<uint32_t>(next_tick);
  e->delta = tick - f->current_tick;
  t.tick = tick;
  f->current_tick = tick;

  const uint8_t* p = t.pos;
  const uint32_t avail = t.bytes_left;
  uint32_t used = 0;
  uint8_t status = p[0];
  e->data1 = e->data2 = 0;
  e->length = 0;
  e->data = nullptr;
  if (status < 0xF0) {
    uint32_t first = 1;
    if (status < 0x80) {
      if (!t.running_status) return MIDIFILE_INVALID;
      status = t.running_status;
      first = 0;
    } else {
      t.running_status = status;
    }
    used = first + (ref_takes_two(status) ? 2 : 1);
    if (used > avail) return MIDIFILE_INVALID;
    e->data1 = p[first];
    if (ref_takes_two(status)) e->data2 = p[first + 1];
  } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
    t.running_status = 0;
    uint32_t head = 1;
    if (status == 0xFF) {
      e->data1 = p[1];
      head = 2;
    }
    uint32_t length = 0;
    size_t n = midifile_read_vlq(p + head, avail - head, &length);
    if (n == 0) return MIDIFILE_INVALID;
    head += static_cast<uint32_t>(n);
    if (length > avail - head) return MIDIFILE_INVALID;
    e->length = length;
    e->data = p + head;
    used = head + length;
    if (status == 0xFF && e->data1 == 0x2F) t.flags |= MIDITRACK_F_ENDED;
  } else {
    return MIDIFILE_INVALID;
  }
  e->status = status;
  t.pos += used;
  t.bytes_left -= used;
  return MIDIFILE_OK;
}

// ---- Helpers ----

// A reader made from bytes in memory, as the reader parses them; the table
// of tracks may be complete even when the events are not readable.
struct Parsed {
  Bytes image;
  MidiFile* file;
  int result;
  explicit Parsed(const Bytes& bytes) : image(bytes) {
    if (image.empty()) image.push_back(0);
    file = static_cast<MidiFile*>(std::calloc(1, sizeof(MidiFile)));
    file->image = image.data();
    file->image_size = static_cast<uint32_t>(bytes.size());
    result = midifile_parse(file);
  }
  ~Parsed() { midifile_close(file); }  // the image is ours: no handle to free
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  // Every track chunk was found, so the events can be merged.
  bool has_tracks() const {
    return file->track_count > 0 && file->tracks && file->tracks[file->track_count - 1].file == file;
  }
};

// A track of note-ons that name it: key = track number, velocity = the
// note's number in the track from 1, after each of `deltas`.
Track numbered(uint8_t track, std::initializer_list<uint32_t> deltas, uint32_t end_delta = 0) {
  Track t;
  uint8_t n = 0;
  for (uint32_t d : deltas) t.on(d, track, ++n);
  return t.end(end_delta);
}

// The merged events as "track.note@tick", "end@tick" or "meta@tick".
std::string merged(const Bytes& file) {
  MidiFile* f = nullptr;
  EXPECT_EQ(midifile_open(write_file("merge.mid", file).c_str(), &f), MIDIFILE_OK);
  if (!f) return "(not opened)";
  std::string out;
  MidiEvent e{};
  int r;
  while ((r = midifile_next_event(f, &e, MIDIFILE_NO_LIMIT)) == MIDIFILE_OK) {
    if (!out.empty()) out += ' ';
    if (e.status == 0x90) {
      out += std::to_string(e.data1) + "." + std::to_string(e.data2);
    } else if (e.status == 0xFF && e.data1 == 0x2F) {
      out += "end";
    } else {
      out += "meta";
    }
    out += "@" + std::to_string(f->current_tick);
  }
  EXPECT_EQ(r, MIDIFILE_END_OF_DATA);
  midifile_close(f);
  return out;
}

// The same order made the simple way: every note of every track with its
// tick, sorted by tick, then track, then place in the track.
std::string sorted_merge(const std::vector<std::vector<uint32_t>>& note_deltas,
                         const std::vector<uint32_t>& end_deltas) {
  std::vector<std::tuple<uint32_t, size_t, size_t>> events;  // tick, track, note (0: the end)
  for (size_t i = 0; i < note_deltas.size(); ++i) {
    uint32_t tick = 0;
    for (size_t k = 0; k < note_deltas[i].size(); ++k) events.emplace_back(tick += note_deltas[i][k], i, k + 1);
    events.emplace_back(tick + end_deltas[i], i, note_deltas[i].size() + 1);
  }
  std::sort(events.begin(), events.end());
  std::string out;
  for (auto [tick, track, note] : events) {
    if (!out.empty()) out += ' ';
    out += note > note_deltas[track].size() ? std::string("end") : std::to_string(track) + "." + std::to_string(note);
    out += "@" + std::to_string(tick);
  }
  return out;
}

// What the reader's merge may cost: per pass through the file, a read of
// every track's first delta, a few reads and heap steps (at most two
// comparisons on each of log2(tracks) levels) per event, and building the
// heap; a merge that looks at every track for every event costs far more.
uint64_t work_bound(uint64_t tracks, uint64_t events) {
  const uint64_t levels = std::bit_width(tracks);
  return (3 * tracks + events) * (2 * levels + 2);
}

// ---- Tests ----

TEST(MidiMerge, TiesGoToTheLowestTrack) {
  struct Case {
    const char* name;
    Bytes file;
    const char* want;
  } cases[] = {
      {"a_track_keeps_the_lead_through_its_events_at_a_tie",
       smf(1, 96, {numbered(0, {0, 10}), numbered(1, {0, 10}), numbered(2, {0, 10})}),
       "0.1@0 1.1@0 2.1@0 0.2@10 end@10 1.2@10 end@10 2.2@10 end@10"},
      {"later_tracks_first_when_earlier",
       smf(1, 96, {numbered(0, {20}), numbered(1, {10}), numbered(2, {10})}),
       "1.1@10 end@10 2.1@10 end@10 0.1@20 end@20"},
      {"the_lower_track_reaches_the_tie_later",
       smf(1, 96, {numbered(0, {0, 5, 0}), numbered(1, {5})}),
       "0.1@0 0.2@5 0.3@5 end@5 1.1@5 end@5"},
      {"a_higher_track_runs_until_the_tie",
       smf(1, 96, {numbered(0, {4}), numbered(1, {0, 1, 1, 1, 1})}),
       "1.1@0 1.2@1 1.3@2 1.4@3 0.1@4 end@4 1.5@4 end@4"},
      {"empty_tracks_end_in_their_place",
       smf(1, 96, {Track().end(), numbered(1, {0}), Track().end(3), numbered(3, {3})}),
       "end@0 1.1@0 end@0 end@3 3.1@3 end@3"},
      {"reverse_order",
       smf(2, 96, {numbered(0, {5}, 1), numbered(1, {4}, 2), numbered(2, {3}, 3), numbered(3, {2}, 4),
                   numbered(4, {1}, 5)}),
       "4.1@1 3.1@2 2.1@3 1.1@4 0.1@5 end@6 end@6 end@6 end@6 end@6"},
      {"an_end_at_a_tie_before_a_higher_track_note",
       smf(1, 96, {numbered(0, {0}, 7), numbered(1, {7}), numbered(2, {3, 4})}),
       "0.1@0 2.1@3 end@7 1.1@7 end@7 2.2@7 end@7"},
  };
  for (const Case& c : cases) EXPECT_EQ(merged(c.file), c.want) << c.name;

  // Larger ties, against the sorted order: enough tracks that the lead
  // moves deep through a heap of them.
  struct Pattern {
    const char* name;
    size_t tracks;
    uint32_t (*delta)(size_t track, size_t note);
  } patterns[] = {
      {"all_at_0_then_all_at_1", 33, [](size_t, size_t k) { return k == 0 ? 0u : k == 1 ? 1u : 0u; }},
      {"ticks_falling_by_track", 100, [](size_t i, size_t k) { return k == 0 ? uint32_t(99 - i) % 7 : uint32_t(k % 2); }},
      {"ties_of_mixed_distance", 70, [](size_t i, size_t k) { return uint32_t((i * 7 + k * 3) % 4); }},
  };
  for (const Pattern& p : patterns) {
    Bytes file = header(1, static_cast<uint16_t>(p.tracks), 96);
    std::vector<std::vector<uint32_t>> notes(p.tracks);
    std::vector<uint32_t> ends(p.tracks);
    for (size_t i = 0; i < p.tracks; ++i) {
      Track t;
      for (size_t k = 0; k < 4; ++k) {
        notes[i].push_back(p.delta(i, k));
        t.on(notes[i].back(), static_cast<uint8_t>(i), static_cast<uint8_t>(k + 1));
      }
      ends[i] = static_cast<uint32_t>(i % 2);
      append(file, t.end(ends[i]).chunk());
    }
    EXPECT_EQ(merged(file), sorted_merge(notes, ends)) << p.name;
  }
}

// Random files of many tracks (valid, damaged, cut short, with ticks that
// wrap): read event by event, under random tick limits, by the reader and by
// the reference model. Every result, event and track state must be the same,
// through errors and rewinds too.
TEST(MidiMerge, SameAsTheReferenceOnRandomFiles) {
  std::mt19937 rng(20240537);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int compared = 0, valid = 0, steps_total = 0;
  int results[MIDIFILE_TICK_LIMIT + 1] = {};
  for (int file_no = 0; file_no < 500; ++file_no) {
    const uint32_t track_count = pick(10) == 0 ? 1 + pick(400) : 1 + pick(24);
    const bool wide = pick(8) == 0;  // long tracks of long deltas, whose ticks pass 32 bits
    const bool broken = pick(3) == 0;
    const uint32_t broken_track = pick(track_count);
    Bytes bytes = header(static_cast<uint16_t>(pick(3)), static_cast<uint16_t>(track_count), 96);
    for (uint32_t i = 0; i < track_count; ++i) {
      Track t;
      const uint32_t events = pick(4) == 0 ? 0 : wide ? pick(40) : pick(14);
      bool channel = false;  // running status may follow
      for (uint32_t k = 0; k < events; ++k) {
        uint32_t d = pick(10);
        uint32_t delta = wide && pick(2) ? 0x0FFFFFF0 + pick(16) : d < 6 ? 0 : d < 9 ? 1 + pick(3) : pick(300);
        uint8_t ch = static_cast<uint8_t>(pick(16));
        switch (pick(9)) {
          case 0: case 1: t.on(delta, uint8_t(pick(128)), uint8_t(pick(128)), ch); channel = true; break;
          case 2: t.off(delta, uint8_t(pick(128)), ch); channel = true; break;
          case 3: t.program(delta, uint8_t(pick(128)), ch); channel = true; break;
          case 4:
            if (channel) t.delta(delta).raw({uint8_t(pick(128)), uint8_t(pick(128))});
            else t.on(delta, 60);
            channel = true;
            break;
          case 5: t.meta(delta, uint8_t(1 + pick(7)), Bytes(pick(5), 'x')); channel = false; break;
          case 6: t.tempo(delta, 300000 + pick(400000)); channel = false; break;
          case 7: t.sysex(delta, pick(2) ? 0xF0 : 0xF7, Bytes(pick(6), 0x11)); channel = false; break;
          default:
            // An end in the middle: what follows is never read.
            if (pick(4) == 0) t.end(delta); else t.on(delta, 61);
            channel = true;
            break;
        }
      }
      switch (broken && i == broken_track ? pick(3) : 3) {
        case 0: break;                                // no end: the track runs out
        case 1: t.raw({0x83}); break;                 // a delta cut short
        case 2: t.delta(pick(3)).raw({0xF4}); break;  // an unknown status
        default: t.end(pick(4) == 0 ? pick(40) : 0); break;
      }
      append(bytes, t.chunk());
    }
    // Some broken files damaged at random as well.
    if (broken && pick(2) == 0) {
      for (uint32_t k = 1 + pick(3); k > 0; --k) bytes[14 + pick(static_cast<uint32_t>(bytes.size() - 14))] = uint8_t(rng());
    }

    Parsed ours(bytes), ref(bytes);
    ASSERT_EQ(ours.result, ref.result) << file_no;
    if (!ours.has_tracks()) continue;
    ++compared;
    valid += ours.result == MIDIFILE_OK;
    ASSERT_EQ(ours.file->length, ref.file->length) << file_no;
    midifile_rewind(ours.file);
    ref_rewind(ref.file);

    int after_end = 0;
    for (int step = 0; step < 20000 && after_end < 4; ++step) {
      ++steps_total;
      uint32_t limit = MIDIFILE_NO_LIMIT;
      if (pick(4) == 0) limit = ref.file->current_tick + pick(3);
      if (pick(300) == 0) {
        midifile_rewind(ours.file);
        ref_rewind(ref.file);
      }
      MidiEvent a, b;
      std::memset(&a, 0x5A, sizeof a);
      std::memset(&b, 0x5A, sizeof b);
      const int ra = midifile_next_event(ours.file, &a, limit);
      const int rb = ref_next_event(ref.file, &b, limit);
      const std::string where = "file " + std::to_string(file_no) + " step " + std::to_string(step);
      ASSERT_EQ(ra, rb) << where;
      ++results[ra];
      ASSERT_EQ(a.delta, b.delta) << where;
      ASSERT_EQ(a.status, b.status) << where;
      ASSERT_EQ(a.data1, b.data1) << where;
      ASSERT_EQ(a.data2, b.data2) << where;
      ASSERT_EQ(a.length, b.length) << where;
      if (ra == MIDIFILE_OK) {
        ASSERT_EQ(a.data ? a.data - ours.image.data() : -1, b.data ? b.data - ref.image.data() : -1) << where;
      }
      ASSERT_EQ(ours.file->current_tick, ref.file->current_tick) << where;
      ASSERT_EQ(ours.file->flags, ref.file->flags) << where;
      for (uint32_t i = 0; i < track_count; ++i) {
        const MidiTrack& x = ours.file->tracks[i];
        const MidiTrack& y = ref.file->tracks[i];
        ASSERT_EQ(x.tick, y.tick) << where << " track " << i;
        ASSERT_EQ(x.bytes_left, y.bytes_left) << where << " track " << i;
        ASSERT_EQ(x.pos - ours.image.data(), y.pos - ref.image.data()) << where << " track " << i;
        ASSERT_EQ(x.running_status, y.running_status) << where << " track " << i;
        ASSERT_EQ(x.flags, y.flags) << where << " track " << i;
      }
      if (ra != MIDIFILE_OK && ra != MIDIFILE_TICK_LIMIT) ++after_end;
    }
  }
  // The mix must have both kinds in numbers.
  EXPECT_GT(compared, 300);
  EXPECT_GT(valid, 50);
  EXPECT_LT(valid, compared - 50);
  EXPECT_GT(steps_total, 100000);
  for (int r : {MIDIFILE_OK, MIDIFILE_INVALID, MIDIFILE_END_OF_DATA, MIDIFILE_TICK_LIMIT}) EXPECT_GT(results[r], 500) << r;
}

// A file of thousands of tracks: the merge's work grows with the events
// times log(tracks), not with events times tracks.
TEST(MidiMerge, WorkGrowsWithTheLogOfTheTracks) {
  for (uint32_t tracks : {1u, 2u, 3u, 17u, 300u, 3000u}) {
    Bytes file = header(1, static_cast<uint16_t>(tracks), 96);
    for (uint32_t i = 0; i < tracks; ++i)
      append(file, Track().on(i % 5, uint8_t(i % 128)).off(1, uint8_t(i % 128)).end(i % 2).chunk());
    const uint64_t events = 3 * uint64_t{tracks};
    Parsed p(file);
    ASSERT_EQ(p.result, MIDIFILE_OK) << tracks;
    EXPECT_LE(p.file->heads_examined, work_bound(tracks, events)) << tracks;  // the parse's pass

    const uint64_t before = p.file->heads_examined;
    midifile_rewind(p.file);
    MidiEvent e;
    uint64_t read = 0;
    while (midifile_next_event(p.file, &e, MIDIFILE_NO_LIMIT) == MIDIFILE_OK) ++read;
    EXPECT_EQ(read, events) << tracks;
    EXPECT_LE(p.file->heads_examined - before, work_bound(tracks, events)) << tracks;
  }
}

// The most tracks a header can announce, 65,535, each a note and its end,
// with ties on every tick: the file opens, and its events come out in the
// order of their ticks, the lowest track first on a tie, for no more work
// than the bound above.
TEST(MidiMerge, SixtyFiveThousandTracks) {
  constexpr uint32_t kTracks = 65535;
  auto on_delta = [](uint32_t i) { return (i * 7919u) % 61; };
  auto off_delta = [](uint32_t i) { return i % 4; };
  auto end_delta = [](uint32_t i) { return i % 3 == 0 ? 0 : 1 + i % 5; };
  Bytes file = header(1, kTracks, 96);
  file.reserve(kTracks * 20 + 14);
  for (uint32_t i = 0; i < kTracks; ++i) {
    // The note names its track: channel, key and velocity hold its number.
    const uint8_t ch = uint8_t(i >> 14), key = uint8_t(i & 0x7F), vel = uint8_t((i >> 7) & 0x7F);
    append(file, Track().on(on_delta(i), key, vel, ch).delta(off_delta(i)).raw({uint8_t(0x80 | ch), key, vel})
                     .end(end_delta(i)).chunk());
  }
  ASSERT_LT(file.size(), 1400000u);

  struct Want {
    uint32_t tick, track, kind;  // kind: 0 note-on, 1 note-off, 2 end
    bool operator<(const Want& o) const { return std::tie(tick, track, kind) < std::tie(o.tick, o.track, o.kind); }
  };
  std::vector<Want> want;
  want.reserve(3 * kTracks);
  uint32_t length = 0;
  for (uint32_t i = 0; i < kTracks; ++i) {
    const uint32_t on = on_delta(i), off = on + off_delta(i), end = off + end_delta(i);
    want.push_back({on, i, 0});
    want.push_back({off, i, 1});
    want.push_back({end, i, 2});
    length = std::max(length, end);
  }
  std::sort(want.begin(), want.end());

  MidiFile* f = nullptr;
  ASSERT_EQ(midifile_open(write_file("tracks_65535.mid", file).c_str(), &f), MIDIFILE_OK);
  MidiFileInfo info{};
  midifile_info(f, &info);
  EXPECT_EQ(info.track_count, kTracks);
  EXPECT_EQ(info.length, length);
  EXPECT_LE(f->heads_examined, work_bound(kTracks, want.size()));

  const uint64_t before = f->heads_examined;
  size_t at = 0;
  MidiEvent e;
  int r;
  while ((r = midifile_next_event(f, &e, MIDIFILE_NO_LIMIT)) == MIDIFILE_OK) {
    ASSERT_LT(at, want.size());
    const Want& w = want[at++];
    ASSERT_EQ(f->current_tick, w.tick) << at;
    if (w.kind == 2) {
      ASSERT_EQ(e.status, 0xFF) << at;
      ASSERT_EQ(e.data1, 0x2F) << at;
    } else {
      ASSERT_EQ(e.status, (w.kind == 0 ? 0x90 : 0x80) | (w.track >> 14)) << at;
      ASSERT_EQ(e.data1, w.track & 0x7F) << at;
      ASSERT_EQ(e.data2, (w.track >> 7) & 0x7F) << at;
    }
  }
  EXPECT_EQ(r, MIDIFILE_END_OF_DATA);
  EXPECT_EQ(at, want.size());
  EXPECT_LE(f->heads_examined - before, work_bound(kTracks, want.size()));
  midifile_close(f);
}

}  // namespace
