#include "sound/midi/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/le.h"
#include "platform/audio/mmio.h"
#include "sound/sound_limit.h"

namespace {

constexpr uint32_t kRecord = 12;   // delta, stream id, event
constexpr uint32_t kMinFree = 16;  // room a record needs before the fill takes an event
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaEndOfTrack = 0x2F;

uint32_t free_bytes(const MIDIHDR* h) { return h->dwBufferLength - h->dwBytesRecorded; }

void put_record(MIDIHDR* h, uint32_t delta, uint32_t event) {
  auto* at = reinterpret_cast<uint8_t*>(h->lpData) + h->dwBytesRecorded;
  le::put32(at, delta);
  le::put32(at + 4, 0);
  le::put32(at + 8, event);
  h->dwBytesRecorded += kRecord;
}

// Channel messages with two data bytes; 0xC0 and 0xD0 take one.
bool takes_two(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return kind != 0xC0 && kind != 0xD0;
}

void free_image(MidiFile* f) {
  if (f->image_handle) {
    GlobalUnlock(f->image_handle);
    GlobalFree(f->image_handle);
  }
  f->image_handle = nullptr;
  f->image = nullptr;
  f->image_size = 0;
}

// Reads exactly `bytes`; false on a short read.
bool read_all(HMMIO mmio, uint8_t* to, uint32_t bytes) {
  while (bytes > 0) {
    LONG want = static_cast<LONG>(std::min<uint32_t>(bytes, 1u << 30));
    LONG got = mmioRead(mmio, reinterpret_cast<char*>(to), want);
    if (got <= 0) return false;
    to += got;
    bytes -= static_cast<uint32_t>(got);
  }
  return true;
}

// Finds the image (the whole file, or an RMID form's "data" chunk) and reads it.
int load_image(HMMIO mmio, MidiFile* f) {
  uint32_t size = 0;
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('R', 'M', 'I', 'D');
  if (mmioDescend(mmio, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(mmio, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return MIDIFILE_INVALID;
    size = data.cksize;
  } else {
    LONG end = mmioSeek(mmio, 0, SEEK_END);
    if (end < 0 || mmioSeek(mmio, 0, SEEK_SET) != 0) return MIDIFILE_INVALID;
    size = static_cast<uint32_t>(end);
  }
  if (size < 8) return MIDIFILE_INVALID;  // not even a header chunk
  f->image_handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
  if (!f->image_handle) return MIDIFILE_NO_MEMORY;
  auto* bytes = static_cast<uint8_t*>(GlobalLock(f->image_handle));
  if (!bytes) {
    GlobalFree(f->image_handle);
    f->image_handle = nullptr;
    return MIDIFILE_NO_MEMORY;
  }
  f->image = bytes;
  f->image_size = size;
  if (!read_all(mmio, bytes, size)) return MIDIFILE_INVALID;
  return MIDIFILE_OK;
}

// The track number sits below the tick in a heap key: a header counts at
// most 65,535 tracks.
constexpr int kTrackBits = 16;
constexpr uint64_t kTrackMask = (uint64_t{1} << kTrackBits) - 1;

uint64_t head_key(uint64_t tick, uint32_t track) { return (tick << kTrackBits) | track; }

// A track's next delta, not consumed: the bytes it takes, 0 when it runs out.
size_t read_head(MidiFile* f, const MidiTrack& t, uint32_t* delta) {
  ++f->heads_examined;
  return midifile_read_vlq(t.pos, t.bytes_left, delta);
}

// Moves heads[at] down to its place in the heap.
void sift_down(MidiFile* f, uint32_t at) {
  uint64_t* h = f->heads;
  const uint32_t n = f->head_count;
  const uint64_t key = h[at];
  for (;;) {
    uint32_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n) {
      ++f->heads_examined;
      if (h[child + 1] < h[child]) ++child;
    }
    ++f->heads_examined;
    if (key < h[child]) break;
    h[at] = h[child];
    at = child;
  }
  h[at] = key;
}

// The track on top of the heap has moved: it goes back in at its next
// event, or leaves the heap when it has ended or its next delta cannot be
// read (which spoils every later read, as it would be read for each).
void requeue_top(MidiFile* f) {
  const auto track = static_cast<uint32_t>(f->heads[0] & kTrackMask);
  const MidiTrack& t = f->tracks[track];
  uint32_t delta = 0;
  if (!(t.flags & MIDITRACK_F_ENDED) && read_head(f, t, &delta)) {
    f->heads[0] = head_key(uint64_t{t.tick} + delta, track);
  } else {
    if (!(t.flags & MIDITRACK_F_ENDED)) ++f->unreadable_heads;
    f->heads[0] = f->heads[--f->head_count];
  }
  if (f->head_count > 1) sift_down(f, 0);
}

// Consumes the chosen track's delta (`delta_bytes`) and event at `tick`.
int read_event(MidiFile* f, MidiTrack& t, uint32_t tick, size_t delta_bytes, MidiEvent* e) {
  t.pos += delta_bytes;
  t.bytes_left -= static_cast<uint32_t>(delta_bytes);
  if (t.bytes_left < 3) return MIDIFILE_INVALID;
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
  if (status < 0xF0) {  // a channel message
    uint32_t first = 1;  // where the data bytes start
    if (status < 0x80) {
      if (!t.running_status) return MIDIFILE_INVALID;
      status = t.running_status;
      first = 0;
    } else {
      t.running_status = status;
    }
    used = first + (takes_two(status) ? 2 : 1);
    if (used > avail) return MIDIFILE_INVALID;
    e->data1 = p[first];
    if (takes_two(status)) e->data2 = p[first + 1];
  } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
    t.running_status = 0;
    uint32_t head = 1;
    if (status == 0xFF) {
      e->data1 = p[1];  // the meta type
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
    if (status == 0xFF && e->data1 == kMetaEndOfTrack) t.flags |= MIDITRACK_F_ENDED;
  } else {
    return MIDIFILE_INVALID;
  }
  e->status = status;
  t.pos += used;
  t.bytes_left -= used;
  return MIDIFILE_OK;
}

}  // namespace

size_t midifile_read_vlq(const uint8_t* p, size_t available, uint32_t* value) {
  uint32_t v = 0;
  // Four bytes carry 28 bits, the most the format allows; a longer number
  // is damage, and would overflow.
  for (size_t i = 0; i < available && i < 4; ++i) {
    v = (v << 7) | (p[i] & 0x7F);
    if (!(p[i] & 0x80)) {
      *value = v;
      return i + 1;
    }
  }
  return 0;
}

int midifile_open(const char* name, MidiFile** out) {
  errno = EINVAL;
  if (!out) return MIDIFILE_CANNOT_OPEN;
  *out = nullptr;
  if (!name) return MIDIFILE_CANNOT_OPEN;
  std::vector<char> path(name, name + std::strlen(name) + 1);  // mmioOpenA takes a mutable name
  HMMIO mmio = mmioOpenA(path.data(), nullptr, MMIO_READ | MMIO_ALLOCBUF, kMusicFileLimit);
  if (!mmio) return MIDIFILE_CANNOT_OPEN;  // errno says why

  auto* f = static_cast<MidiFile*>(std::calloc(1, sizeof(MidiFile)));
  if (!f) {
    mmioClose(mmio, 0);
    return MIDIFILE_NO_MEMORY;
  }
  int r = load_image(mmio, f);
  if (r == MIDIFILE_OK) r = midifile_parse(f);
  mmioClose(mmio, 0);
  if (r != MIDIFILE_OK) {
    midifile_close(f);
    return r;
  }
  *out = f;
  return MIDIFILE_OK;
}

int midifile_close(MidiFile* f) {
  if (!f) return MIDIFILE_OK;
  free_image(f);
  std::free(f->tracks);
  std::free(f->heads);
  std::free(f);
  return MIDIFILE_OK;
}

int midifile_info(const MidiFile* f, MidiFileInfo* info) {
  if (!f || !info) return MIDIFILE_OK;
  info->track_count = f->track_count;
  info->format = f->format;
  info->division = f->division;
  info->length = f->length;
  return MIDIFILE_OK;
}

int midifile_rewind(MidiFile* f) {
  f->flags = 0;  // the end of data and any owed 0xF0
  f->pending = {};
  f->current_tick = 0;
  f->events_sent = 0;
  f->head_count = 0;
  f->unreadable_heads = 0;
  for (uint32_t i = 0; i < f->track_count; ++i) {
    MidiTrack& t = f->tracks[i];
    t.bytes_left = t.length;
    t.pos = f->image + t.offset;
    t.tick = 0;
    t.running_status = 0;
    t.flags = 0;
    uint32_t delta = 0;
    if (read_head(f, t, &delta))
      f->heads[f->head_count++] = head_key(delta, i);
    else
      ++f->unreadable_heads;
  }
  for (uint32_t i = f->head_count / 2; i-- > 0;) sift_down(f, i);
  return MIDIFILE_OK;
}

int midifile_parse(MidiFile* f) {
  const uint8_t* img = f->image;
  const uint32_t size = f->image_size;
  if (!img || size < 8 || std::memcmp(img, "MThd", 4) != 0) return MIDIFILE_INVALID;
  uint32_t header = le::be32(img + 4);
  if (header < 6 || header > size - 8) return MIDIFILE_INVALID;
  f->format = le::be16(img + 8);
  f->track_count = le::be16(img + 10);
  f->division = le::be16(img + 12);

  f->heads_examined = 0;
  uint32_t at = 8 + header;
  // Each track needs a chunk header of 8 bytes: a count that cannot fit is
  // refused before a table is made for it.
  if (f->track_count > (size - at) / 8) return MIDIFILE_INVALID;
  std::free(f->tracks);
  std::free(f->heads);
  f->tracks = nullptr;
  f->heads = nullptr;
  f->head_count = 0;
  f->unreadable_heads = 0;
  if (f->track_count > 0) {
    f->tracks = static_cast<MidiTrack*>(std::calloc(f->track_count, sizeof(MidiTrack)));
    f->heads = static_cast<uint64_t*>(std::calloc(f->track_count, sizeof(uint64_t)));
    if (!f->tracks || !f->heads) return MIDIFILE_NO_MEMORY;
  }
  for (uint32_t i = 0; i < f->track_count; ++i) {
    if (size - at < 8 || std::memcmp(img + at, "MTrk", 4) != 0) return MIDIFILE_INVALID;
    uint32_t length = le::be32(img + at + 4);
    at += 8;
    if (length > size - at) return MIDIFILE_INVALID;
    MidiTrack& t = f->tracks[i];
    t.file = f;
    t.offset = at;
    t.length = length;
    at += length;
  }

  midifile_rewind(f);
  for (;;) {
    MidiEvent e;
    int r = midifile_next_event(f, &e, MIDIFILE_NO_LIMIT);
    if (r == MIDIFILE_END_OF_DATA) break;
    if (r != MIDIFILE_OK) return MIDIFILE_INVALID;
    if (e.status == 0xFF && e.data1 == kMetaTempo && e.length != 3) return MIDIFILE_INVALID;
  }
  f->length = f->current_tick;
  midifile_rewind(f);
  return MIDIFILE_OK;
}

int midifile_next_event(MidiFile* f, MidiEvent* e, uint32_t tick_limit) {
  if (f->flags & MIDIFILE_F_END) return MIDIFILE_END_OF_DATA;
  for (;;) {
    if (f->unreadable_heads) return MIDIFILE_INVALID;
    if (f->head_count == 0) {
      f->flags |= MIDIFILE_F_END;
      return MIDIFILE_END_OF_DATA;
    }
    const uint64_t top = f->heads[0];
    MidiTrack& t = f->tracks[top & kTrackMask];
    uint32_t delta = 0;
    const size_t delta_bytes = read_head(f, t, &delta);
    const uint64_t tick = uint64_t{t.tick} + delta;
    // The head was read when its track last moved; bytes changed since
    // (an image damaged in memory) are taken as they stand now.
    if (delta_bytes == 0 || head_key(tick, static_cast<uint32_t>(top & kTrackMask)) != top) {
      requeue_top(f);
      continue;
    }
    if (tick > 0xFFFFFFFFu) return MIDIFILE_INVALID;  // the tick count would wrap
    if (tick > tick_limit) return MIDIFILE_TICK_LIMIT;
    const int r = read_event(f, t, static_cast<uint32_t>(tick), delta_bytes, e);
    requeue_top(f);
    return r;
  }
}

int midifile_write_long(MidiFile* f, MIDIHDR* h, uint32_t delta) {
  if (!f->pending.event) return MIDIFILE_OK;
  uint32_t room = free_bytes(h);
  if (room < kMinFree) return MIDIFILE_OK;
  // Records stay 4-byte aligned, so only whole words of room count.
  uint32_t n = std::min((room - kRecord) & ~3u, f->pending.bytes);
  uint32_t start = h->dwBytesRecorded;
  put_record(h, delta, MEVT_F_LONG | n);
  auto* to = reinterpret_cast<uint8_t*>(h->lpData) + h->dwBytesRecorded;
  uint32_t copy = n;
  if (n > 0 && (f->flags & MIDIFILE_F_OWE_F0)) {
    *to++ = 0xF0;
    --copy;
    f->flags &= ~MIDIFILE_F_OWE_F0;
  }
  std::memcpy(to, f->pending.src, copy);
  f->pending.src += copy;
  to += copy;
  uint32_t padded = (n + 3) & ~3u;
  std::memset(to, 0, padded - n);
  h->dwBytesRecorded = start + kRecord + padded;
  f->pending.bytes -= n;
  if (f->pending.bytes == 0) {
    f->pending = {};
    f->flags &= ~MIDIFILE_F_OWE_F0;
  }
  return MIDIFILE_OK;
}

int midifile_fill(MidiFile* f, MIDIHDR* h, uint32_t tick_limit) {
  h->dwBytesRecorded = 0;
  if (f->pending.event) midifile_write_long(f, h, 0);
  if (f->flags & MIDIFILE_F_END) return MIDIFILE_END_OF_DATA;

  uint32_t carried = 0;  // delta of events that wrote nothing
  while (!f->pending.event && free_bytes(h) >= kMinFree) {
    MidiEvent e;
    int r = midifile_next_event(f, &e, tick_limit);
    if (r == MIDIFILE_END_OF_DATA || r == MIDIFILE_TICK_LIMIT) {
      f->flags |= MIDIFILE_F_END;
      break;
    }
    if (r != MIDIFILE_OK) return MIDIFILE_INVALID;
    uint32_t delta = carried + e.delta;  // both within one pass's 32-bit ticks
    if (e.status < 0xF0) {
      put_record(h, delta, (uint32_t{MEVT_SHORTMSG} << 24) | e.status | (uint32_t{e.data1} << 8) |
                               (uint32_t{e.data2} << 16));
      ++f->events_sent;
      carried = 0;
    } else if (e.status == 0xFF) {
      if (e.data1 == kMetaTempo) {
        if (e.length != 3) return MIDIFILE_INVALID;
        uint32_t tempo = (uint32_t{e.data[0]} << 16) | (uint32_t{e.data[1]} << 8) | e.data[2];
        put_record(h, delta, (uint32_t{MEVT_TEMPO} << 24) | tempo);
        carried = 0;
      } else {
        carried = delta;
      }
    } else {
      f->pending.event = MEVT_F_LONG;
      f->pending.src = e.data;
      f->pending.bytes = e.length;
      if (e.status == 0xF0) {
        ++f->pending.bytes;
        f->flags |= MIDIFILE_F_OWE_F0;
      }
      midifile_write_long(f, h, delta);
      ++f->events_sent;
      carried = 0;
    }
  }
  // The time between the last message and the end of the tune is a rest the
  // stream must still wait out.
  if ((f->flags & MIDIFILE_F_END) && carried > 0 && free_bytes(h) >= kRecord)
    put_record(h, carried, uint32_t{MEVT_NOP} << 24);
  return (f->flags & MIDIFILE_F_END) ? MIDIFILE_END_OF_DATA : MIDIFILE_OK;
}
