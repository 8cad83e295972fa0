// The MIDI stream player: plays one MIDI file through the MIDI stream and
// plays it again from the start each time it ends.
//
// Four buffers of 1024 bytes circulate between the player and the stream.
// The stream's completion callback (on the multimedia thread) refills each
// returned buffer; when the last buffer of the file comes back it closes the
// stream and posts WM_MIDI_ENDED to the window, whose thread hands it to
// OnMessage, which opens the stream again and restarts it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel/kernel_heap.h"
#include "platform/audio/midi.h"
#include "platform/types.h"
#include "sound/midi/midi_file.h"

// Posted with wParam = the player's MidiStreamState and lParam = 1.
constexpr UINT WM_MIDI_ENDED = 0x0400 + 20;  // WM_USER + 20

// Result codes of the player (the multimedia error numbers); failing stream
// calls pass on their own codes.
constexpr MMRESULT MCIERR_OUT_OF_MEMORY = 264;
constexpr MMRESULT MCIERR_UNSUPPORTED_FUNCTION = 274;  // not in this state
constexpr MMRESULT MCIERR_DEVICE_NOT_READY = 276;      // the stream refused the time division
constexpr MMRESULT MCIERR_INVALID_FILE = 296;

enum MidiPlayState : uint32_t {
  kMidiClosed = 0,
  kMidiFileOpen = 1,
  kMidiOpening = 2,
  kMidiReady = 3,     // stream open, buffers queued, paused
  kMidiPlaying = 4,
  kMidiEnding = 6,    // a refill or hand-over failed: the pass ends when the buffers are back
  kMidiStopping = 7,  // the stream is being reset; returned buffers just go home
};

// MidiStreamState flags.
constexpr uint32_t MIDISTREAM_F_END = 1;  // the reader reported the end of the data

// The record shared with the completion callback, reached through each
// buffer's dwUser. Everything below the lock is guarded by it.
struct MidiStreamState {
  uint32_t buffer_count = 0;
  uint32_t buffer_size = 0;
  const char* file_name = nullptr;  // the player's (borrowed)
  UINT device = 0;
  HWND window = nullptr;

  std::mutex lock;
  std::condition_variable returned;  // a buffer came back
  uint32_t state = kMidiClosed;
  uint32_t end_tick = 0;
  MidiFile* reader = nullptr;
  HMIDISTRM stream = nullptr;
  uint32_t division = 0;
  HGLOBAL block_handle = nullptr;
  uint8_t* block = nullptr;      // the buffers: each a MIDIHDR followed by its data
  MIDIHDR* free_list = nullptr;  // linked through lpNext
  uint32_t buffers_out = 0;
  uint32_t flags = 0;
  uint32_t passes_ended = 0;     // passes the callback has closed
  uint32_t buffers_returned = 0; // MOM_DONE calls handled, ever
};

class MidiPlayer {
 public:
  // The game uses four buffers; tests may ask for fewer.
  explicit MidiPlayer(HWND window, uint32_t buffer_count = 4);
  ~MidiPlayer();
  MidiPlayer(const MidiPlayer&) = delete;
  MidiPlayer& operator=(const MidiPlayer&) = delete;

  // Plays the file from the start, looping: 0 or a result code.
  MMRESULT Play(const char* file_name);
  // Restarts the music on this player's WM_MIDI_ENDED; true when the message
  // was that. Every other message is left alone.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Opens the stream (or resets the open one), sets its time division and
  // queues the buffers, paused: true on success.
  bool OpenStream();
  // Ready: starts playing and answers midiStreamRestart's result; else 274.
  static MMRESULT Restart(MidiStreamState* state);

  MidiStreamState* state() const { return state_; }
  // The result of the last OpenStream.
  MMRESULT last_result() const { return last_result_; }
  // Why the last Play could not load its file, in words for the log ("not
  // read: not a regular file", "damaged or cut short", ...); "" when it
  // could.
  const std::string& load_failure() const { return load_failure_; }

 private:
  MMRESULT OpenFile();
  MMRESULT OpenStreamCode();
  MMRESULT CloseFile();
  bool StopStream();
  static void CloseStream(MidiStreamState* s);

  MidiStreamState* state_ = nullptr;
  UINT device_;
  HWND window_;
  std::string file_name_;
  MMRESULT last_result_ = 0;
  std::string load_failure_;
  bool leak_buffers_ = false;  // the stream never gave its buffers back
};

// The stream's completion callback; only MOM_DONE is handled.
void midi_done_callback(HMIDIOUT stream, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                        DWORD_PTR param2);
