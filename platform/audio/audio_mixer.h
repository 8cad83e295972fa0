// The one audio output of the process: an SDL audio device that mixes every
// registered source (DirectSound secondary buffers, the MIDI synthesizer)
// into 16-bit stereo at a fixed rate. Internal to the platform layer, except
// for platform_audio_set_focus, which the window layer calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Buffers created without DSBCAPS_GLOBALFOCUS are muted while the window has
// no focus. The window layer reports focus changes here; focused by default.
void platform_audio_set_focus(bool focused);

namespace audio {

constexpr int kDeviceRate = 22050;
constexpr int kDeviceChannels = 2;
// Small enough that a refill pass every 50 ms always finds the play cursor
// moved on, and that MIDI events land close to their time.
constexpr int kDeviceFrames = 512;

// Something the mixer pulls sound from. mix() runs with lock() held.
class Source {
 public:
  virtual ~Source() = default;
  // Adds `frames` interleaved stereo frames to `out`, in 16-bit sample units.
  // `focused` is the window's focus; sources decide whether it mutes them.
  virtual void mix(float* out, size_t frames, bool focused) = 0;
};

// Guards every source's state and the source list. The SDL callback holds it
// while mixing.
std::mutex& lock();

// Opens the device for the first user; false when no audio device opens.
// Every successful acquire is matched by one release; the last closes the
// device. Never call either with lock() held (closing waits for the callback).
bool acquire();
void release();

// Stops the device for good: the process is ending. The callback plays
// silence from then on and reads nothing of the mixer or its sources. One of
// the stops of the process's end (platform/kernel/exit_order.h): it runs at exit
// before anything made before the device last opened from no user is
// destroyed, and before any teardown of ours; paths that end the process
// without exit handlers run those stops first. Never with lock() held.
void stop_for_exit();

// Register and unregister sources; lock() held.
void add_source(Source* source);
void remove_source(Source* source);

// Frames mixed since the device opened; lock() held.
uint64_t frames_mixed();

bool focused();

}  // namespace audio
