// The configuration file, as start-up reads it (inside a try frame, over
// the defaults) and exit writes it back; what was read must save and read
// back as itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "engine/frame/cfg.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

namespace {

void load(cfgCTy& cfg, const char* path) {
  if (bl_try([&] { cfg.Load(path); })) bl_try_catch();
}

}  // namespace

void config(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.cfg", data, size);
  cfgCTy cfg;
  cfg.SetInt("FULL_SCREEN", 0);
  cfg.SetStr("WND_NAME", "Rorez Evozu Veza");
  load(cfg, path.c_str());
  int64_t sum = 0;
  for (const char* key : {"FULL_SCREEN", "SCR_LX", "SCR_BPP", "FPS_LIMIT", "best_result", "music", "snd_volume"})
    sum += cfg.GetInt(key);
  (void)sum;
  cfg.SetInt("best_result", 1234);
  const std::string saved = scratch_dir() + "/saved.cfg";
  std::remove(saved.c_str());
  if (!cfg.Save(saved.c_str())) std::abort();
  cfgCTy back;
  load(back, saved.c_str());
  if (back.Count() != cfg.Count()) std::abort();
  for (uint32_t i = 0; i < cfg.Count(); ++i)
    if (std::strcmp(back.At(i)->name, cfg.At(i)->name) != 0 || std::strcmp(back.At(i)->value, cfg.At(i)->value) != 0)
      std::abort();
}

}  // namespace vr_fuzz
