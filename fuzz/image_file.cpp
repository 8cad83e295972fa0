// Picture files through the engine's image loaders, as the game loads its
// pictures: BMP ("BM"), JPEG (FF D8) and depth text (starting with a digit,
// a sign or a blank) into plain images, anything else as TGA into a plain
// and an alpha-run image; then drawn.
#include <cctype>

#include "base/error.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_row.h"
#include "fuzz/draw.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

namespace {

template <class Load>
void loaded(imgCTy& img, uint32_t how, Load&& load) {
  bool ok = false;
  if (bl_try([&] { ok = load(); })) {
    bl_try_catch();
    return;
  }
  if (!ok) return;
  touch_pixels(img);
  if (img.pelFmt.fmt != pel_FMT_D32) draw_onto_small(img, how);
}

}  // namespace

void image_file(const uint8_t* data, size_t size) {
  const uint32_t how = choice(data, size);
  const uint8_t first = size ? data[0] : 0;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    const std::string path = scratch_file("in.bmp", data, size);
    imgRowCTy img;
    loaded(img, how, [&] { return img.LoadBMP(path.c_str()); });
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    const std::string path = scratch_file("in.jpg", data, size);
    imgRowCTy img;
    loaded(img, how, [&] { return img.LoadJPG(path.c_str()); });
  } else if (std::isdigit(first) || first == '-' || first == '+' || std::isspace(first)) {
    const std::string path = scratch_file("in.txt", data, size);
    imgRowCTy img;
    loaded(img, how, [&] { return img.LoadDepthTXT(path.c_str()); });
  } else {
    const std::string path = scratch_file("in.tga", data, size);
    imgRowCTy img;
    loaded(img, how, [&] { return img.LoadTGA(path.c_str()); });
    imgAlpha alpha;
    loaded(alpha, how >> 3, [&] { return alpha.LoadTGA(path.c_str()); });
  }
}

}  // namespace vr_fuzz
