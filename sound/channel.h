// The channel engine: ten DirectSound playback channels fed by sample
// sources, and one refill thread that keeps streaming buffers filled.
//
// A source describes its PCM with a ChannelFormat and hands over bytes
// through a FillCallback. chn_start picks a channel, makes its buffer, fills
// it whole and plays it; the refill thread then refills the half of each
// streaming buffer that is not playing, every 50 ms, detects the end of
// every sound and can post MM_MCINOTIFY to the window when one ends.
//
// Threads: every chn_ operation runs on the caller's thread (the window's);
// the refill thread runs the passes. One recursive channel lock guards the
// channel records, the pending queue and every fill callback.
//
// The seams that tests use to drive the engine are declared in
// sound/channel_seams.h.
#pragma once

#include <cstdint>

#include "platform/audio/dsound.h"
#include "platform/types.h"

// The PCM a source delivers.
struct ChannelFormat {
  uint32_t channels;      // 1 or 2
  uint32_t rate;          // samples per second
  uint32_t bits;          // 8 or 16
  uint32_t total;         // bytes of PCM; kChnStreamTotal when the length is not known
  uint32_t buffer_bytes;  // the secondary buffer the source asks for
};

// A stream of unknown length; its source ends it by answering this position.
constexpr uint32_t kChnStreamTotal = 0x7FFFFFFF;

// Writes `bytes` bytes of PCM at `dest`, taken from the source's byte
// `position`, and answers the position that follows them; an answer at or
// beyond the format's total ends the data. Runs with the channel lock held.
using FillCallback = uint32_t (*)(void* user, uint8_t* dest, uint32_t position, uint32_t bytes,
                                  int32_t channel);

// PCM held in memory: the first 16 bytes of a WAVE "fmt " chunk, then the data.
struct WavInfo {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits;
  uint32_t reserved;
  uint32_t data_size;
  const uint8_t* data;  // null: the PCM bytes follow this record directly
};

// The first PCM byte of an in-memory sample.
inline const uint8_t* wav_info_pcm(const WavInfo* info) {
  return info->data ? info->data : reinterpret_cast<const uint8_t*>(info + 1);
}

constexpr int kChnCount = 10;

// Channel state bits.
constexpr uint32_t CHS_ACTIVE = 0x01;
constexpr uint32_t CHS_SECOND_HALF_NEXT = 0x04;
constexpr uint32_t CHS_NOTIFY = 0x08;
constexpr uint32_t CHS_END_ARMED = 0x10;
constexpr uint32_t CHS_CREATE_PENDING = 0x20;

// Start flags; CHN_STATIC and CHN_SILENCE_TAIL are the engine's own.
constexpr uint32_t CHN_LOOP = 0x01;      // loop the sound
constexpr uint32_t CHN_UNIQUE = 0x02;    // refuse when the same sound plays at the same priority
constexpr uint32_t CHN_QUEUE = 0x04;     // queue an in-memory sample instead of evicting
constexpr uint32_t CHN_DEFERRED = 0x08;  // the refill thread makes the buffer
constexpr uint32_t CHN_STATIC = 0x40;
constexpr uint32_t CHN_SILENCE_TAIL = 0x80;

// The completion message: wParam MCI_NOTIFY_SUCCESSFUL or MCI_NOTIFY_FAILURE,
// lParam kChnNotifyTag | channel.
constexpr UINT MM_MCINOTIFY = 0x3B9;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 1;
constexpr WPARAM MCI_NOTIFY_FAILURE = 8;
constexpr LPARAM kChnNotifyTag = 0x44530000;  // "DS"

// Nothing ends here: the end position of a sound whose last byte is not
// written yet.
constexpr uint32_t kChnNoEnd = 0x7FFFFFFF;

// One channel; all zero while free.
struct SoundChannel {
  uint32_t state;
  uint32_t flags;
  IDirectSoundBuffer* buffer;
  uint32_t buffer_bytes;
  uint32_t end_position;
  const void* identity;  // the start's user value
  uint32_t data_position;
  int32_t volume;
  int32_t pan;
  uint8_t priority;
  ChannelFormat format;
  FillCallback fill;
  void* user;
  uint32_t last_play;
  uint32_t stall_count;
};

// How chn_init makes its device: DirectSoundCreate (platform/audio/dsound.h)
// unless a test put another in its place.
using ChnDeviceFactory = HRESULT (*)(const void* device, IDirectSound** out, void* outer);

// Opens the default device for the window (exclusive level, primary buffer
// at 22050 Hz, playing). On any failure the engine stays without a device
// and every start answers -63.
void chn_init(HWND window);
// Stops the refill thread, frees every channel, the queue and the device.
void chn_shutdown();

// Starts a sound on a channel of [first, last] (clamped to 0..9). Answers
// the channel number; -1 refused (CHN_UNIQUE, a seventh copy) or queued;
// -4 no channel; -63 no device, format or fill; a DirectSound code (< 0)
// when the channel's buffer could not be made.
int32_t chn_start(const ChannelFormat* format, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                  int32_t first, int32_t last, FillCallback fill, void* user);
// chn_start for PCM in memory: two seconds of buffer, chn_memcpy_fill.
int32_t chn_play_static(const WavInfo* info, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                        int32_t first, int32_t last);
// Stops and frees the channel (nothing posted); out-of-range channels are ignored.
void chn_stop(int32_t channel);
// 0; -4 bad or inactive channel; -63 no device; a DirectSound code (raised).
int32_t chn_set_volume(int32_t channel, int32_t volume);
// Posts MM_MCINOTIFY when the channel's sound ends. 0, -4 or -63.
int32_t chn_set_notify(int32_t channel);
// 0, -4 or -63; `active` gets 0 or 1, `second` 0.
int32_t chn_status(int32_t channel, uint32_t* active, uint32_t* second);
// The FillCallback of in-memory PCM (user: a WavInfo). Bytes past the data
// are silence.
uint32_t chn_memcpy_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t channel);

// Non-zero: new buffers keep playing while the window has no focus.
void chn_set_global_focus(uint32_t enabled);
uint32_t chn_global_focus();

// The start flags of a channel (0 when free); for fill callbacks.
uint32_t chn_start_flags(int32_t channel);
// True while `channel` (any channel when negative) plays the sound whose
// user value is `user`.
bool chn_plays(int32_t channel, const void* user);
// A source is about to be freed: drops its queued starts and stops any
// channel that still plays it.
void chn_forget(const void* user);
