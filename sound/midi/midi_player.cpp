#include "sound/midi/midi_player.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/window/messages.h"
#include "sound/sound_limit.h"

namespace {

constexpr uint32_t kBufferSize = 1024;
constexpr UINT kNoDevice = 0xFFFFFFFE;  // neither device 0 nor the mapper
// How long a reset may take to hand every buffer back before the player
// gives up on them (and keeps them rather than free memory the stream holds).
constexpr auto kReturnTimeout = std::chrono::seconds(10);

HMIDIOUT as_out(HMIDISTRM stream) { return reinterpret_cast<HMIDIOUT>(stream); }

void push_free(MidiStreamState* s, MIDIHDR* h) {
  h->lpNext = s->free_list;
  s->free_list = h;
}

MIDIHDR* pop_free(MidiStreamState* s) {
  MIDIHDR* h = s->free_list;
  if (h) {
    s->free_list = h->lpNext;
    h->lpNext = nullptr;
  }
  return h;
}

MIDIHDR* buffer_at(MidiStreamState* s, uint32_t i) {
  return reinterpret_cast<MIDIHDR*>(s->block + size_t{i} * (sizeof(MIDIHDR) + s->buffer_size));
}

MMRESULT reader_result(int r) {
  switch (r) {
    case MIDIFILE_OK: return 0;
    case MIDIFILE_NO_MEMORY: return MCIERR_OUT_OF_MEMORY;
    case MIDIFILE_INVALID:
    case MIDIFILE_CANNOT_OPEN:
    case 4: return MCIERR_INVALID_FILE;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

// The last buffer of a pass is back: silence what still sounds (a note
// whose note-off never came must not ring into the next pass), close the
// stream and tell the window. A pass that played no message, or took no
// time, is not repeated: looping it would only spin. Lock held; on the
// callback thread, where these calls do not wait for callbacks.
void end_pass(MidiStreamState* s) {
  bool repeat = s->reader && s->reader->events_sent > 0 && s->end_tick > 0;
  midiOutReset(as_out(s->stream));
  midiStreamClose(s->stream);
  s->stream = nullptr;
  s->state = kMidiFileOpen;
  ++s->passes_ended;
  if (repeat) PostMessageA(s->window, WM_MIDI_ENDED, reinterpret_cast<WPARAM>(s), 1);
}

// A buffer that will not go out again this pass.
void keep_back(MidiStreamState* s, MIDIHDR* h) {
  push_free(s, h);
  midiOutUnprepareHeader(as_out(s->stream), h, sizeof(MIDIHDR));
  if (s->buffers_out == 0) end_pass(s);
}

}  // namespace

void midi_done_callback(HMIDIOUT, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message != MOM_DONE || !param1) return;
  auto* h = reinterpret_cast<MIDIHDR*>(param1);
  auto* s = reinterpret_cast<MidiStreamState*>(h->dwUser);
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->lock);
  ++s->buffers_returned;
  if (s->buffers_out > 0) --s->buffers_out;
  if (s->state == kMidiEnding || (s->state == kMidiPlaying && (s->flags & MIDISTREAM_F_END))) {
    keep_back(s, h);
  } else if (s->state == kMidiPlaying) {
    int r = midifile_fill(s->reader, h, s->end_tick);
    if (r == MIDIFILE_END_OF_DATA) {
      s->flags |= MIDISTREAM_F_END;
    } else if (r != MIDIFILE_OK) {
      s->state = kMidiEnding;
      keep_back(s, h);
      s->returned.notify_all();
      return;
    }
    if (midiStreamOut(s->stream, h, sizeof(MIDIHDR)) == MMSYSERR_NOERROR) {
      ++s->buffers_out;
    } else {
      s->state = kMidiEnding;
      keep_back(s, h);
    }
  } else {
    // Stopping (or a state that queued nothing): the buffer just goes home.
    push_free(s, h);
  }
  s->returned.notify_all();
}

MidiPlayer::MidiPlayer(HWND window, uint32_t buffer_count) : device_(kNoDevice), window_(window) {
  if (buffer_count == 0) buffer_count = 1;
  auto* s = new (std::nothrow) MidiStreamState;
  if (s) {
    s->buffer_count = buffer_count;
    s->buffer_size = kBufferSize;
    size_t bytes = size_t{buffer_count} * (sizeof(MIDIHDR) + kBufferSize);
    s->block_handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, bytes);
    if (s->block_handle) s->block = static_cast<uint8_t*>(GlobalLock(s->block_handle));
    if (!s->block) {
      if (s->block_handle) GlobalFree(s->block_handle);
      delete s;
      s = nullptr;
    }
  }
  state_ = s;
  if (state_) {
    std::memset(state_->block, 0, size_t{buffer_count} * (sizeof(MIDIHDR) + kBufferSize));
    for (uint32_t i = buffer_count; i-- > 0;) {
      MIDIHDR* h = buffer_at(state_, i);
      h->lpData = reinterpret_cast<char*>(h + 1);
      h->dwBufferLength = kBufferSize;
      h->dwUser = reinterpret_cast<DWORD_PTR>(state_);
      push_free(state_, h);
    }
    state_->window = window_;
  }
  MIDIOUTCAPSA caps{};
  if (midiOutGetNumDevs() >= 1 &&
      midiOutGetDevCapsA(MIDI_MAPPER, &caps, sizeof caps) == MMSYSERR_NOERROR)
    device_ = MIDI_MAPPER;
}

MidiPlayer::~MidiPlayer() {
  if (!state_) return;
  if (!StopStream()) {
    // The stream still holds buffers that point into the block and the
    // state: better to keep both than to let the stream write freed memory.
    std::fprintf(stderr, "midi: the stream kept its buffers; leaving them allocated\n");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->state != kMidiClosed) state_->state = kMidiFileOpen;
  }
  CloseFile();
  GlobalUnlock(state_->block_handle);
  GlobalFree(state_->block_handle);
  delete state_;
}

MMRESULT MidiPlayer::Play(const char* file_name) {
  if (!state_) return MCIERR_OUT_OF_MEMORY;
  {
    // The state keeps a pointer to the name: it changes only while no file is open.
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->state != kMidiClosed) return MCIERR_UNSUPPORTED_FUNCTION;
    file_name_ = file_name ? file_name : "";
    state_->file_name = file_name_.c_str();
  }
  MMRESULT r = OpenFile();
  if (r != 0) return r;
  if (!OpenStream()) return last_result_;
  return Restart(state_);
}

bool MidiPlayer::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (!state_ || message != WM_MIDI_ENDED || wParam != reinterpret_cast<WPARAM>(state_)) return false;
  if (OpenStream()) Restart(state_);
  return true;
}

MMRESULT MidiPlayer::Restart(MidiStreamState* s) {
  if (!s) return MCIERR_UNSUPPORTED_FUNCTION;
  std::lock_guard<std::mutex> hold(s->lock);
  if (s->state != kMidiReady) return MCIERR_UNSUPPORTED_FUNCTION;
  s->state = kMidiPlaying;
  MMRESULT r = midiStreamRestart(s->stream);
  if (r != MMSYSERR_NOERROR) s->state = kMidiReady;
  return r;
}

MMRESULT MidiPlayer::OpenFile() {
  MidiStreamState* s = state_;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->state != kMidiClosed) return MCIERR_UNSUPPORTED_FUNCTION;
  }
  MidiFile* reader = nullptr;
  int r = midifile_open(s->file_name, &reader);
  if (r != MIDIFILE_OK) {
    const int error = errno;
    load_failure_ = r == MIDIFILE_CANNOT_OPEN ? snd_read_failure(error, kMusicFileLimit)
                    : r == MIDIFILE_NO_MEMORY ? "out of memory"
                                              : "damaged or cut short";
    return reader_result(r);
  }
  load_failure_.clear();
  MidiFileInfo info{};
  midifile_info(reader, &info);
  std::lock_guard<std::mutex> hold(s->lock);
  s->reader = reader;
  s->end_tick = info.length;
  s->division = info.division;
  s->state = kMidiFileOpen;
  return 0;
}

// Resets an open stream and waits until it has given every buffer back.
// False when it does not within the timeout.
bool MidiPlayer::StopStream() {
  MidiStreamState* s = state_;
  HMIDISTRM stream;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    stream = s->stream;
    if (!stream) return s->buffers_out == 0;
    s->state = kMidiStopping;
  }
  midiOutReset(as_out(stream));  // not under the lock: it waits for the callbacks
  std::unique_lock<std::mutex> hold(s->lock);
  return s->returned.wait_for(hold, kReturnTimeout, [&] { return s->buffers_out == 0; });
}

bool MidiPlayer::OpenStream() {
  last_result_ = OpenStreamCode();
  return last_result_ == 0;
}

MMRESULT MidiPlayer::OpenStreamCode() {
  if (!state_) return MCIERR_UNSUPPORTED_FUNCTION;
  MidiStreamState* s = state_;
  s->device = device_;
  bool open;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->state != kMidiFileOpen && s->state != kMidiReady) return MCIERR_UNSUPPORTED_FUNCTION;
    open = s->stream != nullptr;
  }
  if (open && !StopStream()) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->state = kMidiFileOpen;
    return MIDIERR_STILLPLAYING;
  }

  // Any failure from here on leaves the file open, no stream and every
  // buffer home.
  auto fail = [&](MMRESULT code) {
    if (StopStream()) CloseStream(s);
    std::lock_guard<std::mutex> hold(s->lock);
    s->state = kMidiFileOpen;
    return code;
  };

  HMIDISTRM stream;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->buffers_out = 0;
    s->state = kMidiOpening;
    stream = s->stream;
  }
  if (!stream) {
    if (s->device == kNoDevice) return fail(MIDIERR_NODEVICE);
    UINT device = s->device;
    MMRESULT r = midiStreamOpen(&stream, &device, 1, reinterpret_cast<DWORD_PTR>(&midi_done_callback), 0,
                                CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return fail(r);
    {
      std::lock_guard<std::mutex> hold(s->lock);
      s->stream = stream;
    }
    MIDIPROPTIMEDIV div{sizeof div, s->division};
    if (midiStreamProperty(stream, reinterpret_cast<BYTE*>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV) !=
        MMSYSERR_NOERROR)
      return fail(MCIERR_DEVICE_NOT_READY);
  }

  std::unique_lock<std::mutex> hold(s->lock);
  midifile_rewind(s->reader);
  s->flags &= ~MIDISTREAM_F_END;
  while (MIDIHDR* h = pop_free(s)) {
    int r = midifile_fill(s->reader, h, s->end_tick);
    if (r != MIDIFILE_OK && r != MIDIFILE_END_OF_DATA) {
      push_free(s, h);
      hold.unlock();
      return fail(MCIERR_INVALID_FILE);
    }
    MMRESULT m = midiOutPrepareHeader(as_out(stream), h, sizeof(MIDIHDR));
    if (m == MMSYSERR_NOERROR) m = midiStreamOut(stream, h, sizeof(MIDIHDR));
    if (m != MMSYSERR_NOERROR) {
      push_free(s, h);
      hold.unlock();
      return fail(m);
    }
    ++s->buffers_out;
    if (r == MIDIFILE_END_OF_DATA) {
      s->flags |= MIDISTREAM_F_END;
      break;
    }
  }
  s->state = kMidiReady;
  return 0;
}

MMRESULT MidiPlayer::CloseFile() {
  MidiStreamState* s = state_;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->state != kMidiFileOpen) return MCIERR_UNSUPPORTED_FUNCTION;
    midifile_close(s->reader);
    s->reader = nullptr;
    s->state = kMidiClosed;
  }
  CloseStream(s);
  return 0;
}

// Closes the stream once every buffer is home. Not under the lock: closing
// waits for the stream's last callback.
void MidiPlayer::CloseStream(MidiStreamState* s) {
  HMIDISTRM stream;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    stream = std::exchange(s->stream, nullptr);
  }
  if (!stream) return;
  for (uint32_t i = 0; i < s->buffer_count; ++i)
    midiOutUnprepareHeader(as_out(stream), buffer_at(s, i), sizeof(MIDIHDR));
  midiStreamClose(stream);
}
