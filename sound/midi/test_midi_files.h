// Test support: Standard MIDI Files built from bytes, written to the work
// directory, and stream buffers decoded back into records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "base/le.h"
#include "platform/audio/midi.h"

namespace midi_test {

using Bytes = std::vector<uint8_t>;

// Appends every byte of `from` to the end of `to`, in order.
inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Writes big-endian, the byte order of SMF chunk lengths: be32(6) gives 00 00 00 06.
inline Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Builds the variable-length number with seven bits per byte, the highest group first, and bit 7
// set on every byte but the last. For example, 200 first gives 0x48; then v becomes 1, and 0x81
// goes in front, so the result is 81 48. Zero gives the single byte 00.
inline Bytes vlq(uint32_t v) {
  Bytes out{uint8_t(v & 0x7F)};
  while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
  return out;
}

// The id is four characters, read whether or not it ends in a terminator. The data's length
// follows, big-endian, then the data itself, with no pad byte.
inline Bytes chunk(const char* id, const Bytes& data) {
  Bytes out(id, id + 4);
  append(out, be32(static_cast<uint32_t>(data.size())));
  append(out, data);
  return out;
}

// An "MThd" chunk of the usual 6 bytes.
inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
  // The header always has six data bytes, each field big-endian. Division is written as given, so
  // 0 makes a file whose division a stream can refuse.
  return chunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                        uint8_t(division >> 8), uint8_t(division)});
}

// Track data built event by event.
struct Track {
  Bytes b;
  // Bytes go in as given, with no running-status compression and no checks.
  Track& raw(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  Track& delta(uint32_t ticks) {
    append(b, vlq(ticks));
    return *this;
  }
  // The channel is ORed into the status byte's low nibble, so it must be below 16 to leave the
  // status intact.
  Track& on(uint32_t dt, uint8_t key, uint8_t vel = 100, uint8_t ch = 0) {
    return delta(dt).raw({uint8_t(0x90 | ch), key, vel});
  }
  // A real note-off (0x8n) with release velocity 0, not a note-on of velocity 0.
  Track& off(uint32_t dt, uint8_t key, uint8_t ch = 0) { return delta(dt).raw({uint8_t(0x80 | ch), key, 0}); }
  Track& program(uint32_t dt, uint8_t prog, uint8_t ch = 0) { return delta(dt).raw({uint8_t(0xC0 | ch), prog}); }
  // Microseconds per quarter note, as a 24-bit big-endian value; bits above 24 are dropped. For
  // example, 500000 is 0x07A120, written 07 A1 20.
  Track& tempo(uint32_t dt, uint32_t us) {
    return delta(dt).raw({0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
  }
  Track& meta(uint32_t dt, uint8_t type, const Bytes& data) {
    delta(dt).raw({0xFF, type});
    append(b, vlq(static_cast<uint32_t>(data.size())));
    append(b, data);
    return *this;
  }
  // The status byte is written unchanged, then a variable-length count and the data.
  Track& sysex(uint32_t dt, uint8_t status, const Bytes& data) {
    delta(dt).raw({status});
    append(b, vlq(static_cast<uint32_t>(data.size())));
    append(b, data);
    return *this;
  }
  // Nothing stops events being added after this end-of-track meta; the tests call it last.
  Track& end(uint32_t dt = 0) { return delta(dt).raw({0xFF, 0x2F, 0x00}); }
  Bytes chunk() const { return midi_test::chunk("MTrk", b); }
};

// The track count is taken from the list. The tracks are written in list order, each as an MTrk
// chunk.
inline Bytes smf(uint16_t format, uint16_t division, std::initializer_list<Track> tracks) {
  Bytes out = header(format, static_cast<uint16_t>(tracks.size()), division);
  for (const Track& t : tracks) append(out, t.chunk());
  return out;
}

// The file wrapped in a RIFF "RMID" form, its "data" chunk after another chunk.
inline Bytes rmid(const Bytes& file) {
  Bytes body{'R', 'M', 'I', 'D'};
  Bytes info{'I', 'N', 'F', 'O', 3, 0, 0, 0, 'a', 'b', 'c', 0};  // odd size, padded
  append(body, info);
  Bytes data{'d', 'a', 't', 'a'};
  Bytes size(4);
  // RIFF sizes are little-endian, unlike SMF's. The data chunk's size counts the file's bytes
  // only, not the pad byte added below.
  le::put32(size.data(), static_cast<uint32_t>(file.size()));
  append(data, size);
  append(data, file);
  if (file.size() & 1) data.push_back(0);
  append(body, data);
  Bytes out{'R', 'I', 'F', 'F'};
  // The `size` bytes are reused. The RIFF size counts everything from "RMID" on, but not the eight
  // bytes of the RIFF id and size.
  le::put32(size.data(), static_cast<uint32_t>(body.size()));
  append(out, size);
  append(out, body);
  return out;
}

// The file goes in the current directory, truncated first. A failed write is not reported, and the
// full path is returned either way.
inline std::string write_file(const std::string& name, const Bytes& bytes) {
  std::string path = (std::filesystem::current_path() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One record of a stream buffer.
struct Record {
  uint32_t delta;
  uint32_t event;
  Bytes data = {};  // a long message's bytes
  bool operator==(const Record&) const = default;
};

inline void PrintTo(const Record& r, std::ostream* os) {
  *os << "{delta " << r.delta << ", event 0x" << std::hex << r.event << std::dec;
  if (!r.data.empty()) *os << ", " << r.data.size() << " bytes";
  *os << "}";
}

// Each record takes 12 bytes: the delta at offset 0, an unread dword at 4, and the event at 8. A
// long event's low 24 bits give its byte count, and the next record starts at that count rounded
// up to four: 5 bytes of data take 8. Reading stops once fewer than 12 recorded bytes remain.
inline std::vector<Record> records(const MIDIHDR& h) {
  std::vector<Record> out;
  const auto* p = reinterpret_cast<const uint8_t*>(h.lpData);
  size_t at = 0;
  while (at + 12 <= h.dwBytesRecorded) {
    Record r{le::u32(p + at), le::u32(p + at + 8), {}};
    at += 12;
    if (r.event & MEVT_F_LONG) {
      uint32_t n = r.event & 0xFFFFFF;
      r.data.assign(p + at, p + at + n);
      at += (n + 3) & ~3u;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Status in the low byte, then the two data bytes: short_msg(0x80, 67) is 0x4380.
inline uint32_t short_msg(uint8_t status, uint8_t d1, uint8_t d2 = 0) {
  return status | (uint32_t{d1} << 8) | (uint32_t{d2} << 16);
}

}  // namespace midi_test
