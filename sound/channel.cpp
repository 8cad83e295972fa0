#include "sound/channel.h"
#include "sound/channel_seams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/alloc.h"
#include "base/error.h"
#include "base/list.h"
#include "platform/kernel/exit_order.h"
#include "platform/kernel/kernel.h"
#include "platform/window/messages.h"

// The refill thread's procedure.
DWORD WINAPI chn_refill_thread(LPVOID);

namespace {

// A start waiting for a channel; only in-memory samples are queued, so the
// identity is enough to play it.
struct PendingStart {
  PendingStart* next;
  const WavInfo* identity;
  uint32_t flags;
  int32_t volume;
  int32_t pan;
  int32_t first;
  int32_t last;
  uint8_t priority;
};

constexpr uint32_t kBaseBufferFlags =
    DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
constexpr uint32_t kStallLimit = 10;
constexpr auto kPassInterval = std::chrono::milliseconds(50);

// Channel records and the queue; taken by the refill thread for a whole pass.
std::recursive_mutex g_lock;
SoundChannel g_ch[kChnCount];
PendingStart* g_queue = nullptr;
std::atomic<IDirectSound*> g_device{nullptr};
IDirectSoundBuffer* g_primary = nullptr;
HWND g_window = nullptr;
std::atomic<uint32_t> g_global_focus{0};

// Thread state: taken after the channel lock, or alone.
std::mutex g_thread_lock;
// Lives as long as the process: destroying a condition variable that a
// thread waits on blocks the exit for good.
std::condition_variable& g_thread_cv = *new std::condition_variable;
HANDLE g_thread = nullptr;  // set and cleared under g_thread_lock
DWORD g_thread_id = 0;
bool g_thread_left = false;  // still running when the process ended: never joined
bool g_parked = false;
bool g_wake = false;  // a start since the thread last looked
bool g_stop = false;
std::atomic<uint64_t> g_passes{0};

ChnDeviceFactory g_factory = nullptr;
bool g_manual = false;

uint8_t silence_of(const ChannelFormat& f) { return (f.bits & 0xFFFF) == 8 ? 0x80 : 0x00; }

DWORD play_flags(const SoundChannel& c) {
  return ((c.flags & CHN_STATIC) && !(c.flags & CHN_LOOP)) ? 0 : DSBPLAY_LOOPING;
}

void post_completion(int32_t ch, bool failed) {
  PostMessageA(g_window, MM_MCINOTIFY, failed ? MCI_NOTIFY_FAILURE : MCI_NOTIFY_SUCCESSFUL,
               kChnNotifyTag | (ch & 0xFFFF));
}

// Stops and releases the channel's buffer and clears its record.
void release_channel(int32_t ch) {
  SoundChannel& c = g_ch[ch];
  if (c.buffer) {
    c.buffer->Stop();
    c.buffer->Release();
  }
  c = SoundChannel{};
}

ChannelFormat format_of(const WavInfo* info) {
  ChannelFormat f{};
  f.channels = info->channels;
  f.rate = info->rate;
  f.bits = info->bits;
  f.total = info->data_size;
  // Two seconds of PCM: shorter sounds get a static buffer.
  uint64_t second = (uint64_t{f.channels} * f.bits * f.rate) / 8;
  f.buffer_bytes = static_cast<uint32_t>(std::min<uint64_t>(second * 2, UINT32_MAX));
  return f;
}

// Makes, fills and plays the channel's buffer from its stored format, fill
// and user value. 0, or the failing DirectSound code (the caller disposes of
// whatever buffer was made).
HRESULT create_buffer(int32_t ch) {
  SoundChannel& c = g_ch[ch];
  const uint32_t bytes = std::min(c.format.buffer_bytes, c.format.total);
  const bool is_static = bytes == c.format.total;
  c.end_position = kChnNoEnd;
  c.last_play = 0xFFFFFFFF;
  c.buffer_bytes = bytes;

  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(c.format.channels & 0xFFFF);
  wf.nSamplesPerSec = c.format.rate;
  wf.wBitsPerSample = static_cast<WORD>(c.format.bits & 0xFFFF);
  wf.nBlockAlign = static_cast<WORD>(wf.nChannels * wf.wBitsPerSample / 8);
  wf.nAvgBytesPerSec = static_cast<DWORD>(uint64_t{wf.nChannels} * wf.wBitsPerSample * wf.nSamplesPerSec / 8);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = kBaseBufferFlags | (g_global_focus.load() ? DSBCAPS_GLOBALFOCUS : 0) |
                 (is_static ? DSBCAPS_STATIC : DSBCAPS_GETCURRENTPOSITION2);
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &wf;
  HRESULT hr = g_device.load()->CreateSoundBuffer(&desc, &c.buffer, nullptr);
  if (hr < 0) return hr;
  if (is_static) c.flags |= CHN_STATIC;

  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if ((hr = c.buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0)) < 0) return hr;
  if (p1 && n1) c.data_position = c.fill(c.user, static_cast<uint8_t*>(p1), c.data_position, n1, ch);
  if (p2 && n2) c.data_position = c.fill(c.user, static_cast<uint8_t*>(p2), c.data_position, n2, ch);
  if ((hr = c.buffer->Unlock(p1, n1, p2, n2)) < 0) return hr;
  if ((hr = c.buffer->SetVolume(c.volume)) < 0) return hr;
  if ((hr = c.buffer->SetPan(c.pan)) < 0) return hr;
  DWORD mode = play_flags(c);
  // A stream that ended within its first buffer plays that buffer once;
  // looping it would repeat the sound for ever.
  if (!is_static && !(c.flags & CHN_LOOP) && c.data_position >= c.format.total) mode = 0;
  if ((hr = c.buffer->Play(0, 0, mode)) < 0) return hr;
  c.state |= CHS_ACTIVE;
  return DS_OK;
}

// The process ends (an exit from any thread, a library's among them) while
// the refill thread may run: it is stopped, with the other stops of the
// process's end, before the exit handlers and static destructors that free
// what a pass reads (files read whole, the sounds' sources). The wait is
// bounded: a thread held up by a lock the ending thread keeps stays where
// it is, and a fill that ends the process is not waited for by itself.
void stop_thread_at_exit() {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> t(g_thread_lock);
    if (!g_thread || g_thread_left) return;
    g_stop = true;
    g_thread_cv.notify_all();
    thread = g_thread;
  }
  if (GetCurrentThreadId() == g_thread_id || WaitForSingleObject(thread, 1000) != WAIT_OBJECT_0) {
    std::lock_guard<std::mutex> t(g_thread_lock);
    g_thread_left = true;
  }
}

// Makes sure the refill thread runs and will look at the channels again.
// 0, or a system error code.
int32_t wake_thread() {
  // Once the process ends no thread starts: nothing would stop it.
  if (!g_manual && !g_thread && !plat::process_ending()) {
    {
      std::lock_guard<std::mutex> t(g_thread_lock);
      g_parked = false;
      g_stop = false;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, chn_refill_thread, nullptr, 0, &id);
    if (!thread) {
      DWORD err = GetLastError();
      return err ? static_cast<int32_t>(err) : BL_E_NOT_CREATED;
    }
    {
      std::lock_guard<std::mutex> t(g_thread_lock);
      g_thread = thread;
      g_thread_id = id;
    }
    // Registered again with each start, so the thread stops before the exit
    // destroys what the caller made until now (a sound made at its first
    // play, say); once per start, not per sound.
    plat::on_process_end(stop_thread_at_exit);
    // A refused priority only costs latency.
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  }
  std::lock_guard<std::mutex> t(g_thread_lock);
  g_wake = true;
  g_parked = false;
  g_thread_cv.notify_all();
  return 0;
}

void end_sound(int32_t ch, bool failed);

// Steps of one channel's turn after the end detection; false when the
// sound ended.
bool refill(int32_t ch, DWORD status, DWORD play, uint32_t half) {
  SoundChannel& c = g_ch[ch];
  IDirectSoundBuffer* b = c.buffer;
  const uint32_t total = c.format.total;
  const uint8_t silence = silence_of(c.format);

  if (c.data_position >= total) {
    if (!(status & DSBSTATUS_PLAYING)) {
      end_sound(ch, false);
      return false;
    }
    if (!(c.flags & CHN_SILENCE_TAIL)) return true;
  }
  if (c.flags & CHN_STATIC) return true;

  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (c.flags & CHN_SILENCE_TAIL) {
    // The data ended in the first half: once the cursor is back there, the
    // old second half must not play again.
    if (play < half) {
      if (b->Lock(half, c.buffer_bytes - half, &p1, &n1, &p2, &n2, 0) < 0) {
        end_sound(ch, true);
        return false;
      }
      if (p1) std::memset(p1, silence, n1);
      if (p2) std::memset(p2, silence, n2);
      if (b->Unlock(p1, n1, p2, n2) < 0) {
        end_sound(ch, true);
        return false;
      }
      c.flags &= ~CHN_SILENCE_TAIL;
    }
    return true;
  }

  uint32_t offset, n;
  if (play < half && (c.state & CHS_SECOND_HALF_NEXT)) {
    offset = half;
    n = c.buffer_bytes - half;
  } else if (play >= half && !(c.state & CHS_SECOND_HALF_NEXT)) {
    offset = 0;
    n = half;
  } else {
    return true;
  }

  const uint32_t data = std::min(n, total - c.data_position);
  if (b->Lock(offset, n, &p1, &n1, &p2, &n2, 0) < 0) {
    end_sound(ch, true);
    return false;
  }
  auto* d1 = static_cast<uint8_t*>(p1);
  if (data < n && !(c.flags & CHN_LOOP)) {
    if (p1) std::memset(p1, silence, n1);
    if (p2) std::memset(p2, silence, n2);
  }
  const uint32_t first = d1 ? std::min<uint32_t>(data, n1) : 0;
  if (first) c.data_position = c.fill(c.user, d1, c.data_position, first, ch);
  if (c.data_position >= total) {
    c.end_position = offset + first;
    if (c.flags & CHN_LOOP) {
      c.data_position = n1 - first;
      if (n1 > first) c.data_position = c.fill(c.user, d1 + first, 0, n1 - first, ch);
    }
  }
  if (p2 && n2 && c.data_position < total) {
    const uint32_t more = std::min<uint32_t>(n2, total - c.data_position);
    c.data_position = c.fill(c.user, static_cast<uint8_t*>(p2), c.data_position, more, ch);
  }
  if (b->Unlock(p1, n1, p2, n2) < 0) {
    end_sound(ch, true);
    return false;
  }
  c.state ^= CHS_SECOND_HALF_NEXT;

  if (c.data_position >= total && !(c.flags & CHN_LOOP)) {
    if (play >= half) c.flags |= CHN_SILENCE_TAIL;
    // Data that ends in the second half: let the buffer stop at its end.
    if (offset == half && b->Play(0, 0, 0) < 0) {
      end_sound(ch, true);
      return false;
    }
  }
  return true;
}

// One channel's share of a refill pass.
void channel_turn(int32_t ch) {
  SoundChannel& c = g_ch[ch];
  if (c.state & CHS_CREATE_PENDING) {
    c.state &= ~CHS_CREATE_PENDING;
    if (create_buffer(ch) < 0) end_sound(ch, true);
    return;
  }
  IDirectSoundBuffer* b = c.buffer;
  if (!b) {
    end_sound(ch, true);
    return;
  }
  const uint32_t half = c.buffer_bytes >> 1;
  DWORD status = 0, play = 0, write = 0;
  if (b->GetStatus(&status) < 0 || (status & DSBSTATUS_BUFFERLOST) ||
      b->GetCurrentPosition(&play, &write) < 0) {
    end_sound(ch, true);
    return;
  }

  if (status & DSBSTATUS_PLAYING) {
    c.stall_count = play == c.last_play ? c.stall_count + 1 : 0;
    c.last_play = play;
    if (c.stall_count == kStallLimit) {
      b->Stop();
      if (b->Play(0, 0, play_flags(c)) < 0) {
        end_sound(ch, true);
        return;
      }
    }
  }

  bool notify_loop = false;
  if (c.end_position <= c.buffer_bytes) {
    // The end position is one past the last data byte: it belongs to the
    // half that holds that byte.
    const bool end_in_second = c.end_position > half;
    const bool same_half = (play >= half) == end_in_second;
    bool reached = false;
    if (!(c.state & CHS_END_ARMED)) {
      if (same_half) {
        if (play < c.end_position) c.state |= CHS_END_ARMED;
        else reached = true;
      }
    } else {
      reached = play >= c.end_position || (play < half && end_in_second);
    }
    if (reached) {
      if (!(c.flags & CHN_LOOP)) {
        b->Stop();
        end_sound(ch, false);
        return;
      }
      c.state &= ~CHS_END_ARMED;
      c.end_position = kChnNoEnd;
      notify_loop = (c.state & CHS_NOTIFY) != 0;
    }
  }

  if (refill(ch, status, play, half) && notify_loop) post_completion(ch, false);
}

// Ends the channel's sound and hands the channel to the first queued start
// whose range covers it.
void end_sound(int32_t ch, bool failed) {
  if (!(g_ch[ch].state & CHS_ACTIVE)) return;
  bool notify = (g_ch[ch].state & CHS_NOTIFY) != 0;
  release_channel(ch);

  for (PendingStart* p = g_queue; p; p = p->next) {
    if (ch < p->first || ch > p->last) continue;
    const ChannelFormat f = format_of(p->identity);
    const bool pass_notify = notify;
    TryFrame frame;
    int32_t code = frame.run([&] {
      chn_start(&f, p->priority, p->flags, p->volume, p->pan, ch, ch, chn_memcpy_fill,
                const_cast<WavInfo*>(p->identity));
      if (pass_notify) chn_set_notify(ch);
    });
    if (code) {
      bl_try_catch();
    } else {
      bl_list_remove(&g_queue, p);
      bl_free(p);
      notify = false;  // it passed to the successor
    }
    break;
  }
  if (notify) post_completion(ch, failed);
}

bool run_pass() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!g_device.load()) return false;
  bool any = false;
  for (int32_t ch = 0; ch < kChnCount; ++ch) {
    if (!(g_ch[ch].state & CHS_ACTIVE)) continue;
    any = true;
    // A raise inside a fill ends that sound, not the thread.
    TryFrame frame;
    if (frame.run([&] { channel_turn(ch); })) {
      bl_try_catch();
      end_sound(ch, true);
    }
  }
  return any;
}

void free_queue() {
  bl_list_free(&g_queue);
}

}  // namespace

DWORD WINAPI chn_refill_thread(LPVOID) {
  for (;;) {
    {
      std::lock_guard<std::mutex> t(g_thread_lock);
      if (g_stop) break;
      g_wake = false;
    }
    const bool any = run_pass();
    g_passes.fetch_add(1);
    std::unique_lock<std::mutex> t(g_thread_lock);
    if (g_stop) break;
    if (!any) {
      // Nothing plays: park until a start (one after the pass set g_wake).
      g_parked = true;
      g_thread_cv.wait(t, [] { return g_wake || g_stop; });
      g_parked = false;
    } else {
      g_thread_cv.wait_for(t, kPassInterval, [] { return g_stop; });
    }
  }
  return 0;
}

void chn_init(HWND window) {
  if (g_device.load()) chn_shutdown();
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_window = window;
  for (SoundChannel& c : g_ch) c = SoundChannel{};
  g_passes = 0;
  {
    std::lock_guard<std::mutex> t(g_thread_lock);
    g_parked = g_wake = g_stop = false;
  }

  bool ok = false;
  TryFrame frame;
  int32_t code = frame.run([&] {
    ChnDeviceFactory create = g_factory ? g_factory : DirectSoundCreate;
    IDirectSound* ds = nullptr;
    HRESULT hr = create(nullptr, &ds, nullptr);
    if (hr < 0 || !ds) {
      bl_raise(hr < 0 ? hr : BL_E_NOT_CREATED);
      return;
    }
    g_device = ds;
    if ((hr = ds->SetCooperativeLevel(window, DSSCL_EXCLUSIVE)) < 0) {
      bl_raise(hr);
      return;
    }
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    if ((hr = ds->GetCaps(&caps)) < 0) {
      bl_raise(hr);
      return;
    }
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if ((hr = ds->CreateSoundBuffer(&desc, &g_primary, nullptr)) < 0) {
      bl_raise(hr);
      return;
    }
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    wf.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    wf.nSamplesPerSec = 22050;
    wf.nBlockAlign = static_cast<WORD>(wf.nChannels * wf.wBitsPerSample / 8);
    wf.nAvgBytesPerSec = wf.nBlockAlign * 22050u;
    if ((hr = g_primary->SetFormat(&wf)) < 0 || (hr = g_primary->Play(0, 0, DSBPLAY_LOOPING)) < 0) {
      bl_raise(hr);
      return;
    }
    ok = true;
  });
  if (code || !ok) {
    if (g_primary) {
      g_primary->Stop();
      g_primary->Release();
      g_primary = nullptr;
    }
    if (IDirectSound* ds = g_device.exchange(nullptr)) ds->Release();
    bl_try_catch();
  }
}

void chn_shutdown() {
  if (!g_device.load()) return;
  // The thread finishes its pass and leaves; it is joined, never killed.
  {
    std::lock_guard<std::mutex> t(g_thread_lock);
    g_stop = true;
    g_thread_cv.notify_all();
  }
  HANDLE thread = nullptr;
  bool left = false;
  {
    std::lock_guard<std::mutex> t(g_thread_lock);
    thread = g_thread;
    left = g_thread_left;
  }
  if (thread && !left) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  {
    std::lock_guard<std::mutex> t(g_thread_lock);
    g_thread = nullptr;
    g_thread_id = 0;
  }
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  free_queue();
  for (int32_t ch = 0; ch < kChnCount; ++ch) release_channel(ch);
  if (g_primary) {
    g_primary->Stop();
    g_primary->Release();
    g_primary = nullptr;
  }
  if (IDirectSound* ds = g_device.exchange(nullptr)) ds->Release();
  std::lock_guard<std::mutex> t(g_thread_lock);
  g_parked = g_wake = false;
}

int32_t chn_start(const ChannelFormat* format, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                  int32_t first, int32_t last, FillCallback fill, void* user) {
  if (!g_device.load() || !format || !fill) return BL_E_BAD_ARGUMENT;
  std::unique_lock<std::recursive_mutex> hold(g_lock);
  if (!g_device.load()) return BL_E_BAD_ARGUMENT;
  if (first < 0) first = 0;
  if (last < 0 || last > kChnCount - 1) last = kChnCount - 1;

  if (flags & CHN_UNIQUE) {
    for (const SoundChannel& c : g_ch)
      if ((c.state & CHS_ACTIVE) && c.identity == user && c.priority == priority) return -1;
  }

  if (int32_t err = wake_thread()) {
    hold.unlock();
    bl_break_on_retry(bl_raise(err));
    return -1;
  }

  int32_t ch = -1;
  int copies = 0;
  for (int32_t i = first; i <= last; ++i) {
    const SoundChannel& c = g_ch[i];
    if (!(c.state & CHS_ACTIVE)) {
      ch = i;
      break;
    }
    if (c.identity == user && c.priority == priority) ++copies;
  }
  if (copies > 5) return -1;  // at most six copies of one sound at one priority

  if (ch < 0) {
    if (flags & CHN_QUEUE) {
      // A queued start keeps only the identity, which must be in-memory PCM.
      if (fill != chn_memcpy_fill) return -1;
      auto* p = static_cast<PendingStart*>(bl_malloc(sizeof(PendingStart)));
      if (!p) return -1;
      *p = PendingStart{nullptr, static_cast<const WavInfo*>(user), flags, volume, pan, first, last, priority};
      bl_list_append(&g_queue, p);
      return -1;
    }
    int32_t lowest = -1;
    for (int32_t i = first; i <= last; ++i)
      if (lowest < 0 || g_ch[i].priority < g_ch[lowest].priority) lowest = i;
    if (lowest < 0 || priority <= g_ch[lowest].priority) return BL_E_BAD_INDEX;
    release_channel(lowest);
    ch = lowest;
  }

  SoundChannel& c = g_ch[ch];
  c = SoundChannel{};
  c.volume = volume;
  c.pan = pan;
  c.priority = priority;
  c.identity = user;
  c.flags = flags;
  c.format = *format;
  c.fill = fill;
  c.user = user;
  if (flags & CHN_DEFERRED) {
    c.state = CHS_ACTIVE | CHS_CREATE_PENDING;
    return ch;
  }
  HRESULT hr = create_buffer(ch);
  if (hr < 0) {
    release_channel(ch);
    return hr;
  }
  return ch;
}

int32_t chn_play_static(const WavInfo* info, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                        int32_t first, int32_t last) {
  if (!info) return BL_E_BAD_ARGUMENT;
  const ChannelFormat f = format_of(info);
  return chn_start(&f, priority, flags, volume, pan, first, last, chn_memcpy_fill, const_cast<WavInfo*>(info));
}

void chn_stop(int32_t channel) {
  if (!g_device.load() || channel < 0 || channel >= kChnCount) return;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_ch[channel].state & CHS_ACTIVE) release_channel(channel);
}

int32_t chn_set_volume(int32_t channel, int32_t volume) {
  if (!g_device.load()) return BL_E_BAD_ARGUMENT;
  if (channel < 0 || channel >= kChnCount) return BL_E_BAD_INDEX;
  HRESULT hr = DS_OK;
  {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    SoundChannel& c = g_ch[channel];
    if (!(c.state & CHS_ACTIVE)) return BL_E_BAD_INDEX;
    if (c.buffer) {
      // Step through a neighbouring value first so that the device takes
      // the change even when it thinks the target is already set.
      const int32_t neighbour = (volume > DSBVOLUME_MIN && volume < 0) ? volume - 1 : volume == 0 ? -1 : -9999;
      c.buffer->SetVolume(neighbour);
      hr = c.buffer->SetVolume(volume);
    }
    c.volume = volume;
  }
  if (hr < 0) {
    bl_break_on_retry(bl_raise(hr));
    return hr;
  }
  return 0;
}

int32_t chn_set_notify(int32_t channel) {
  if (!g_device.load()) return BL_E_BAD_ARGUMENT;
  if (channel < 0 || channel >= kChnCount) return BL_E_BAD_INDEX;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!(g_ch[channel].state & CHS_ACTIVE)) return BL_E_BAD_INDEX;
  g_ch[channel].state |= CHS_NOTIFY;
  return 0;
}

int32_t chn_status(int32_t channel, uint32_t* active, uint32_t* second) {
  if (!g_device.load()) return BL_E_BAD_ARGUMENT;
  if (channel < 0 || channel >= kChnCount) return BL_E_BAD_INDEX;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (active) *active = (g_ch[channel].state & CHS_ACTIVE) ? 1 : 0;
  if (second) *second = 0;
  return 0;
}

uint32_t chn_memcpy_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t) {
  const auto* info = static_cast<const WavInfo*>(user);
  const uint32_t avail = position < info->data_size ? info->data_size - position : 0;
  const uint32_t n = std::min(bytes, avail);
  if (n) std::memcpy(dest, wav_info_pcm(info) + position, n);
  if (n < bytes) std::memset(dest + n, info->bits == 8 ? 0x80 : 0x00, bytes - n);
  return position + bytes;
}

void chn_set_global_focus(uint32_t enabled) { g_global_focus = enabled; }
uint32_t chn_global_focus() { return g_global_focus.load(); }

uint32_t chn_start_flags(int32_t channel) {
  if (channel < 0 || channel >= kChnCount) return 0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return g_ch[channel].flags;
}

bool chn_plays(int32_t channel, const void* user) {
  if (channel >= kChnCount) return false;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  auto plays = [&](const SoundChannel& c) { return (c.state & CHS_ACTIVE) && c.identity == user; };
  if (channel >= 0) return plays(g_ch[channel]);
  for (const SoundChannel& c : g_ch)
    if (plays(c)) return true;
  return false;
}

void chn_forget(const void* user) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  for (PendingStart* p = g_queue; p;) {
    PendingStart* next = p->next;
    if (p->identity == user) {
      bl_list_remove(&g_queue, p);
      bl_free(p);
    }
    p = next;
  }
  for (int32_t ch = 0; ch < kChnCount; ++ch)
    if ((g_ch[ch].state & CHS_ACTIVE) && g_ch[ch].identity == user) release_channel(ch);
}

// The seams tests use (channel_seams.h).
void chn_test_set_device_factory(ChnDeviceFactory factory) { g_factory = factory; }
void chn_test_set_manual(bool manual) { g_manual = manual; }
bool chn_test_pass() { return run_pass(); }

SoundChannel chn_test_channel(int32_t channel) {
  if (channel < 0 || channel >= kChnCount) return SoundChannel{};
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return g_ch[channel];
}

int chn_test_pending() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  int n = 0;
  for (PendingStart* p = g_queue; p; p = p->next) ++n;
  return n;
}

bool chn_test_thread_running() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return g_thread != nullptr;
}

bool chn_test_parked() {
  std::lock_guard<std::mutex> t(g_thread_lock);
  return g_parked;
}

uint64_t chn_test_passes() { return g_passes.load(); }
