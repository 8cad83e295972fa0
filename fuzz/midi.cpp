// MIDI files (bare or in a RIFF "RMID" form): opened as the music player
// opens them (from a file, or parsed from memory), then every event read
// out into stream buffers as the player queues them, whole and up to a
// tick limit; every buffer's records must lie inside it.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/le.h"
#include "fuzz/fuzz.h"
#include "sound/midi/midi_file.h"

namespace vr_fuzz {

namespace {

// The most work the merge of the tracks may do in one pass through the
// file: a few reads and heap steps per event (every event takes at least a
// byte) and per track, on each of log2(tracks) levels.
uint64_t merge_bound(const MidiFile* f) {
  const uint64_t levels = std::bit_width(f->track_count);
  return (3 * uint64_t{f->track_count} + f->image_size) * (2 * levels + 2);
}

void drain(MidiFile* f, uint32_t tick_limit, uint32_t buffer_size) {
  const uint64_t work = f->heads_examined;
  static std::vector<char> buffer(1024);
  MIDIHDR h{};
  h.lpData = buffer.data();
  h.dwBufferLength = buffer_size;
  midifile_rewind(f);
  // Every fill moves on by at least one byte of the file.
  const uint32_t bound = f->image_size + 8;
  for (uint32_t fills = 0;; ++fills) {
    if (fills > bound) std::abort();  // the fills do not end
    h.dwBytesRecorded = 0;
    const int r = midifile_fill(f, &h, tick_limit);
    if (h.dwBytesRecorded > h.dwBufferLength) std::abort();
    for (uint32_t at = 0; at < h.dwBytesRecorded;) {
      if (at + 12 > h.dwBytesRecorded) std::abort();
      const uint32_t event = le::u32(buffer.data() + at + 8);
      at += 12;
      if (event & MEVT_F_LONG) at += ((event & 0xFFFFFF) + 3) & ~3u;
      if (at > h.dwBytesRecorded) std::abort();
    }
    if (r != MIDIFILE_OK) break;
  }
  if (f->heads_examined - work > merge_bound(f)) std::abort();  // the merge looks at too many tracks
}

void check(MidiFile* f, uint32_t how) {
  if (f->track_count > f->image_size / 8) std::abort();
  if (f->heads_examined > merge_bound(f)) std::abort();  // the parse's pass through the file
  for (uint32_t i = 0; i < f->track_count; ++i)
    if (uint64_t{f->tracks[i].offset} + f->tracks[i].length > f->image_size) std::abort();
  const uint32_t buffer_size = 64 + 4 * ((how >> 1) % 240);
  drain(f, MIDIFILE_NO_LIMIT, buffer_size);
  drain(f, f->length / 2, buffer_size);
}

}  // namespace

void midi(const uint8_t* data, size_t size) {
  const uint32_t how = choice(data, size);
  if (size > 0xFFFFFFF) return;
  if (how & 1) {
    const std::string path = scratch_file("in.mid", data, size);
    MidiFile* f = nullptr;
    if (midifile_open(path.c_str(), &f) != MIDIFILE_OK) return;
    check(f, how);
    midifile_close(f);
    return;
  }
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  auto* f = static_cast<MidiFile*>(std::calloc(1, sizeof(MidiFile)));
  f->image = image.get();
  f->image_size = uint32_t(size);
  if (midifile_parse(f) == MIDIFILE_OK) check(f, how);
  midifile_close(f);  // the image is ours: no handle to free
}

}  // namespace vr_fuzz
