#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/image/img.h"
#include "engine/image/img_row.h"
#include "engine/image/pal.h"
#include "engine/image/test_touch.h"
#include "fuzz/decode.h"
#include "fuzz/draw.h"
#include "fuzz/fuzz.h"
#include "fuzz/rw.h"
#include "img/test_touch.h"
#include "platform/window/msgbox.h"
#include "platform/window/msgbox_seams.h"

namespace vr_fuzz {

namespace {

// The choice a headless box would make, without printing the text: an
// input that is refused often would otherwise fill the fuzzer's output.
int quiet_box(HWND, const char*, const char*, UINT type) { return msgbox_headless_answer(type); }

std::string make_scratch_dir() {
  std::error_code error;
  const std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : ".";
  const std::string dir = base + "/vr_fuzz_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir, error);
  return dir;
}

void remove_scratch_dir() {
  std::error_code error;
  std::filesystem::remove_all(scratch_dir(), error);
}

}  // namespace

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  msgbox_set_answerer(quiet_box);
  std::atexit(remove_scratch_dir);
}

const std::string& scratch_dir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& dir = *new std::string(make_scratch_dir());
  return dir;
}

std::string scratch_file(const char* name, const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/" + name;
  // A new file each time: rewriting one in place may wait for the disk.
  std::remove(path.c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

void scratch_remove(const char* name) { std::remove((scratch_dir() + "/" + name).c_str()); }

uint32_t choice(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u ^ uint32_t(size);
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h ^ (h >> 16);
}

// ---- drawing ----

namespace {

imgRowCTy& destination(uint32_t fmt) {
  // One image per format, made once: a new one per input would only cost.
  static imgRowCTy images[11];
  imgRowCTy& img = images[fmt];
  if (!img.buffer) {
    const pelFmtCTy desc(fmt, nullptr);
    img.SetSize(16, 12, &desc);
  }
  return img;
}

}  // namespace

void draw_onto_small(imgCTy& img, uint32_t how) {
  static const uint32_t kFormats[] = {pel_FMT_R5G6B5, pel_FMT_X1R5G5B5, pel_FMT_X8R8G8B8, pel_FMT_R8G8B8,
                                      pel_FMT_A8R8G8B8};
  static const uint32_t kModes[] = {opCopy, opAlpha, opBlend, opBlendAlpha, opAdd, opStretch, opMultiply, opPremul};
  // The plain draw every game sprite does, partly clipped, onto the display's format.
  img.Draw(&destination(pel_FMT_R5G6B5), -1, 2, nullptr);
  // One more chosen by the bytes: format, mode, stretch, mirror, a source rectangle.
  imgRowCTy& dst = destination(kFormats[how % 5]);
  DrawParams params;
  params.mode = kModes[(how >> 3) % 8];
  params.alpha = (how >> 6) & 1 ? 128 : 256;
  if ((how >> 7) & 1) {
    params.scaled = 1;
    params.scaleX = (how >> 8) & 1 ? 1.5f : 0.5f;
    params.scaleY = (how >> 9) & 1 ? 0.75f : 2.0f;
  }
  const rectCTy part{1, 1, 7, 5};
  const rectCTy* src = (how >> 10) & 1 ? &part : nullptr;
  const int32_t x = (how >> 11) & 1 ? 3 : -2, y = (how >> 12) & 1 ? 1 : -3;
  if ((how >> 13) & 1)
    img.DrawExMirrorH(&dst, x, y, src, &params);
  else
    img.DrawEx(&dst, x, y, src, &params);
}

const palCTy& owner_palette() {
  static palCTy pal;
  if (!pal.entries) {
    uint8_t quads[256 * 4];
    for (int i = 0; i < 256 * 4; ++i) quads[i] = uint8_t(i * 7 + 3);
    pal.SetFromQuads(quads, 256);
  }
  return pal;
}

uint32_t touch_pixels(imgCTy& img) {
  if (img.width <= 0 || img.height <= 0 || int64_t{img.width} * img.height > (1 << 16)) return 0;
  return vr_test::touch_pixels(img);
}

uint32_t touch_image(vorel::g::Image& img) {
  if (int64_t{img.width} * img.height > (1 << 18)) return 0;
  return vorel::g::test::touch_pixels(img);
}

}  // namespace vr_fuzz
