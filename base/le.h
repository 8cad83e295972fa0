// Little-endian field access for everything that reaches a file or a stream
// (BMP and DIB headers, serialised images, WAV, MIDI, fonts). Fields are read
// one by one from bytes; structs are never written or read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace le {

inline uint16_t u16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t u32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int16_t i16(const void* p) { return static_cast<int16_t>(u16(p)); }
inline int32_t i32(const void* p) { return static_cast<int32_t>(u32(p)); }

inline void put16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// Big-endian reads, for the formats that are (MIDI, MPEG headers).
inline uint16_t be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// Appends fields to a growing byte buffer (any container of uint8_t with
// insert/end), for writers that build a header before writing it.
template <class Buf>
void append16(Buf& out, uint16_t v) {
  uint8_t b[2];
  put16(b, v);
  out.insert(out.end(), b, b + 2);
}
template <class Buf>
void append32(Buf& out, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace le
