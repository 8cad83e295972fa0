// Multi-frame picture files: opened and read whole, every frame's header taken
// and the frame decoded (whole, and a part of it) into 16-bit pixels.
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "engine/frame/gfx.h"
#include "engine/frame/multiframe.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

void frame_file(const uint8_t* data, size_t size) {
  static const bool ready = (g_pixel_format(16), true);
  (void)ready;
  const std::string path = scratch_file("in.frm", data, size);
  FrameFile* f = nullptr;
  if (bl_try([&] { f = FrameFile::Open(path.c_str()); })) bl_try_catch();
  if (!f) return;
  static std::vector<uint16_t> out;
  for (uint32_t i = 0; i < f->FrameCount() && i < 256; ++i) {
    FrameHeader h;
    if (!FrameFile::GetFrame(f, i, &h)) continue;
    if (h.width <= 0 || h.height <= 0) continue;
    // The whole frame when it is small; its top-left corner and a strip
    // from its middle in any case.
    const int32_t w = h.width < 64 ? h.width : 64, hh = h.height < 64 ? h.height : 64;
    const rectCTy rects[] = {{0, 0, w, hh}, {h.width / 2, h.height / 2, h.width - h.width / 2 < 8 ? h.width - h.width / 2 : 8, 1}};
    for (const rectCTy& r : rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      out.assign(size_t(r.w) * size_t(r.h) + 1, 0xEEEE);
      frame_decode(h, r, out.data(), r.w, f->Palette());
      if (out.back() != 0xEEEE) std::abort();  // written past the rows
    }
  }
  FrameFile::Close(f);
}

}  // namespace vr_fuzz
