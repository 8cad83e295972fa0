// What the serialised-image targets share: an RwBuffer over exactly the
// bytes (so the sanitizer sees a read past them), read into a new object of
// the class by copying and (where the class can) by mapping in place, then
// drawn. A palette kind 2 record gets its palette from its owner first.
#pragma once

#include <cstring>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/image/img.h"
#include "engine/image/pal.h"
#include "engine/image/rwobj.h"
#include "fuzz/draw.h"

namespace vr_fuzz {

// The palette an owner supplies for a record of palette kind 2.
const palCTy& owner_palette();

template <class T>
void read_record(const uint8_t* data, size_t size, uint32_t how, bool maps) {
  if (size > 0x7FFFFFFF) return;
  for (bool mapped : {false, true}) {
    if (mapped && !maps) break;
    RwBuffer buf;
    buf.data = static_cast<uint8_t*>(bl_malloc(size ? size : 1));
    if (size) std::memcpy(buf.data, data, size);
    buf.size = buf.capacity = int32_t(size);
    T img;
    bool ok = false;
    if (bl_try([&] { ok = mapped ? img.ReadMapped(&buf) : img.Read(&buf); })) {
      bl_try_catch();
      continue;
    }
    if (!ok) continue;
    if (img.pelFmt.HasPlaceholder()) img.SetPalette(&owner_palette());
    touch_pixels(img);
    draw_onto_small(img, mapped ? how >> 5 : how);
  }
}

}  // namespace vr_fuzz
