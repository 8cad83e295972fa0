#include "img/pel_fmt.h"

#include <algorithm>
#include <memory>

#include "base/le.h"

namespace vorel::g {

namespace {
// Indexed by format id from 0 to kMaxId, so it agrees with each layout's bytes constant in
// pixel.h; entry 0 covers the id-less default format.
constexpr uint32_t kBytesPerPixel[PelFmt::kMaxId + 1] = {4, 3, 4, 4, 2, 2, 2, 2, 2, 1, 2, 4};
}

// An id past the table counts 4 bytes, so an unknown id never reads outside the array.
uint32_t bytes_per_pixel(uint32_t id) { return id <= PelFmt::kMaxId ? kBytesPerPixel[id] : 4; }

const uint8_t* channel_table_data(unsigned n, unsigned m) {
// Each expansion compares the runtime pair with one compile-time pair and returns that table. The
// list must match the pairs is_channel_pair allows, because channel_table fails to compile for any
// other pair.
#define VR_TABLE(N, M) \
  if (n == N && m == M) return channel_table<N, M>.v;
  VR_TABLE(1, 4) VR_TABLE(1, 8) VR_TABLE(4, 1) VR_TABLE(4, 5) VR_TABLE(4, 6) VR_TABLE(4, 8)
  VR_TABLE(5, 4) VR_TABLE(5, 6) VR_TABLE(5, 8) VR_TABLE(6, 4) VR_TABLE(6, 5) VR_TABLE(6, 8)
  VR_TABLE(8, 1) VR_TABLE(8, 4) VR_TABLE(8, 5) VR_TABLE(8, 6)
#undef VR_TABLE
  return nullptr;
}

uint32_t convert_packed(uint32_t value, uint32_t from_id, uint32_t to_id) {
  // Decodes value in the from_id layout, then converts it. Index, raw and unknown source ids give
  // 0, and convert_value also gives 0 for a target id that is not a direct-colour format.
  switch (from_id) {
    case Rgb888::id: return convert_value(from_packed<Rgb888>(value), to_id);
    case Rgbx8888::id: return convert_value(from_packed<Rgbx8888>(value), to_id);
    case Rgba8888::id: return convert_value(from_packed<Rgba8888>(value), to_id);
    case Rgb565::id: return convert_value(from_packed<Rgb565>(value), to_id);
    case Rgbx5551::id: return convert_value(from_packed<Rgbx5551>(value), to_id);
    case Rgba5551::id: return convert_value(from_packed<Rgba5551>(value), to_id);
    case Rgbx4444::id: return convert_value(from_packed<Rgbx4444>(value), to_id);
    case Rgba4444::id: return convert_value(from_packed<Rgba4444>(value), to_id);
    default: return 0;
  }
}

namespace {
// The packed value stored at p in a pixel of n bytes.
uint32_t read_packed(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  // Bytes are little-endian: for n = 3 the bytes 0x11, 0x22, 0x33 read as 0x332211. Reads stop
  // after 4 bytes.
  for (uint32_t i = 0; i < n && i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}
void write_packed(uint8_t* p, uint32_t n, uint32_t v) {
  // Bytes past the fourth are written as 0, so every byte of the pixel is set.
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i < 4 ? v >> (8 * i) : 0);
}
}  // namespace

void Palette::set_entries(const uint8_t* quads, uint32_t n) {
  // The new entries are Rgba8888, 4 bytes each, stored little-endian so that entry() reads them
  // back through read_packed.
  entries.assign(static_cast<size_t>(n) * 4, 0);
  count = n;
  fmt = PelFmt::Rgba8888;
  for (uint32_t i = 0; i < n; ++i) le::put32(&entries[size_t{i} * 4], le::u32(quads + size_t{i} * 4));
  // Resetting cache_fmt makes the next converted() rebuild the table instead of returning colours
  // of the old entries.
  cache_fmt = 0;
}

void Palette::assign(const Palette& other) {
  if (this == &other) return;
  count = other.count;
  fmt = other.fmt;
  cache_fmt = 0;
  entries = other.entries;
  // Cuts or pads the byte vector to exactly count entries of fmt, which is the bound entry()
  // checks against.
  entries.resize(static_cast<size_t>(count) * bytes_per_pixel(fmt));
}

void Palette::release() {
  // Swapping with empty vectors frees their memory, which clear() would keep.
  std::vector<uint8_t>().swap(entries);
  std::vector<uint8_t>().swap(cache);
  cache_fmt = 0;
}

uint32_t Palette::entry(uint32_t index, uint32_t to_id) const {
  if (count == 0) return 0;
  // converted() relies on this when it asks for indices up to 255 on a shorter palette.
  if (index >= count) index = 0;
  const uint32_t n = bytes_per_pixel(fmt);
  const size_t at = size_t{index} * n;
  // If entries is shorter than count implies, this returns 0 instead of reading past the vector.
  if (at + n > entries.size()) return 0;
  return convert_packed(read_packed(&entries[at], n), fmt, to_id);
}

const uint8_t* Palette::converted(uint32_t to_id) {
  // A hit needs the same format and a built table; cache_fmt 0 marks the table stale.
  if (cache_fmt == to_id && !cache.empty()) return cache.data();
  const uint32_t n = bytes_per_pixel(to_id);
  // At least 256 entries. For example, 3 entries converted to Rgb565 give 256 * 2 = 512 bytes, and
  // entries 3 to 255 repeat entry 0.
  const uint32_t total = std::max(count, kMinTableEntries);
  cache.assign(size_t{total} * n, 0);
  cache_fmt = to_id;
  for (uint32_t i = 0; i < total; ++i) write_packed(&cache[size_t{i} * n], n, entry(i, to_id));
  return cache.data();
}

uint32_t Palette::nearest(const uint8_t* bgr) const {
  uint32_t best = 0;
  // Only a squared distance below 10000 replaces the default index 0, and the strict < keeps the
  // lower index on ties.
  int32_t best_distance = 10000;
  for (uint32_t i = 0; i < count; ++i) {
    // Rgbx8888 holds blue in bits 0-7, green in 8-15 and red in 16-23, matching bgr[0], bgr[1] and
    // bgr[2].
    const uint32_t c = entry(i, PelFmt::Rgbx8888);
    const int32_t db = static_cast<int32_t>(c & 0xFF) - bgr[0];
    const int32_t dg = static_cast<int32_t>((c >> 8) & 0xFF) - bgr[1];
    const int32_t dr = static_cast<int32_t>((c >> 16) & 0xFF) - bgr[2];
    const int32_t d = db * db + dg * dg + dr * dr;
    if (d == 0) return i;
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

PelFmt::~PelFmt() {
  if (owned && palette) {
    palette->release();
    delete palette;
  }
}

PelFmt& PelFmt::operator=(const PelFmt& other) {
  if (this == &other) return *this;
  // The copy is built before this descriptor's own palette is released, so assigning from a
  // descriptor that points at that same palette still copies live data.
  std::unique_ptr<Palette> copy;
  if (other.palette) {
    copy = std::make_unique<Palette>();
    copy->assign(*other.palette);
  }
  id = other.id;
  if (owned && palette) {
    palette->release();
    delete palette;
  }
  palette = nullptr;
  if (copy) {
    palette = copy.release();
    owned = 1;
  }
  return *this;
}

uint32_t PelFmt::convert(uint32_t value, uint32_t to_id) const {
  // With a palette, value is an index and the palette answers, whatever id says.
  if (palette) return palette->entry(value, to_id);
  return convert_packed(value, id, to_id);
}

uint32_t PelFmt::pack_rgba(const g::Rgba8888& colour) const {
  if (!palette) return convert_value(colour, id);
  // The low three bytes of the Rgba8888 value are blue, green and red; alpha is not compared.
  const uint8_t bgr[3] = {static_cast<uint8_t>(colour.value), static_cast<uint8_t>(colour.value >> 8),
                          static_cast<uint8_t>(colour.value >> 16)};
  return palette->nearest(bgr);
}

}  // namespace vorel::g
