#include "sound/sound.h"
#include "sound/sound_seams.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/array.h"
#include "base/error.h"
#include "base/format.h"
#include "base/path.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"
#include "sound/channel.h"
#include "sound/mp3.h"
#include "sound/ogg.h"
#include "sound/sound_limit.h"
#include "sound/wav.h"
#include "vorel/file.h"

namespace {

bool g_on = false;
DynArray g_cache{};
SoundInstance* g_voices[kChnCount];
int32_t g_listener_x = 0, g_listener_y = 0;
int32_t g_category_volume[2] = {100, 100};
bool g_category_enabled[2] = {true, true};
SndLoadFailureHook g_failure_hook = nullptr;

// Every category above 0 shares the volume of category 1.
int category_index(uint32_t category) { return category == 0 ? 0 : 1; }

bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

SoundSample* cached(uint32_t i) {
  SoundSample* s = nullptr;
  bl_array_get(&g_cache, i, &s);
  return s;
}

// The user value a channel plays an instance's sound under.
const void* identity_of(const SoundInstance* inst) {
  if (inst->type == SND_TYPE_WAV) return &static_cast<WavSource*>(inst->source)->info;
  return inst->source;
}

// Distance to the listener, truncated (squares in 64 bits: far positions
// must not wrap round to near ones).
int64_t distance(const SoundInstance* inst) {
  const double dx = static_cast<double>(int64_t{inst->x} - g_listener_x);
  const double dy = static_cast<double>(int64_t{inst->y} - g_listener_y);
  return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
}

void free_source(uint32_t type, void* source) {
  switch (type) {
    case SND_TYPE_WAV: wav_free(static_cast<WavSource*>(source)); break;
    case SND_TYPE_MP3: mp3_free(static_cast<Mp3Source*>(source)); break;
    case SND_TYPE_OGG: ogg_free(static_cast<OggSource*>(source)); break;
    default: break;
  }
}

// Splits a path into directory (with its final separator), name and
// extension, each as long as it needs to be.
struct PathParts {
  std::string dir, name, ext;
};

PathParts split(const char* path) {
  const size_t n = std::strlen(path) + 1;
  std::vector<char> dir(n), name(n), ext(n);
  bl_split_path(path, dir.data(), n, name.data(), n, ext.data(), n);
  return PathParts{dir.data(), name.data(), ext.data()};
}

// "%s/%s%s" and "%s/%s%d%s"; a name without a directory stays where it is
// rather than moving to the root directory.
std::string join(const PathParts& p, int variant) {
  std::string out = p.dir.empty() ? std::string() : p.dir + "/";
  out += p.name;
  if (variant > 0) out += std::to_string(variant);
  out += p.ext;
  return out;
}

// Why the file `name` gave no sound: it cannot be read (opened as the
// sources open it, so nothing waits on a FIFO or a device, and found past
// the sound limit as they find it), is empty where it ends (found by
// reading, whatever length it says), or its bytes are no sound of the kind
// its extension names.
std::string failure_reason(const char* name, uint32_t type, bool known_type) {
  if (!known_type) return "unknown sound format (the game plays .wav, .mp3 and .ogg files)";
  uint64_t size = 0;
  const int fd = plat::open_read(name, kSoundFileLimit, &size);
  if (fd < 0) return snd_read_failure(errno, kSoundFileLimit);
  plat::close_file(fd);
  if (size == 0) return "the file is empty";
  switch (type) {
    case SND_TYPE_WAV: return "damaged or cut short: no RIFF/WAVE sound of 8- or 16-bit PCM in one or two channels";
    case SND_TYPE_MP3: return "damaged or cut short: no MPEG audio frame to start from";
    default: return "damaged or cut short: no Ogg Vorbis sound of one or two channels";
  }
}

// The names of the files that gave no sound since the interface came on:
// each is tried once, so that a broken or oversized sound costs nothing at
// every later play.
std::set<std::string>& failed_names() {
  static auto* names = new std::set<std::string>;
  return *names;
}

// A name as the failed names hold it: lower-cased as the cache compares
// names, and with one "/" where a one-shot's "%s/%s" doubled it.
std::string name_key(const char* name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  return key;
}

}  // namespace

void snd_set_load_failure_hook(SndLoadFailureHook hook) { g_failure_hook = hook; }

void snd_init(HWND window) {
  g_on = false;
  TryFrame frame;
  const int32_t code = frame.run([&] {
    chn_init(window);
    bl_array_create(&g_cache, 10, sizeof(SoundSample*), 10);
    for (SoundInstance*& v : g_voices) v = nullptr;
    g_category_volume[0] = g_category_volume[1] = 100;
    g_category_enabled[0] = g_category_enabled[1] = true;
    g_listener_x = g_listener_y = 0;
    failed_names().clear();
    chn_set_global_focus(0);
    g_on = true;
  });
  if (code) bl_try_catch();
}

void snd_shutdown() {
  if (!g_on) return;
  for (SoundInstance*& v : g_voices) {
    SoundInstance* inst = v;
    if (inst && inst->auto_free) snd_destroy(inst);
    v = nullptr;
  }
  chn_shutdown();
  // Samples whose instances were never destroyed go with the interface.
  while (g_cache.count) {
    SoundSample* s = cached(g_cache.count - 1);
    bl_array_remove(&g_cache, static_cast<int32_t>(g_cache.count - 1));
    if (!s) continue;
    free_source(s->type, s->source);
    bl_free(s->name);
    bl_free(s);
  }
  bl_array_free(&g_cache);
  failed_names().clear();
  g_on = false;
}

void snd_set_global_focus(uint32_t enabled) {
  if (g_on) chn_set_global_focus(enabled);
}

void snd_set_volume(int32_t volume) {
  if (!g_on) return;
  g_category_volume[0] = volume > 100 ? 100 : volume < 0 ? 0 : volume;
  if (volume <= 0) {
    const bool was = g_category_enabled[0];
    g_category_enabled[0] = false;
    if (was) snd_stop_effects();
  } else {
    g_category_enabled[0] = true;
    snd_apply_volume(0);
  }
}

void snd_play_file(const char* name) {
  if (!g_on || !name) return;
  const PathParts parts = split(name);
  std::string path = join(parts, 0);
  if (vorel::file_exists(path.c_str())) {
    int variants = 0;
    while (vorel::file_exists(join(parts, variants + 1).c_str())) ++variants;
    const int r = std::rand() % (variants + 1);
    if (r) path = join(parts, r);
  }
  // A missing file plays anyway: the WAV source writes the silent file.
  if (!g_category_enabled[0]) return;
  if (SoundInstance* inst = snd_create(path.c_str(), g_listener_x, g_listener_y, 1)) snd_play_at(inst);
}

SoundInstance* snd_create(const char* name, int32_t x, int32_t y, uint32_t auto_free) {
  if (!g_on || !name) return nullptr;
  auto* inst = static_cast<SoundInstance*>(bl_calloc(sizeof(SoundInstance)));
  if (!inst) return nullptr;
  inst->x = x;
  inst->y = y;
  inst->channel = -1;
  inst->category = 0;
  inst->source = snd_load(name, &inst->type);
  inst->auto_free = auto_free;
  inst->volume = 100;
  if (!inst->source) {
    bl_free(inst);
    return nullptr;
  }
  return inst;
}

void snd_destroy(SoundInstance* inst) {
  if (!g_on || !inst) return;
  if (inst->channel != -1) snd_stop(inst);
  // Never leave a destroyed instance in the voice table.
  for (SoundInstance*& v : g_voices)
    if (v == inst) v = nullptr;
  if (SoundSample* s = snd_find_by_source(inst->source)) {
    if (s->refs > 0) --s->refs;
    if (s->refs == 0) snd_unload(s);
  }
  bl_free(inst);
}

int32_t snd_play(SoundInstance* inst, int32_t volume, int32_t pan, uint32_t flags, int32_t priority) {
  if (!g_on || !inst) return 0;
  if (inst->category <= 1 && !g_category_enabled[inst->category]) return 0;
  if (priority < 0 || priority > 255) priority = snd_priority_level(inst);
  const auto prio = static_cast<uint8_t>(priority);
  int32_t r;
  switch (inst->type) {
    case SND_TYPE_WAV: r = wav_play(static_cast<WavSource*>(inst->source), prio, flags, volume, pan, 0, 10); break;
    case SND_TYPE_MP3: r = mp3_play(static_cast<Mp3Source*>(inst->source), prio, flags, volume, pan, 0, 10); break;
    case SND_TYPE_OGG: r = ogg_play(static_cast<OggSource*>(inst->source), prio, flags, volume, pan, 0, 10); break;
    default: r = BL_E_BAD_ARGUMENT; break;
  }
  if (r >= 0 && r < kChnCount) {
    SoundInstance* prev = g_voices[r];
    if (prev && prev != inst) {
      prev->channel = -1;
      g_voices[r] = nullptr;
      if (prev->auto_free) snd_destroy(prev);
    }
    // An instance holds one voice: its earlier sound, if still its own, stops.
    const int32_t old = inst->channel;
    if (old >= 0 && old < kChnCount && old != r && g_voices[old] == inst) {
      if (chn_plays(old, identity_of(inst))) chn_stop(old);
      g_voices[old] = nullptr;
    }
    g_voices[r] = inst;
    inst->channel = r;
  } else if (inst->auto_free) {
    snd_destroy(inst);
  }
  return r;
}

int32_t snd_play_at(SoundInstance* inst) {
  if (!g_on || !inst) return 0;
  const int32_t volume = snd_distance_volume(inst);
  const int32_t pan = snd_pan(inst);
  snd_play(inst, (volume - 100) * 100, pan * 100, 0, -1);
  return 0;
}

void snd_stop(SoundInstance* inst) {
  if (!g_on || !inst) return;
  if (inst->channel >= 0 && inst->channel < kChnCount) {
    // The channel may have passed to another sound since this one ended.
    if (chn_plays(inst->channel, identity_of(inst))) chn_stop(inst->channel);
    if (g_voices[inst->channel] == inst) g_voices[inst->channel] = nullptr;
  }
  inst->channel = -1;
}

void* snd_load(const char* name, uint32_t* type) {
  if (!g_on || !name) return nullptr;
  if (SoundSample* s = snd_find(name)) {
    ++s->refs;
    if (type) *type = s->type;
    return s->source;
  }
  if (failed_names().count(name_key(name))) return nullptr;
  auto* s = static_cast<SoundSample*>(bl_calloc(sizeof(SoundSample)));
  if (!s) return nullptr;
  s->refs = 1;
  s->name = bl_strdup(name);
  PathParts parts = split(name);
  std::vector<char> ext(parts.ext.begin(), parts.ext.end());
  ext.push_back('\0');
  bl_str_lower(ext.data());

  void* source = nullptr;
  uint32_t t = 0;
  bool known = true;
  TryFrame frame;
  const int32_t code = frame.run([&] {
    if (same_name(ext.data(), ".wav")) {
      t = SND_TYPE_WAV;
      source = wav_open(name);
    } else if (same_name(ext.data(), ".mp3")) {
      t = SND_TYPE_MP3;
      source = mp3_open(name);
    } else if (same_name(ext.data(), ".ogg")) {
      t = SND_TYPE_OGG;
      source = ogg_open(name);
    } else {
      known = false;
      bl_error_printf(BL_SEVERITY_ERROR, "Unknown sound format!");
    }
  });
  if (code) bl_try_catch();
  if (!source) {
    failed_names().insert(name_key(name));
    if (g_failure_hook) g_failure_hook(name, failure_reason(name, t, known).c_str());
    bl_free(s->name);
    bl_free(s);
    return nullptr;
  }
  s->source = source;
  s->type = t;
  if (type) *type = t;
  bl_array_append(&g_cache, &s);
  return source;
}

void snd_unload(SoundSample* sample) {
  if (!g_on || !sample) return;
  free_source(sample->type, sample->source);
  bl_free(sample->name);
  const int32_t i = snd_index(sample);
  if (i >= 0) bl_array_remove(&g_cache, i);
  bl_free(sample);
}

SoundSample* snd_find(const char* name) {
  if (!g_on || !name) return nullptr;
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    SoundSample* s = cached(i);
    if (s && s->name && same_name(s->name, name)) return s;
  }
  return nullptr;
}

SoundSample* snd_find_by_source(const void* source) {
  if (!g_on || !source) return nullptr;
  for (uint32_t i = 0; i < g_cache.count; ++i) {
    SoundSample* s = cached(i);
    if (s && s->source == source) return s;
  }
  return nullptr;
}

int32_t snd_index(const SoundSample* sample) {
  if (!g_on || !sample) return -1;
  for (uint32_t i = 0; i < g_cache.count; ++i)
    if (cached(i) == sample) return static_cast<int32_t>(i);
  return -1;
}

void snd_apply_volume(uint32_t category) {
  if (!g_on) return;
  for (SoundInstance* inst : g_voices)
    if (inst && inst->category == category) chn_set_volume(inst->channel, (snd_distance_volume(inst) - 100) * 100);
}

void snd_stop_effects() {
  if (!g_on) return;
  for (SoundInstance*& v : g_voices) {
    SoundInstance* inst = v;
    if (!inst || inst->category != 0) continue;
    snd_stop(inst);
    v = nullptr;
    if (inst->auto_free) snd_destroy(inst);
  }
}

int32_t snd_distance_volume(const SoundInstance* inst) {
  if (!g_on || !inst) return 0;
  const int64_t d = distance(inst);
  if (d >= 8000) return 0;
  const int32_t v = inst->volume * g_category_volume[category_index(inst->category)] / 100;
  return v - static_cast<int32_t>(std::trunc(v * static_cast<double>(d) * 0.000125));
}

int32_t snd_pan(const SoundInstance* inst) {
  if (!g_on || !inst) return 0;
  const double p = std::trunc(static_cast<double>(int64_t{inst->x} - g_listener_x) * g_category_volume[0] * 0.000125);
  return p > 100 ? 100 : p < -100 ? -100 : static_cast<int32_t>(p);
}

int32_t snd_priority_level(const SoundInstance* inst) {
  if (!g_on || !inst) return 0;
  const double p = std::trunc(255 - static_cast<double>(distance(inst)) * 0.032);
  return p < 0 ? 0 : static_cast<int32_t>(p);
}

// The seams tests use (sound_seams.h).
SoundInstance* snd_test_voice(int32_t channel) {
  return channel >= 0 && channel < kChnCount ? g_voices[channel] : nullptr;
}

uint32_t snd_test_cached() { return g_on ? g_cache.count : 0; }
