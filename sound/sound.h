// The sound interface the game calls: samples cached by file name with
// reference counts, playable instances with a position, volume, pan and
// priority worked out from their distance to the listener, a table of which
// instance holds which channel, and one-shot sounds by file name chosen at
// random among a file and its numbered variants ("%s/%s%d%s").
//
// Used from the window's thread only. While the interface is off (before
// snd_init, after snd_shutdown) every operation does nothing. The seams that
// tests use to read its voice slots and cache are declared in
// sound/sound_seams.h.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Sample types.
constexpr uint32_t SND_TYPE_WAV = 0;
constexpr uint32_t SND_TYPE_MP3 = 1;
constexpr uint32_t SND_TYPE_OGG = 2;

// A cached sample, owned by the cache.
struct SoundSample {
  char* name;       // as given
  void* source;     // WavSource, Mp3Source or OggSource
  uint32_t refs;    // instances made of it
  uint32_t type;    // SND_TYPE_*
};

// A playable instance, owned by its creator (or by the interface when auto-free).
struct SoundInstance {
  void* source;        // its sample's source
  int32_t channel;     // the channel it was last started on, -1 none
  int32_t x, y;        // position, in the units of the distances
  uint32_t category;   // 0 effects
  uint32_t type;       // SND_TYPE_*
  uint32_t reserved;
  uint32_t auto_free;  // destroyed when it leaves its voice slot or at shutdown
  int32_t volume;      // 0..100
};

void snd_init(HWND window);
void snd_shutdown();
// Non-zero: sound keeps playing while the window has no focus.
void snd_set_global_focus(uint32_t enabled);
// Effects volume 0..100 (clamped); 0 or less stops and disables the effects.
void snd_set_volume(int32_t volume);
// Plays the file, or one of its numbered variants, once.
void snd_play_file(const char* name);

SoundInstance* snd_create(const char* name, int32_t x, int32_t y, uint32_t auto_free);
void snd_destroy(SoundInstance* instance);
// Starts the instance with DirectSound volume and pan; a priority outside
// 0..255 comes from its distance. Answers the engine's answer (a channel
// number, or a negative code), 0 when nothing was tried.
int32_t snd_play(SoundInstance* instance, int32_t volume, int32_t pan, uint32_t flags, int32_t priority);
// Plays with the volume, pan and priority of the instance's position; 0.
int32_t snd_play_at(SoundInstance* instance);
void snd_stop(SoundInstance* instance);

// Told of every sound file that gives no sound (it cannot be read, is not a
// regular file, is longer than kSoundFileLimit of sound/sound_limit.h, or
// is damaged): its name as given and why, in words. Null: nobody is told.
// A missing WAV file is no failure: it plays as silence.
using SndLoadFailureHook = void (*)(const char* name, const char* reason);
void snd_set_load_failure_hook(SndLoadFailureHook hook);

// The sample cache. A name that gave no sound is remembered (without regard
// to case or to a doubled "/") until snd_shutdown: it is not tried again,
// and gives null at once without telling the failure hook a second time.
void* snd_load(const char* name, uint32_t* type);
void snd_unload(SoundSample* sample);
SoundSample* snd_find(const char* name);
SoundSample* snd_find_by_source(const void* source);
int32_t snd_index(const SoundSample* sample);

void snd_apply_volume(uint32_t category);
void snd_stop_effects();
int32_t snd_distance_volume(const SoundInstance* instance);  // 0..100
int32_t snd_pan(const SoundInstance* instance);              // -100..100
int32_t snd_priority_level(const SoundInstance* instance);   // 0..255
