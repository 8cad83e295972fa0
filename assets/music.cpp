// The game's music: an original, calm tune in C major on General MIDI
// instruments, 32 bars (a little over a minute) that loop back into the
// first bar.
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "assets/assets.h"

namespace assets {
namespace {

constexpr uint16_t kDivision = 480;  // ticks per quarter note
constexpr uint32_t kEighth = kDivision / 2;
constexpr uint32_t kBar = kDivision * 4;
constexpr uint32_t kTempo = 600000;  // microseconds per quarter: 100 beats a minute
constexpr int kBars = 32;
constexpr uint32_t kEnd = kBar * kBars;
// The player stops before the events of the very last tick, and the next
// pass starts right after the last event sent: every note ends a little
// before the end so nothing hangs and the loop keeps the beat.
constexpr uint32_t kLastOff = kEnd - 10;

enum Channel : uint8_t { kVibes = 0, kPiano = 1, kBass = 2, kPad = 3, kFlute = 4, kDrums = 9 };

struct Chord {
  int root;  // pitch class
  bool minor;
  int third() const { return minor ? 3 : 4; }
};

constexpr Chord C{0, false}, Dm{2, true}, Em{4, true}, F{5, false}, G{7, false}, Am{9, true};

const Chord kChords[kBars] = {
    C,  Am, F, G, C,  Am, F, G,   // A
    F,  G,  Em, Am, Dm, G, C, C,  // B
    C,  Am, F, G, C,  Am, F, G,   // A again, the tune varied
    Am, F,  C, G, Am, F,  G, G,   // C, leading home
};

// The tune, bar by bar: note names with octaves and lengths in eighths.
const char* const kMelody[kBars] = {
    "G4:2 C5:2 E5:2 G5:2", "A5:3 G5:1 E5:2 C5:2", "F5:2 A5:2 G5:2 F5:1 E5:1", "D5:4 G4:2 B4:2",
    "C5:2 E5:2 G5:3 E5:1", "A5:2 C6:2 B5:2 A5:2", "A5:2 G5:2 F5:2 D5:2",     "B4:2 D5:2 G5:4",
    "C6:3 A5:1 F5:4",      "D6:3 B5:1 G5:4",      "B5:2 G5:2 E5:2 G5:2",      "C6:3 B5:1 A5:4",
    "F5:2 A5:2 D6:2 C6:2", "B5:2 A5:2 G5:2 F5:2", "E5:4 G5:2 C6:2",           "C6:6 R:2",
    "E5:1 G5:1 C6:2 G5:2 E5:2", "A5:2 E5:2 C5:2 E5:2", "F5:1 G5:1 A5:2 C6:2 A5:2", "G5:4 D5:4",
    "C5:2 E5:2 G5:2 C6:2", "B5:2 A5:2 E5:2 A5:2", "A5:2 G5:2 F5:2 E5:2",      "D5:6 R:2",
    "E5:3 D5:1 C5:2 E5:2", "F5:3 E5:1 C5:2 A4:2", "G4:2 C5:2 E5:2 G5:2",      "G5:3 F5:1 D5:4",
    "A5:3 G5:1 E5:2 C5:2", "F5:2 A5:2 C6:2 A5:2", "B5:4 A5:2 B5:2",           "G5:6 R:2",
};

int parse_note(const std::string& name) {
  if (name == "R") return -1;
  static const int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() != 2 || name[0] < 'A' || name[0] > 'G' || name[1] < '0' || name[1] > '9')
    throw std::logic_error("bad note " + name);
  return 12 * (name[1] - '0' + 1) + kSteps[name[0] - 'A'];
}

// Track 0 is the conductor (tempo, metre); one track per instrument follows.
constexpr size_t kTrackCount = 7;

struct Song {
  std::vector<MidiTrack> tracks = std::vector<MidiTrack>(kTrackCount);

  MidiTrack& track(size_t i) { return tracks.at(i); }
  // Where each sounding note's note-off sits, by channel and pitch.
  std::map<std::pair<int, int>, std::pair<MidiTrack*, size_t>> sounding;

  // A note; one still sounding on the same key is cut where this one starts.
  void note(MidiTrack& t, uint8_t channel, int pitch, uint32_t at, uint32_t length, int velocity) {
    const uint32_t off = std::min(at + length, kLastOff);
    if (pitch < 0 || off <= at) return;
    const auto key = std::make_pair(static_cast<int>(channel), pitch);
    if (auto it = sounding.find(key); it != sounding.end()) {
      MidiEvent& prev_off = it->second.first->events[it->second.second];
      prev_off.tick = std::min(prev_off.tick, at);
    }
    t.events.push_back({at, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(pitch),
                             static_cast<uint8_t>(velocity)}});
    t.events.push_back({off, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(pitch), 64}});
    sounding[key] = {&t, t.events.size() - 1};
  }
  static void setup(MidiTrack& t, uint8_t channel, int program, int volume, int pan, int reverb) {
    if (program >= 0) t.events.push_back({0, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)}});
    const uint8_t cc = static_cast<uint8_t>(0xB0 | channel);
    t.events.push_back({0, {cc, 7, static_cast<uint8_t>(volume)}});
    t.events.push_back({0, {cc, 10, static_cast<uint8_t>(pan)}});
    t.events.push_back({0, {cc, 91, static_cast<uint8_t>(reverb)}});
    t.events.push_back({0, {cc, 93, 24}});
  }
  static void meta(MidiTrack& t, uint32_t at, uint8_t type, std::vector<uint8_t> data) {
    std::vector<uint8_t> bytes = {0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    t.events.push_back({at, std::move(bytes)});
  }
  static void name(MidiTrack& t, const std::string& text) {
    meta(t, 0, 0x03, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

void write_melody(Song& song) {
  MidiTrack& vibes = song.track(1);
  MidiTrack& flute = song.track(5);
  Song::name(vibes, "Vibraphone");
  Song::name(flute, "Flute");
  Song::setup(vibes, kVibes, 11, 100, 72, 60);
  Song::setup(flute, kFlute, 73, 92, 56, 70);
  for (int bar = 0; bar < kBars; ++bar) {
    const int section = bar / 8;  // 0 A, 1 B, 2 A', 3 C
    std::istringstream in(kMelody[bar]);
    std::string item;
    uint32_t at = static_cast<uint32_t>(bar) * kBar;
    uint32_t used = 0;
    while (in >> item) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos) throw std::logic_error("bad melody item " + item);
      const int pitch = parse_note(item.substr(0, colon));
      const uint32_t eighths = static_cast<uint32_t>(std::stoi(item.substr(colon + 1)));
      const uint32_t length = eighths * kEighth - (eighths >= 4 ? 60 : 30);
      const bool strong = (used % 4) == 0;
      const int velocity = strong ? 84 : 70;
      if (section == 0 || section == 2) song.note(vibes, kVibes, pitch, at, length, velocity);
      if (section == 1 || section == 3) song.note(flute, kFlute, pitch, at, length, velocity - 6);
      if (section == 2) song.note(flute, kFlute, pitch, at, length, velocity - 34);  // a soft double
      at += eighths * kEighth;
      used += eighths;
    }
    if (used != 8) throw std::logic_error("melody bar " + std::to_string(bar + 1) + " is not 8 eighths");
  }
}

void write_accompaniment(Song& song) {
  MidiTrack& piano = song.track(2);
  MidiTrack& bass = song.track(3);
  MidiTrack& pad = song.track(4);
  Song::name(piano, "Electric piano");
  Song::name(bass, "Bass");
  Song::name(pad, "Pad");
  Song::setup(piano, kPiano, 4, 84, 50, 50);
  Song::setup(bass, kBass, 33, 96, 64, 30);
  Song::setup(pad, kPad, 89, 70, 64, 80);

  for (int bar = 0; bar < kBars; ++bar) {
    const Chord& ch = kChords[bar];
    const uint32_t start = static_cast<uint32_t>(bar) * kBar;
    const int section = bar / 8;

    // Broken chord in eighths, each note left to ring into the next.
    const int r = 48 + ch.root;
    const int pattern[8] = {r, r + 7, r + 12, r + 12 + ch.third(), r + 19, r + 12 + ch.third(), r + 12, r + 7};
    for (int i = 0; i < 8; ++i) {
      const int velocity = (i == 0 ? 60 : i == 4 ? 54 : 46) + (section == 1 ? 4 : 0);
      song.note(piano, kPiano, pattern[i], start + static_cast<uint32_t>(i) * kEighth, 2 * kEighth - 20,
                 velocity);
    }

    // Bass: root, a push on the "and" of two, fifth, third.
    const int b = 36 + ch.root;
    const struct {
      int pitch;
      uint32_t at, length;
      int velocity;
    } bass_notes[] = {
        {b, 0, 3 * kEighth - 30, 82},
        {b, 3 * kEighth, kEighth - 30, 64},
        {b + 7, 4 * kEighth, 2 * kEighth - 30, 74},
        {b + ch.third() + 12, 6 * kEighth, 2 * kEighth - 30, 66},
    };
    if (bar >= 2)  // the first two bars are piano and tune alone
      for (const auto& n : bass_notes) song.note(bass, kBass, n.pitch, start + n.at, n.length, n.velocity);

    // A warm pad holding the chord, from the second section on.
    if (section >= 1) {
      const int p = 60 + ch.root - (ch.root >= 7 ? 12 : 0);
      for (int pitch : {p, p + ch.third(), p + 7})
        song.note(pad, kPad, pitch, start, kBar - 20, section == 3 ? 44 : 38);
    }
  }
}

void write_drums(Song& song) {
  MidiTrack& drums = song.track(6);
  Song::name(drums, "Drums");
  Song::setup(drums, kDrums, -1, 80, 64, 40);
  constexpr int kKick = 36, kStick = 37, kClosedHat = 42, kOpenHat = 46, kRide = 51;
  for (int bar = 4; bar < kBars; ++bar) {  // in after the first phrase
    const uint32_t start = static_cast<uint32_t>(bar) * kBar;
    const int section = bar / 8;
    for (int i = 0; i < 8; ++i) {
      const uint32_t at = start + static_cast<uint32_t>(i) * kEighth;
      const bool last_of_phrase = (bar % 4) == 3 && i == 7;
      if (section == 1)
        song.note(drums, kDrums, kRide, at, 60, i % 2 == 0 ? 44 : 32);
      else
        song.note(drums, kDrums, last_of_phrase ? kOpenHat : kClosedHat, at, 60, i % 2 == 0 ? 40 : 28);
      if (i == 0 || i == 4 || (i == 5 && bar % 2 == 1)) song.note(drums, kDrums, kKick, at, 60, i == 0 ? 72 : 60);
      if (i == 2 || i == 6) song.note(drums, kDrums, kStick, at, 60, 50);
    }
  }
}

}  // namespace

AssetFile make_music() {
  Song song;
  MidiTrack& conductor = song.track(0);
  Song::name(conductor, "Line Puzzle");
  Song::meta(conductor, 0, 0x51, {static_cast<uint8_t>(kTempo >> 16), static_cast<uint8_t>(kTempo >> 8),
                                  static_cast<uint8_t>(kTempo)});
  Song::meta(conductor, 0, 0x58, {4, 2, 24, 8});  // 4/4
  Song::meta(conductor, 0, 0x59, {0, 0});         // C major
  write_melody(song);
  write_accompaniment(song);
  write_drums(song);
  for (MidiTrack& t : song.tracks) t.end_tick = kEnd;
  return {"music.mid", write_midi(1, kDivision, song.tracks)};
}

}  // namespace assets
