#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_mixer_seams.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/kernel/exit_order.h"
#include "platform/library_leaks.h"
#include "platform/shown.h"

namespace audio {
namespace {

// What the callback reads lives as long as the process: an exit that runs
// static destructors while SDL's thread mixes must not free it under it.
struct Mixing {
  std::mutex lock;                  // sources and the frame counter
  std::vector<Source*> sources;     // under lock
  uint64_t frames = 0;              // under lock
};
Mixing& mixing() {
  static Mixing* m = new Mixing;
  return *m;
}
std::atomic<bool> g_focused{true};

std::mutex g_device_mutex;          // the device and its users
int g_users = 0;
SDL_AudioDeviceID g_device = 0;
bool g_manual = false;

// The device as the exit sees it: any thread may end the process.
std::atomic<SDL_AudioDeviceID> g_open_device{0};
// Set once the process ends: from then on the callback plays silence and
// touches nothing else.
std::atomic<bool> g_ending{false};

constexpr size_t kChunk = 1024;     // frames mixed per pass over the sources

void render_locked(int16_t* out, size_t frames) {
  static float mix[kChunk * kDeviceChannels];
  Mixing& m = mixing();
  while (frames > 0) {
    size_t n = std::min(frames, kChunk);
    std::fill(mix, mix + n * kDeviceChannels, 0.0f);
    bool focus = g_focused.load(std::memory_order_relaxed);
    for (Source* s : m.sources) s->mix(mix, n, focus);
    for (size_t i = 0; i < n * kDeviceChannels; ++i) {
      float v = std::clamp(mix[i], -32768.0f, 32767.0f);
      out[i] = static_cast<int16_t>(std::lrint(v));
    }
    m.frames += n;
    out += n * kDeviceChannels;
    frames -= n;
  }
}

void SDLCALL sdl_callback(void*, Uint8* stream, int len) {
  size_t frames = static_cast<size_t>(len) / (sizeof(int16_t) * kDeviceChannels);
  if (g_ending.load()) {
    SDL_memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  try {
    std::lock_guard<std::mutex> hold(mixing().lock);
    // Asked again under the lock: the end may have come while we waited.
    if (g_ending.load()) {
      SDL_memset(stream, 0, static_cast<size_t>(len));
      return;
    }
    render_locked(reinterpret_cast<int16_t*>(stream), frames);
  } catch (...) {
    // Nothing may unwind into SDL; a failed pass plays as silence.
    SDL_memset(stream, 0, static_cast<size_t>(len));
  }
}

// One of the stops of the process's end, so the sources and their owners
// are still whole when it runs.
void stop_at_exit() { stop_for_exit(); }

}  // namespace

void stop_for_exit() {
  g_ending.store(true);
  // Pausing waits for a callback in progress; after it SDL calls ours no more.
  if (SDL_AudioDeviceID device = g_open_device.load()) SDL_PauseAudioDevice(device, 1);
}

std::mutex& lock() { return mixing().lock; }

bool acquire() {
  std::lock_guard<std::mutex> hold(g_device_mutex);
  if (g_users > 0) {
    ++g_users;
    return true;
  }
  int started;
  {
    const plat::LibraryLeaksIgnored sdl_start;  // runs nothing of ours
    started = SDL_InitSubSystem(SDL_INIT_AUDIO);
  }
  if (started != 0) {
    std::fprintf(stderr, "audio: no audio driver: %s\n", plat::shown(SDL_GetError()).c_str());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kDeviceRate;
  want.format = AUDIO_S16SYS;
  want.channels = kDeviceChannels;
  want.samples = kDeviceFrames;
  want.callback = sdl_callback;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the hardware wants, so the
  // mixer always works in one format.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (g_device == 0) {
    std::fprintf(stderr, "audio: cannot open the audio device: %s\n", plat::shown(SDL_GetError()).c_str());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold_mix(mixing().lock);
    mixing().frames = 0;
  }
  g_users = 1;
  g_open_device.store(g_device);
  // Registered again with each opening from no user, so the mixer stops
  // before the exit destroys anything made until now (every source, its
  // owner, the caller's static objects); not per further user.
  plat::on_process_end(stop_at_exit);
  if (!g_ending.load()) SDL_PauseAudioDevice(g_device, g_manual ? 1 : 0);
  return true;
}

void release() {
  std::lock_guard<std::mutex> hold(g_device_mutex);
  if (g_users <= 0) return;
  if (--g_users > 0) return;
  g_open_device.store(0);
  SDL_CloseAudioDevice(g_device);
  g_device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void add_source(Source* source) { mixing().sources.push_back(source); }

void remove_source(Source* source) {
  auto& sources = mixing().sources;
  sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

uint64_t frames_mixed() { return mixing().frames; }

bool focused() { return g_focused.load(std::memory_order_relaxed); }

// The seams tests use (audio_mixer_seams.h).
void test_set_manual(bool manual) {
  std::lock_guard<std::mutex> hold(g_device_mutex);
  g_manual = manual;
  // Pausing waits for a callback in progress, so after this no SDL callback
  // mixes until manual mode ends.
  if (g_device != 0 && !g_ending.load()) SDL_PauseAudioDevice(g_device, manual ? 1 : 0);
}

void test_render(int16_t* out, size_t frames) {
  std::lock_guard<std::mutex> hold(mixing().lock);
  render_locked(out, frames);
}

}  // namespace audio

void platform_audio_set_focus(bool focused) {
  audio::g_focused.store(focused, std::memory_order_relaxed);
}
