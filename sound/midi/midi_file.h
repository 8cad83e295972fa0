// The MIDI file reader: loads a Standard MIDI File (bare, or the "data"
// chunk of a RIFF "RMID" form), checks its chunks, measures its length in
// ticks and hands out its events merged across all tracks in tick order,
// written as MIDI stream buffer records (12-byte {delta, stream id 0, event}).
//
// Every failure is a result code, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel_heap.h"
#include "platform/audio/midi.h"

// Result codes.
constexpr int MIDIFILE_OK = 0;
constexpr int MIDIFILE_INVALID = 1;     // a structural error in the data
constexpr int MIDIFILE_NO_MEMORY = 2;
constexpr int MIDIFILE_CANNOT_OPEN = 3;
constexpr int MIDIFILE_END_OF_DATA = 11;
constexpr int MIDIFILE_TICK_LIMIT = 12;

// MidiFile flags.
constexpr uint32_t MIDIFILE_F_END = 1;      // every track has ended
constexpr uint32_t MIDIFILE_F_OWE_F0 = 2;   // the pending long message still owes its 0xF0
// MidiTrack flags.
constexpr uint32_t MIDITRACK_F_ENDED = 1;

// A tick limit that lets every event through.
constexpr uint32_t MIDIFILE_NO_LIMIT = 0xFFFFFFFF;

struct MidiFile;

struct MidiTrack {
  MidiFile* file;
  uint32_t offset;        // of the track's data in the image
  uint32_t tick;          // absolute tick of the last event read
  uint32_t bytes_left;
  const uint8_t* pos;     // read pointer
  uint8_t running_status; // 0 when none
  uint32_t flags;
  uint32_t length;        // bytes of the track's data
};

// A system-exclusive message being written across buffers.
struct MidiPendingLong {
  uint32_t event;         // MEVT_F_LONG while pending, 0 when none
  uint32_t bytes;         // still to write (the owed 0xF0 included)
  const uint8_t* src;     // next data byte to copy
};

struct MidiFile {
  HGLOBAL image_handle;
  const uint8_t* image;
  uint32_t image_size;
  uint32_t current_tick;  // absolute tick of the last event read
  uint32_t length;        // tick of the file's last event
  uint32_t format;
  uint32_t track_count;
  uint32_t division;      // the header's time division, as stored
  uint32_t flags;
  MidiPendingLong pending;
  uint32_t events_sent;   // channel and long messages written since the last rewind
  MidiTrack* tracks;
  // The next event of every live track, least first: a binary min-heap of
  // (tick << 16) | track number, so that a tie goes to the lowest track.
  // Built by the rewind and kept by every read, so that a file of thousands
  // of tracks costs log(tracks) per event, not a look at every track.
  uint64_t* heads;
  uint32_t head_count;
  uint32_t unreadable_heads;  // live tracks whose next delta runs out of bytes
  // The merge's work since the file was parsed: track heads (next deltas)
  // read and compared to choose the events.
  uint64_t heads_examined;
};

struct MidiFileInfo {
  uint32_t track_count;
  uint32_t format;
  uint32_t division;
  uint32_t length;        // ticks
};

// One event as read from a track. For meta events data1 is the type; meta and
// system-exclusive events carry their data (length bytes at data).
struct MidiEvent {
  uint32_t delta;         // ticks since the previous event read from any track
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint32_t length;
  const uint8_t* data;
};

// Opens and checks the file: 0 and the reader in *out, or 1, 2, 3. The
// file is read as mmioOpenA reads it, within kMusicFileLimit
// (sound/sound_limit.h); on 3 errno says why it was not
// (plat::kNotARegularFile, plat::kFileTooLarge, ENOENT, ...).
int midifile_open(const char* name, MidiFile** out);
// Frees the image and the record; null is ignored. Returns 0.
int midifile_close(MidiFile* file);
int midifile_info(const MidiFile* file, MidiFileInfo* info);
// Every track back to its first event; forgets any long message half written.
int midifile_rewind(MidiFile* file);

// Fills `buffer` (its dwBufferLength bytes at lpData) from the next events
// up to and including `tick_limit`: 0 when the buffer is full, 11 when the
// data ended in it, 1 on a read error. Events at the limit itself are sent.
// A message that does not fit continues at the start of the next fill. Meta
// events write nothing; their delta passes on to the next record, and a
// final stretch of time after the last message (the tune's closing rest)
// becomes a no-op record, so a looped piece keeps its length.
int midifile_fill(MidiFile* file, MIDIHDR* buffer, uint32_t tick_limit);

// The next event across all tracks (lowest track first on equal ticks):
// 0, 1 (invalid data, also while any live track's next delta runs out of
// bytes), 11 (all tracks ended) or 12 (the next event lies beyond
// `tick_limit`; nothing consumed).
int midifile_next_event(MidiFile* file, MidiEvent* event, uint32_t tick_limit);

// A variable-length number of at most 4 bytes: the bytes used, or 0 when
// the bytes run out first or a fifth byte would be needed.
size_t midifile_read_vlq(const uint8_t* p, size_t available, uint32_t* value);

// Writes as much of the pending long message as fits (at least 16 bytes
// free) as one record with `delta`. Returns 0.
int midifile_write_long(MidiFile* file, MIDIHDR* buffer, uint32_t delta);

// Checks the image's header and track chunks and measures the length by
// reading every event: 0, 1 or 2. Makes the table of tracks and the heap of
// their next events, which the rewind and the reads keep.
int midifile_parse(MidiFile* file);
