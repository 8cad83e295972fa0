/*
 * Keeps one process-wide table that turns kernel objects into HANDLE values and back.
 * insert_handle stores an object in a free or new slot and encodes the slot with that slot's
 * generation. find_handle returns the object only while the slot is live, the generation matches
 * and the kind fits. remove_if and remove_handle take the object out and bump the generation, so
 * handles made earlier for that slot stop matching. All table access is under one mutex; callers
 * get shared_ptr copies, so an object outlives its handle while anyone still uses it.
 */
#include "platform/kernel/kernel_handle.h"

#include <mutex>
#include <vector>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_internal.h"

namespace platform::kernel {
namespace {

// A handle is (generation << 24 | slot + 1) << 2: never null, a multiple of 4
// as on Windows, never one of the negative pseudo-handles, and a stale handle
// whose slot was reused is refused through the generation.
constexpr uint32_t kMaxSlots = 1u << 22;

struct Slot {
  std::shared_ptr<Object> object;
  uint32_t generation = 0;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> free_slots;
};

Table& table() {
  // Never deleted, so no static destructor can free the table while another thread still uses it.
  static Table* t = new Table;  // threads may still use handles during exit
  return *t;
}

HANDLE make_handle(uint32_t slot, uint32_t generation) {
  // Slot 5 with generation 3 gives (0x03000000 | 6) << 2 = 0x0C000018; slot 0 with generation 0
  // gives 4.
  uintptr_t v = ((static_cast<uintptr_t>(generation & 0xFF) << 24) | (slot + 1)) << 2;
  return reinterpret_cast<HANDLE>(v);
}

bool split_handle(HANDLE h, uint32_t& slot, uint32_t& generation) {
  auto v = reinterpret_cast<uintptr_t>(h);
  // Rejects null, values that are not a multiple of 4, and anything above 32 bits once shifted,
  // which covers the negative pseudo-handles.
  if (v == 0 || (v & 3) || v > (uintptr_t{0xFFFFFFFF} << 2)) return false;
  v >>= 2;
  uint32_t s = static_cast<uint32_t>(v & 0xFFFFFF);
  if (s == 0) return false;
  slot = s - 1;
  generation = static_cast<uint32_t>(v >> 24) & 0xFF;
  return true;
}

}  // namespace

HANDLE insert_handle(std::shared_ptr<Object> object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t slot;
  if (!t.free_slots.empty()) {
    // The most recently freed slot is reused first; its generation has already been bumped, so the
    // new handle differs from the old one.
    slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    if (t.slots.size() >= kMaxSlots) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return nullptr;
    }
    slot = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  t.slots[slot].object = std::move(object);
  return make_handle(slot, t.slots[slot].generation);
}

std::shared_ptr<Object> find_handle(HANDLE h, Kind kind) {
  uint32_t slot, generation;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (split_handle(h, slot, generation) && slot < t.slots.size()) {
    Slot& s = t.slots[slot];
    // The generation is compared on its low 8 bits, the part encoded in the handle.
    if (s.object && (s.generation & 0xFF) == generation && s.object->kind == kind) return s.object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<Object> remove_if(HANDLE h, bool (*accept)(Kind)) {
  uint32_t slot, generation;
  std::shared_ptr<Object> out;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (split_handle(h, slot, generation) && slot < t.slots.size()) {
      Slot& s = t.slots[slot];
      if (s.object && (s.generation & 0xFF) == generation && accept(s.object->kind)) {
        out = std::move(s.object);
        s.object.reset();
        // Invalidates every handle made for this slot before.
        ++s.generation;
        t.free_slots.push_back(slot);
      }
    }
  }
  if (!out) SetLastError(ERROR_INVALID_HANDLE);
  return out;  // the object may be destroyed here, outside the table lock
}

std::shared_ptr<Object> remove_handle(HANDLE h, Kind kind) {
  switch (kind) {
    case Kind::File: return remove_if(h, [](Kind k) { return k == Kind::File; });
    case Kind::Mapping: return remove_if(h, [](Kind k) { return k == Kind::Mapping; });
    case Kind::Thread: return remove_if(h, [](Kind k) { return k == Kind::Thread; });
    case Kind::Find: return remove_if(h, [](Kind k) { return k == Kind::Find; });
  }
  return nullptr;
}

}  // namespace platform::kernel

BOOL CloseHandle(HANDLE h) {
  // Search handles have FindClose of their own.
  return platform::kernel::remove_if(h, [](platform::kernel::Kind k) {
           // Any kind but Find; FALSE for an invalid, closed or search handle.
           return k != platform::kernel::Kind::Find;
         }) ? TRUE : FALSE;
}
