/*
 * Implements the growable little-endian byte buffer and the registry of object creators by class
 * name. Writes raise size as they go and grow capacity in steps of n + 10 MiB. A read never goes
 * past size: a short read zeroes the destination, moves position to the end and raises. Creators
 * are stored by namespace-scope initialisers such as the one below and looked up through
 * FindFactory.
 */
#include "engine/image/rwobj.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// One growth step: a full-screen 16-bit image fits many times over, so the
// buffer is rarely moved.
constexpr int64_t kGrowStep = 0xA00000;

using FactoryMap = std::unordered_map<std::string, rwObjCreator>;

// Built on the first registration, which happens during static
// initialisation, so it must not be a namespace-scope object.
FactoryMap& factories() {
  // 100 is only the initial bucket count.
  static FactoryMap map(100);
  return map;
}

// Runs during static initialisation, so the root class is findable before main.
[[maybe_unused]] const bool registeredRwObj = rwObjCTy::RegisterFactory("rwObjCTy", &rwObjCTy::Create);

}  // namespace

RwBuffer::~RwBuffer() { Release(); }

void RwBuffer::Release() {
  bl_free(data);
  data = nullptr;
  size = capacity = position = 0;
}

int32_t rw_write(RwBuffer* buf, const void* src, uint32_t n) {
  // A position outside 0..size raises; when the raise returns, nothing is written.
  if (buf->position < 0 || buf->position > buf->size) {
    bl_break_on_retry(bl_raise(BL_E_BAD_INDEX));
    return buf->position;
  }
  // Computed in 64 bits so that position + n cannot wrap.
  const int64_t end = int64_t(buf->position) + n;
  // >= grows the buffer even for a write that exactly fills it. Example: the first 4-byte write
  // into an empty buffer gives capacity 0 + 4 + 10485760 = 10485764.
  if (end >= buf->capacity) {
    const int64_t capacity = int64_t(buf->capacity) + n + kGrowStep;
    // The fields are int32_t, so the capacity must fit.
    if (capacity > INT32_MAX) {
      bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
      return buf->position;
    }
    void* grown = bl_realloc(buf->data, size_t(capacity));
    if (!grown) return buf->position;  // the raise returned: the old bytes stay
    buf->data = static_cast<uint8_t*>(grown);
    buf->capacity = int32_t(capacity);
  }
  // A zero-length write copies nothing, so src may then be null.
  if (n) std::memcpy(buf->data + buf->position, src, n);
  buf->position = int32_t(end);
  // size only rises: rewriting earlier bytes leaves it as it was.
  if (buf->position > buf->size) buf->size = buf->position;
  return buf->position;
}

int32_t rw_write_u32(RwBuffer* buf, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return rw_write(buf, b, 4);
}

uint32_t rw_remaining(const RwBuffer* buf) {
  if (buf->position < 0 || buf->position > buf->size) return 0;
  return uint32_t(buf->size - buf->position);
}

bool rw_read(RwBuffer* buf, void* dst, uint32_t n) {
  // rw_remaining gives 0 for a bad position, so any non-empty read fails then.
  if (n > rw_remaining(buf)) {
    if (n) std::memset(dst, 0, n);
    buf->position = buf->size;
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  if (n) std::memcpy(dst, buf->data + buf->position, n);
  buf->position += int32_t(n);
  return true;
}

bool rw_read_u32(RwBuffer* buf, uint32_t* value) {
  uint8_t b[4];
  // A failed rw_read has zeroed b, so *value becomes 0.
  const bool ok = rw_read(buf, b, 4);
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return ok;
}

uint32_t rw_read_u32(RwBuffer* buf) {
  uint32_t v = 0;
  rw_read_u32(buf, &v);
  return v;
}

// nothrow makes a failed allocation return null instead of throwing.
rwObjCTy* rwObjCTy::Create() { return new (std::nothrow) rwObjCTy; }

bool rwObjCTy::RegisterFactory(const char* name, rwObjCreator creator) {
  // operator[] overwrites an existing entry, so the later creator wins.
  factories()[name] = creator;
  return true;
}

rwObjCreator rwObjCTy::FindFactory(const char* name) {
  const FactoryMap& map = factories();
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}
