// Bitmap fonts: the description record (the first 4128 bytes) with its
// glyph image (the rest: a BMP when it starts with "BM", else a TGA; none
// when there is no rest), loaded by name and drawn as text sprites draw.
#include <algorithm>
#include <cstring>

#include "engine/frame/fnt.h"
#include "engine/image/img_row.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

void font(const uint8_t* data, size_t size) {
  static const bool ready = (fnt_system_init(), true);
  (void)ready;
  const size_t record = std::min(size, FNT_FILE_SIZE);
  scratch_file("font.fda", data, record);
  scratch_remove("font.bmp");
  scratch_remove("font.tga");
  if (size > record) {
    const bool bmp = size - record >= 2 && data[record] == 'B' && data[record + 1] == 'M';
    scratch_file(bmp ? "font.bmp" : "font.tga", data + record, size - record);
  }
  FontData* f = fnt_load((scratch_dir() + "/font").c_str());
  if (!f) return;
  static imgRowCTy target;
  if (!target.buffer) {
    const pelFmtCTy desc(pel_FMT_R5G6B5, nullptr);
    target.SetSize(64, 16, &desc);
  }
  const uint32_t how = choice(data, size);
  char text[17];
  for (size_t i = 0; i < 16; ++i) text[i] = char(how * (i + 7) >> (i % 8));
  text[16] = 0;
  if (!text[0]) text[0] = '0';
  fnt_text_width(f, text);
  fnt_draw_string(f, text, int32_t(how % 5) - 2, 2, rectCTy{0, 0, 64, 16}, &target);
  fnt_draw_string(f, "0123456789 \t", -3, -1, rectCTy{2, 1, 60, 14}, &target);
  fnt_free(f);
}

}  // namespace vr_fuzz
