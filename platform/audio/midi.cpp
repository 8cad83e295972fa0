/*
 * Provides the Windows MIDI stream calls on top of one FluidSynth synthesizer that is mixed as an
 * audio source. midiStreamOpen loads the synthesizer once per process, starts a single detached
 * worker thread, and makes the new Stream the only owner of the device. midiStreamOut queues
 * headers of 12-byte event records. When the mixer calls Stream::mix, it times each record in
 * device frames from the tempo and division and feeds it to the synthesizer while rendering into
 * the output. Finished buffers, position callbacks, open and close become Deliveries that the
 * worker makes outside audio::lock(). All stream and Shared state is guarded by that lock. Close,
 * stop and reset wait until the callbacks queued so far have run.
 */
#include "platform/audio/midi.h"
#include "platform/audio/midi_seams.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/audio/audio_mixer.h"

namespace {

constexpr DWORD kDefaultTempo = 500000;  // microseconds per quarter note
constexpr DWORD kDefaultDivision = 96;   // ticks per quarter note
// Largest dwBufferLength that prepare and out accept.
constexpr DWORD kMaxBuffer = 65536;
// A system-exclusive message that grows past this many bytes is dropped.
constexpr size_t kMaxSysex = 65536;
// Each record is delta time at byte 0, stream id at 4 and event at 8. A long event's parameter
// bytes follow it, padded to a multiple of 4.
constexpr size_t kRecord = 12;           // delta, stream id, event

// Reads the record fields byte by byte, so neither host byte order nor alignment of lpData
// matters.
uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// ---- The synthesizer: loaded once, kept for the process ---------------------------

struct Synth {
  std::mutex load_mutex;
  int state = 0;  // 0 not tried, 1 loaded, -1 failed
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
};

Synth& synth_store() {
  // Never deleted, so no destructor runs at exit while the audio thread may still render.
  static Synth* s = new Synth;  // lives for the process, used by the audio thread
  return *s;
}

// Tries once per process under load_mutex. state becomes -1 before any step, so every early return
// is a permanent failure and later calls return the still-null s.synth without trying again.
fluid_synth_t* load_synth() {
  Synth& s = synth_store();
  std::lock_guard<std::mutex> hold(s.load_mutex);
  if (s.state != 0) return s.synth;
  s.state = -1;
  // FluidSynth's chatter about soundfont details is not ours to show.
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);

  std::vector<std::string> fonts;
  // VR_SOUNDFONT replaces the built-in list instead of joining it; the first path that is a
  // soundfont and loads wins.
  if (const char* chosen = std::getenv("VR_SOUNDFONT")) {
    fonts.push_back(chosen);
  } else {
    fonts = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
             "/usr/share/soundfonts/default.sf2"};
  }
  fluid_settings_t* settings = new_fluid_settings();
  if (!settings) return nullptr;
  // The synthesizer renders at the mixer's rate, so one rendered frame is one device frame and
  // clock counts both.
  fluid_settings_setnum(settings, "synth.sample-rate", audio::kDeviceRate);
  fluid_settings_setnum(settings, "synth.gain", 0.5);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (!synth) {
    delete_fluid_settings(settings);
    return nullptr;
  }
  for (const std::string& font : fonts) {
    // The third argument of fluid_synth_sfload resets the presets of all channels to the new font.
    if (fluid_is_soundfont(font.c_str()) && fluid_synth_sfload(synth, font.c_str(), 1) != FLUID_FAILED) {
      s.settings = settings;
      s.synth = synth;
      s.state = 1;
      return synth;
    }
  }
  std::fprintf(stderr, "midi: no General MIDI soundfont found; music is off\n");
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return nullptr;
}

// ---- Streams -----------------------------------------------------------------------

struct Stream;

// One callback still to make: its stream, the MOM_ message, and the header for DONE and
// POSITIONCB, or null for OPEN and CLOSE.
struct Delivery {
  Stream* stream;
  UINT message;
  MIDIHDR* header;
};

// Everything below is guarded by audio::lock().
struct Shared {
  std::vector<Stream*> live;          // opened and not yet freed
  Stream* owner = nullptr;            // the stream holding the device
  std::deque<Delivery> pending;       // callbacks still to make, in order
  // Counters rather than queue emptiness let a waiter wait for exactly the deliveries queued
  // before it, even while others keep arriving.
  uint64_t queued = 0;                // deliveries ever queued
  uint64_t delivered = 0;             // deliveries made
  std::condition_variable work;       // wakes the worker
  std::condition_variable progress;   // wakes those waiting for deliveries
  bool worker_started = false;
  // Lets wait_delivered tell when the worker itself, inside a callback, calls close, stop or
  // reset.
  std::thread::id worker_id;
  // When record is set, short and long messages are appended to log with their clock time, for
  // midi_test_take_log.
  bool record = false;
  std::vector<MidiTestEvent> log;
};

Shared& shared() {
  static Shared* s = new Shared;  // lives for the process, like its worker thread
  return *s;
}

// The HMIDISTRM and HMIDIOUT handles are this object's address, checked against Shared::live by
// find before any use.
struct Stream final : audio::Source {
  MIDICALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  fluid_synth_t* synth = nullptr;

  // Under audio::lock().
  bool closing = false;
  bool running = false;
  std::deque<MIDIHDR*> queue;
  // Byte offset of the next record in the front header.
  size_t offset = 0;        // next record in queue.front()
  DWORD division = kDefaultDivision;
  DWORD tempo = kDefaultTempo;
  uint64_t clock = 0;       // frames played while running
  // Kept as a fraction of a frame, so deltas add up in exact time and rounding to frames never
  // builds up drift.
  double last_event = 0;    // clock time of the last event played
  bool in_sysex = false;
  std::vector<uint8_t> sysex;
  // Status byte of the last channel message, for data-only short messages; 0 means none yet.
  BYTE running_status = 0;
  // Scratch for the synthesizer's separate left and right output, grown to the largest block asked
  // for.
  std::vector<float> left, right;

  // PPQN time: tempo µs per quarter over division ticks. At the defaults, 500000*R/(1e6*96) =
  // R/192 frames per tick, so 192 ticks take one second. For SMPTE 0xE728, the high byte 0xE7 is
  // -25, giving 25 fps, with 40 ticks per frame, so R/1000 frames per tick.
  double frames_per_tick() const {
    if (division & 0x8000) {
      // SMPTE: frames per second in the high byte (negated), ticks per frame.
      int fps = -static_cast<int8_t>(division >> 8);
      double rate = fps == 29 ? 29.97 : fps;
      return audio::kDeviceRate / (rate * (division & 0xFF));
    }
    return static_cast<double>(tempo) * audio::kDeviceRate / (1e6 * division);
  }

  void mix(float* out, size_t frames, bool focused) override;
  void render(float* out, size_t frames);
  bool next_event(DWORD& delta, DWORD& event, const uint8_t*& data);
  void play(DWORD event, const uint8_t* data);
  void short_message(DWORD message);
  void long_message(const uint8_t* data, size_t bytes);
  void finish_front();
  void return_all();
  void silence();
};

// Caller holds audio::lock(). Deliveries keep the order they are queued in, because the worker
// takes them from the front one at a time.
void deliver(Stream* s, UINT message, MIDIHDR* header) {
  Shared& sh = shared();
  sh.pending.push_back({s, message, header});
  ++sh.queued;
  sh.work.notify_one();
}

// PPQN divisions are 1..0x7FFF. SMPTE needs 24, 25, 29 (drop-frame) or 30 fps and a nonzero tick
// count.
bool valid_division(DWORD d) {
  if (d == 0 || d > 0xFFFF) return false;
  if (!(d & 0x8000)) return true;
  int fps = -static_cast<int8_t>(d >> 8);
  return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && (d & 0xFF) != 0;
}

// Adds, rather than writes, into the interleaved output so the stream sums with other sources. The
// synthesizer's floats are scaled by 32768 onto the mixer's 16-bit sample scale.
void Stream::render(float* out, size_t frames) {
  if (frames == 0) return;
  if (left.size() < frames) {
    left.resize(frames);
    right.resize(frames);
  }
  fluid_synth_write_float(synth, static_cast<int>(frames), left.data(), 0, 1, right.data(), 0, 1);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] += left[i] * 32768.0f;
    out[2 * i + 1] += right[i] * 32768.0f;
  }
}

// The next whole record of the queue, finishing buffers that hold no more
// (an empty buffer is finished as soon as it is reached; a record that runs
// past dwBytesRecorded ends its buffer).
bool Stream::next_event(DWORD& delta, DWORD& event, const uint8_t*& data) {
  while (!queue.empty()) {
    MIDIHDR* h = queue.front();
    size_t bytes = h->dwBytesRecorded;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(h->lpData);
    // The fixed 12 bytes must fit first, because the event word that gives the full size lies
    // inside them.
    if (offset + kRecord <= bytes) {
      const uint8_t* rec = base + offset;
      event = le32(rec + 8);
      size_t size = kRecord;
      // Example: a long event of 5 parameter bytes takes 12 + 8 = 20 bytes.
      if (event & MEVT_F_LONG) size += (MEVT_EVENTPARM(event) + 3) & ~size_t{3};
      if (offset + size <= bytes) {
        delta = le32(rec);
        data = rec + kRecord;
        return true;
      }
    }
    // A header without another whole record is returned, and the loop moves on to the next queued
    // buffer.
    finish_front();
  }
  return false;
}

// Returned headers are marked DONE by the worker, just before their callback, not here.
void Stream::finish_front() {
  MIDIHDR* h = queue.front();
  queue.pop_front();
  offset = 0;
  deliver(this, MOM_DONE, h);
}

// offset moves past the record before dispatch; `at` keeps the record's start for dwOffset in a
// position callback.
void Stream::play(DWORD event, const uint8_t* data) {
  MIDIHDR* h = queue.front();
  size_t at = offset;
  size_t size = kRecord;
  if (event & MEVT_F_LONG) size += (MEVT_EVENTPARM(event) + 3) & ~size_t{3};
  offset += size;

  // MEVT_F_CALLBACK sits in the event type byte as 0x40, so it is masked off to compare the type.
  switch (MEVT_EVENTTYPE(event) & ~0x40) {  // without the callback flag
    case MEVT_SHORTMSG: short_message(MEVT_EVENTPARM(event)); break;
    case MEVT_TEMPO:
      // A zero tempo is ignored, so frames_per_tick never becomes zero.
      if (MEVT_EVENTPARM(event) != 0) tempo = MEVT_EVENTPARM(event);
      break;
    case MEVT_LONGMSG: long_message(data, MEVT_EVENTPARM(event)); break;
    default: break;  // no-ops, comments, versions, unknown types
  }
  if (event & MEVT_F_CALLBACK) {
    h->dwOffset = static_cast<DWORD>(at);
    deliver(this, MOM_POSITIONCB, h);
  }
  // Returning the buffer as soon as no further record fits means its MOM_DONE does not wait for
  // the next event or the next mix.
  if (offset + kRecord > h->dwBytesRecorded) finish_front();
}

// Example of running status: after 0x90, message 0x643C has status byte 0x3C below 0x80. It is
// read as key 0x3C, velocity 0x64 on the last status and rebuilt as 0x643C90.
void Stream::short_message(DWORD message) {
  BYTE status = message & 0xFF;
  BYTE d1 = (message >> 8) & 0x7F;
  BYTE d2 = (message >> 16) & 0x7F;
  if (status < 0x80) {
    // Running status: the bytes are data for the last status.
    if (running_status == 0) return;
    d2 = d1;
    d1 = status;
    status = running_status;
    message = status | (d1 << 8) | (d2 << 16);
  }
  // System messages do not replace the running status either.
  if (status >= 0xF0) return;  // system messages have no meaning for the synthesizer
  running_status = status;
  if (shared().record) shared().log.push_back({clock, message & 0xFFFFFF, {}});
  int ch = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, d1); break;
    case 0x90: fluid_synth_noteon(synth, ch, d1, d2); break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, d1, d2); break;
    case 0xB0: fluid_synth_cc(synth, ch, d1, d2); break;
    case 0xC0: fluid_synth_program_change(synth, ch, d1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, d1); break;
    // Pitch bend joins two 7-bit bytes into 14 bits, low byte first.
    case 0xE0: fluid_synth_pitch_bend(synth, ch, d1 | (d2 << 7)); break;
  }
}

// A system-exclusive message may come in pieces across records and buffers;
// it goes to the synthesizer once its F7 has arrived.
void Stream::long_message(const uint8_t* data, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t b = data[i];
    if (b == 0xF0) {
      sysex.clear();
      in_sysex = true;
    } else if (!in_sysex || b >= 0xF8) {
      // Outside a message, or a real-time byte inside one: nothing to keep.
    } else if (b == 0xF7) {
      in_sysex = false;
      if (shared().record) {
        std::vector<uint8_t> whole{0xF0};
        whole.insert(whole.end(), sysex.begin(), sysex.end());
        whole.push_back(0xF7);
        shared().log.push_back({clock, 0, std::move(whole)});
      }
      // The synthesizer gets the message body without the F0 and F7 framing bytes.
      fluid_synth_sysex(synth, reinterpret_cast<const char*>(sysex.data()),
                        static_cast<int>(sysex.size()), nullptr, nullptr, nullptr, 0);
    } else if (b & 0x80 || sysex.size() >= kMaxSysex) {
      in_sysex = false;  // another status byte, or runaway: drop the message
    } else {
      sysex.push_back(b);
    }
  }
}

// Each event's due time is last_event + delta*frames_per_tick. Rendering runs up to it, the event
// plays, and the loop repeats. Several events due at once play between the same two frames.
// Example: at 100 frames per tick, delta 3 from time 0 is due at frame 300. A 256-frame call
// renders all 256 frames and returns; the next call renders 44 frames and plays it. Focus is
// ignored, so music is heard without focus.
void Stream::mix(float* out, size_t frames, bool) {
  size_t done = 0;
  while (running && done < frames) {
    DWORD delta = 0, event = 0;
    const uint8_t* data = nullptr;
    size_t span = frames - done;
    if (!next_event(delta, event, data)) {
      // Nothing queued: time stands until the next buffer, so a late buffer
      // does not rush its events out.
      render(out + 2 * done, span);
      clock += span;
      // The next buffer's first delta then counts from the moment it arrives.
      last_event = static_cast<double>(clock);
      return;
    }
    double at = last_event + delta * frames_per_tick();
    // Rounding up places an event on the first frame at or after its exact time.
    double wait = std::ceil(at - static_cast<double>(clock));
    if (wait >= static_cast<double>(span)) {
      render(out + 2 * done, span);
      clock += span;
      return;
    }
    size_t n = wait > 0 ? static_cast<size_t>(wait) : 0;
    render(out + 2 * done, n);
    clock += n;
    done += n;
    last_event = at;
    play(event, data);
  }
  // Reached with frames left only when not running. The synthesizer still renders, so notes
  // released by pause or stop fade out, while clock stands still.
  render(out + 2 * done, frames - done);
}

// Each queued header is returned with MOM_DONE in order. Parser state is cleared so the next
// buffer does not continue an old sysex or running status.
void Stream::return_all() {
  while (!queue.empty()) finish_front();
  in_sysex = false;
  sysex.clear();
  running_status = 0;
}

// Every note off at once, and the sustain pedal up on all 16 channels.
void Stream::silence() {
  // Channel -1 means every channel; controller 64 is the sustain pedal.
  fluid_synth_all_sounds_off(synth, -1);
  for (int ch = 0; ch < 16; ++ch) fluid_synth_cc(synth, ch, 64, 0);
  // The synthesizer acts on these when it next renders; a stream about to
  // close would leave the notes to ring into the next one, so render one
  // block of the silence now.
  float scratch[2][64];
  fluid_synth_write_float(synth, 64, scratch[0], 0, 1, scratch[1], 0, 1);
}

// Runs forever with audio::lock() held except during a callback. A callback can therefore call
// back into this API, which takes the same lock. MHDR_DONE is set before the callback, so the
// callback already sees its buffer done.
void worker_main() {
  Shared& sh = shared();
  std::unique_lock<std::mutex> hold(audio::lock());
  for (;;) {
    sh.work.wait(hold, [&] { return !sh.pending.empty(); });
    Delivery d = sh.pending.front();
    sh.pending.pop_front();
    if (d.message == MOM_DONE)
      d.header->dwFlags = (d.header->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    MIDICALLBACK cb = d.stream->callback;
    DWORD_PTR instance = d.stream->instance;
    hold.unlock();
    if (cb)
      cb(reinterpret_cast<HMIDIOUT>(d.stream), d.message, instance,
         reinterpret_cast<DWORD_PTR>(d.header), 0);
    hold.lock();
    if (d.message == MOM_CLOSE) {
      sh.live.erase(std::find(sh.live.begin(), sh.live.end(), d.stream));
      // MOM_CLOSE is a stream's last delivery, so the stream is freed only after its own callback
      // has run.
      delete d.stream;
    }
    // Counted only after the callback and any delete, so a waiter returns once both are over.
    ++sh.delivered;
    sh.progress.notify_all();
  }
}

// Waits until the deliveries queued so far have been made; not on the
// worker itself, which makes them.
void wait_delivered(std::unique_lock<std::mutex>& hold) {
  Shared& sh = shared();
  // The worker would wait for its own current delivery, so it returns at once.
  if (std::this_thread::get_id() == sh.worker_id) return;
  // Only deliveries queued so far count; ones queued later do not keep the caller waiting.
  uint64_t target = sh.queued;
  sh.progress.wait(hold, [&] { return sh.delivered >= target; });
}

// The open stream a handle names, or null; audio::lock() held.
Stream* find(const void* handle) {
  for (Stream* s : shared().live)
    if (s == handle && !s->closing) return s;
  return nullptr;
}

}  // namespace

// One device exists exactly when the synthesizer loads.
UINT midiOutGetNumDevs() { return load_synth() ? 1 : 0; }

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size) {
  if (!caps) return MMSYSERR_INVALPARAM;
  // MIDI_MAPPER and (UINT_PTR)-1 both name the mapper.
  bool mapper = device == MIDI_MAPPER || device == static_cast<UINT_PTR>(-1);
  if (device != 0 && !mapper) return MMSYSERR_BADDEVICEID;
  if (!load_synth()) return mapper ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  MIDIOUTCAPSA c{};
  c.vDriverVersion = 0x0100;
  std::snprintf(c.szPname, sizeof c.szPname, "%s",
                mapper ? "MIDI Mapper" : "FluidSynth General MIDI");
  c.wTechnology = mapper ? MOD_MAPPER : MOD_SWSYNTH;
  c.wVoices = 256;
  c.wNotes = 256;
  c.wChannelMask = 0xFFFF;
  // Copies at most `size` bytes, so a caller with a shorter structure gets its leading fields.
  std::memcpy(caps, &c, std::min<size_t>(size, sizeof c));
  return MMSYSERR_NOERROR;
}

// Only one stream at a time may hold the device. The stream starts paused, so nothing plays before
// midiStreamRestart. audio::acquire runs before audio::lock() is taken, and every refusal after it
// calls audio::release.
MMRESULT midiStreamOpen(HMIDISTRM* stream, UINT* device, DWORD count, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags) {
  if (!stream || !device) return MMSYSERR_INVALPARAM;
  *stream = nullptr;
  if (count != 1) return MMSYSERR_INVALPARAM;
  if (*device != 0 && *device != MIDI_MAPPER) return MMSYSERR_BADDEVICEID;
  DWORD type = flags & CALLBACK_TYPEMASK;
  if (type != CALLBACK_NULL && type != CALLBACK_FUNCTION) return MMSYSERR_NOTSUPPORTED;
  if (type == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
  fluid_synth_t* synth = load_synth();
  if (!synth) return MMSYSERR_NODRIVER;

  Stream* s = new (std::nothrow) Stream;
  if (!s) return MMSYSERR_NOMEM;
  s->synth = synth;
  if (type == CALLBACK_FUNCTION) s->callback = reinterpret_cast<MIDICALLBACK>(callback);
  s->instance = instance;
  if (!audio::acquire()) {
    delete s;
    return MMSYSERR_NODRIVER;
  }
  Shared& sh = shared();
  MMRESULT refused = MMSYSERR_NOERROR;
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    if (sh.owner) {
      delete s;
      s = nullptr;
      refused = MMSYSERR_ALLOCATED;
    } else {
      try {
        // The worker starts once, on the first successful open, under the lock that guards
        // worker_started.
        if (!sh.worker_started) {
          std::thread worker(worker_main);
          sh.worker_id = worker.get_id();
          worker.detach();  // the callback thread serves the whole process
          sh.worker_started = true;
        }
        sh.live.push_back(s);
        sh.owner = s;
        audio::add_source(s);
      } catch (...) {
        sh.live.erase(std::remove(sh.live.begin(), sh.live.end(), s), sh.live.end());
        sh.owner = nullptr;
        delete s;
        s = nullptr;
        refused = MMSYSERR_NOMEM;
      }
      if (s) {
        // A new piece starts from the synthesizer's defaults.
        fluid_synth_system_reset(synth);
        // MOM_OPEN is the first delivery the stream's callback receives.
        deliver(s, MOM_OPEN, nullptr);
      }
    }
  }
  if (!s) {
    audio::release();
    return refused;
  }
  *stream = reinterpret_cast<HMIDISTRM>(s);
  return MMSYSERR_NOERROR;
}

// Refused while buffers are queued, so callers stop or reset first. The stream leaves the mix
// before MOM_CLOSE is queued. Except when called from the worker, the stream is freed by the time
// this returns.
MMRESULT midiStreamClose(HMIDISTRM stream) {
  Shared& sh = shared();
  {
    std::unique_lock<std::mutex> hold(audio::lock());
    Stream* s = find(stream);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!s->queue.empty()) return MIDIERR_STILLPLAYING;
    s->closing = true;
    s->running = false;
    s->silence();
    audio::remove_source(s);
    if (sh.owner == s) sh.owner = nullptr;
    deliver(s, MOM_CLOSE, nullptr);
    wait_delivered(hold);
  }
  // Released after the lock is dropped, matching the acquire in midiStreamOpen.
  audio::release();
  return MMSYSERR_NOERROR;
}

// Exactly one of GET and SET must be given, for TIMEDIV or TEMPO. Tempo must be 1..0xFFFFFF µs per
// quarter; a division must pass valid_division.
MMRESULT midiStreamProperty(HMIDISTRM stream, BYTE* data, DWORD property) {
  std::lock_guard<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!data) return MMSYSERR_INVALPARAM;
  bool get = property & MIDIPROP_GET;
  bool set = property & MIDIPROP_SET;
  DWORD which = property & ~(MIDIPROP_GET | MIDIPROP_SET);
  if (get == set || (which != MIDIPROP_TIMEDIV && which != MIDIPROP_TEMPO))
    return MMSYSERR_INVALPARAM;
  // Both property blocks are {cbStruct, value}.
  DWORD size, value;
  std::memcpy(&size, data, sizeof size);
  // Both property blocks have the same size, so one check serves both.
  if (size != sizeof(MIDIPROPTEMPO)) return MMSYSERR_INVALPARAM;
  DWORD& field = which == MIDIPROP_TEMPO ? s->tempo : s->division;
  if (get) {
    std::memcpy(data + sizeof size, &field, sizeof field);
    return MMSYSERR_NOERROR;
  }
  std::memcpy(&value, data + sizeof size, sizeof value);
  if (which == MIDIPROP_TEMPO ? (value == 0 || value > 0xFFFFFF) : !valid_division(value))
    return MMSYSERR_INVALPARAM;
  field = value;
  return MMSYSERR_NOERROR;
}

// Only the header's flags and sizes are checked; records are parsed as they play. DONE is cleared
// and INQUEUE set until the worker returns the buffer.
MMRESULT midiStreamOut(HMIDISTRM stream, MIDIHDR* header, UINT size) {
  std::lock_guard<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  if (header->dwBufferLength > kMaxBuffer || header->dwBytesRecorded > header->dwBufferLength)
    return MMSYSERR_INVALPARAM;
  header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE | MHDR_ISSTRM;
  s->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT midiStreamRestart(HMIDISTRM stream) {
  std::lock_guard<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  // Timing resumes from the current clock, so a paused stream continues where it stopped.
  s->running = true;
  return MMSYSERR_NOERROR;
}

MMRESULT midiStreamPause(HMIDISTRM stream) {
  std::lock_guard<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  // Sounding notes are released only on a change from running, so a repeated pause does nothing
  // more.
  if (s->running) fluid_synth_all_notes_off(s->synth, -1);
  s->running = false;
  return MMSYSERR_NOERROR;
}

// Returns every buffer and resets the clock to 0, while tempo and division stay as set.
MMRESULT midiStreamStop(HMIDISTRM stream) {
  std::unique_lock<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  s->running = false;
  s->silence();
  s->return_all();
  s->clock = 0;
  s->last_event = 0;
  wait_delivered(hold);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size) {
  std::lock_guard<std::mutex> hold(audio::lock());
  if (!find(stream)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(MIDIHDR) || !header->lpData || header->dwBufferLength > kMaxBuffer)
    return MMSYSERR_INVALPARAM;
  // Preparing only sets the flag that midiStreamOut requires.
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size) {
  std::lock_guard<std::mutex> hold(audio::lock());
  if (!find(stream)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// Unlike stop, running state and clock stay. last_event moves to now, so deltas in the next buffer
// count from this moment.
MMRESULT midiOutReset(HMIDIOUT stream) {
  std::unique_lock<std::mutex> hold(audio::lock());
  Stream* s = find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  s->silence();
  s->return_all();
  s->last_event = static_cast<double>(s->clock);
  wait_delivered(hold);
  return MMSYSERR_NOERROR;
}

// The seams tests use (midi_seams.h).
void midi_test_record(bool on) {
  std::lock_guard<std::mutex> hold(audio::lock());
  // Turning recording on or off also clears any events logged so far.
  shared().record = on;
  shared().log.clear();
}

std::vector<MidiTestEvent> midi_test_take_log() {
  std::lock_guard<std::mutex> hold(audio::lock());
  // Hands back the log and leaves it empty.
  return std::exchange(shared().log, {});
}

int midi_test_active_voices() {
  std::lock_guard<std::mutex> hold(audio::lock());
  Synth& s = synth_store();
  // Takes audio::lock() first, then load_mutex, so the synthesizer is not being created while its
  // voices are counted.
  std::lock_guard<std::mutex> loaded(s.load_mutex);
  return s.synth ? fluid_synth_get_active_voice_count(s.synth) : 0;
}
