// The LZ packer over any bytes, fed and flushed in pieces the bytes choose;
// what it packs must read back, by the format's own rules, as the input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/lz.h"
#include "base/test_lz.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

namespace {

using Bytes = std::vector<uint8_t>;


// The packer's callbacks have no user pointer: the state of one call.
const uint8_t* g_rest;
size_t g_rest_size;
uint8_t g_in[97];
size_t g_piece;
uint8_t g_out[61];
Bytes* g_packed;

uint32_t fill() {
  const size_t n = g_rest_size < g_piece ? g_rest_size : g_piece;
  if (n) std::memcpy(g_in, g_rest, n);
  g_rest += n;
  g_rest_size -= n;
  return uint32_t(n);
}

void flush(uint32_t count) { g_packed->insert(g_packed->end(), g_out, g_out + count); }

}  // namespace

void lz_pack(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return;  // the window is 8 KiB: longer inputs show nothing new
  const uint32_t how = choice(data, size);
  Bytes packed;
  int32_t result = 0;
  int32_t code = 0;
  if (how & 1) {
    // All at once into one buffer with room for the worst case.
    packed.resize(size + size / 8 + 16);
    code = bl_try([&] { result = bl_pack(nullptr, data, uint32_t(size), nullptr, packed.data(), uint32_t(packed.size())); });
    if (result > 0) packed.resize(size_t(result));
  } else {
    // In pieces of 1 to 97 bytes, out through a buffer of 1 to 61 bytes.
    g_piece = 1 + (how >> 1) % sizeof g_in;
    const size_t first = g_piece < size ? g_piece : size;
    std::memcpy(g_in, data, first);
    g_rest = data + first;
    g_rest_size = size - first;
    g_packed = &packed;
    const uint32_t capacity = 1 + (how >> 8) % sizeof g_out;
    code = bl_try([&] { result = bl_pack(fill, g_in, uint32_t(first), flush, g_out, capacity); });
  }
  if (code) bl_try_catch();
  if (code || result < 0 || size_t(result) != packed.size()) std::abort();
  const auto back = vr_test::lz_unpack(packed);
  if (!back || back->data != Bytes(data, data + size)) std::abort();
}

}  // namespace vr_fuzz
