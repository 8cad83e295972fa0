// The Windows multimedia MIDI stream calls, played by FluidSynth with the
// General MIDI soundfont and mixed into the one SDL audio output
// (platform/audio/audio_mixer.h). There is one device (0, also reached as the MIDI
// mapper) and at most one open stream.
//
// Buffers given to midiStreamOut hold 12-byte event records {delta ticks,
// stream id, event}; the sequencer plays them on the audio sample clock and
// hands every finished buffer back through the callback (MOM_DONE, in queue
// order) on a worker thread that holds none of this layer's locks, so the
// callback may queue, unprepare and close.
#pragma once

#include <cstdint>

#include "platform/audio/mmio.h"  // MMRESULT and the MMSYSERR codes

struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;
struct HMIDISTRM__;
using HMIDISTRM = HMIDISTRM__*;
using LPHMIDISTRM = HMIDISTRM*;

// ---- Results -----------------------------------------------------------------

constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOMAP = 66;
constexpr MMRESULT MIDIERR_NOTREADY = 67;
constexpr MMRESULT MIDIERR_NODEVICE = 68;
constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;
constexpr MMRESULT MIDIERR_BADOPENMODE = 70;
constexpr MMRESULT MIDIERR_DONT_CONTINUE = 71;

// ---- Devices, callbacks and messages ------------------------------------------------

constexpr UINT MIDI_MAPPER = 0xFFFFFFFF;
constexpr UINT MIDIMAPPER = 0xFFFFFFFF;

constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_THREAD = 0x00020000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;

constexpr UINT MOM_OPEN = 0x03C7;
constexpr UINT MOM_CLOSE = 0x03C8;
constexpr UINT MOM_DONE = 0x03C9;
constexpr UINT MOM_POSITIONCB = 0x03CA;

constexpr WORD MOD_MIDIPORT = 1;
constexpr WORD MOD_SYNTH = 2;
constexpr WORD MOD_SQSYNTH = 3;
constexpr WORD MOD_FMSYNTH = 4;
constexpr WORD MOD_MAPPER = 5;
constexpr WORD MOD_WAVETABLE = 6;
constexpr WORD MOD_SWSYNTH = 7;

// ---- Headers and stream events -------------------------------------------------------

constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;
constexpr DWORD MHDR_ISSTRM = 0x00000008;

constexpr DWORD MEVT_F_SHORT = 0x00000000;
constexpr DWORD MEVT_F_LONG = 0x80000000;      // byte count in the low 24 bits
constexpr DWORD MEVT_F_CALLBACK = 0x40000000;  // MOM_POSITIONCB when played
constexpr BYTE MEVT_SHORTMSG = 0x00;
constexpr BYTE MEVT_TEMPO = 0x01;  // microseconds per quarter note
constexpr BYTE MEVT_NOP = 0x02;
constexpr BYTE MEVT_LONGMSG = 0x80;
constexpr BYTE MEVT_COMMENT = 0x82;
constexpr BYTE MEVT_VERSION = 0x84;
constexpr BYTE MEVT_EVENTTYPE(DWORD event) { return static_cast<BYTE>((event >> 24) & 0xFF); }
constexpr DWORD MEVT_EVENTPARM(DWORD event) { return event & 0x00FFFFFF; }

constexpr DWORD MIDIPROP_SET = 0x80000000;
constexpr DWORD MIDIPROP_GET = 0x40000000;
constexpr DWORD MIDIPROP_TIMEDIV = 0x00000001;
constexpr DWORD MIDIPROP_TEMPO = 0x00000002;

// A buffer of stream events. lpData holds dwBytesRecorded bytes of events
// (dwBufferLength at most 65536); the header belongs to the stream from
// midiStreamOut until its MOM_DONE.
struct MIDIHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  MIDIHDR* lpNext;
  DWORD_PTR reserved;
  DWORD dwOffset;  // set before MOM_POSITIONCB: the event's offset in lpData
  DWORD_PTR dwReserved[8];
};
using LPMIDIHDR = MIDIHDR*;

// The layout of one record in a stream buffer; long events carry their bytes
// from dwParms on, padded to a multiple of 4.
struct MIDIEVENT {
  DWORD dwDeltaTime;
  DWORD dwStreamID;
  DWORD dwEvent;
  DWORD dwParms[1];
};

struct MIDIPROPTIMEDIV {
  DWORD cbStruct;  // sizeof(MIDIPROPTIMEDIV)
  DWORD dwTimeDiv;
};
struct MIDIPROPTEMPO {
  DWORD cbStruct;  // sizeof(MIDIPROPTEMPO)
  DWORD dwTempo;
};

struct MIDIOUTCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[32];
  WORD wTechnology;
  WORD wVoices;
  WORD wNotes;
  WORD wChannelMask;
  DWORD dwSupport;
};
using LPMIDIOUTCAPSA = MIDIOUTCAPSA*;

// The callback given with CALLBACK_FUNCTION: the stream (as HMIDIOUT), the
// message, the instance value given at open, and for MOM_DONE and
// MOM_POSITIONCB the MIDIHDR.
using MIDICALLBACK = void (*)(HMIDIOUT stream, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

// ---- Calls ------------------------------------------------------------------------------

// 1 when FluidSynth and the General MIDI soundfont loaded, else 0.
UINT midiOutGetNumDevs();
// Device 0 or MIDI_MAPPER; copies at most `size` bytes of the caps.
MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size);

// Opens the stream, paused, with the default tempo (500000 microseconds per
// quarter note) and time division (96 ticks per quarter note). `count` must
// be 1; CALLBACK_FUNCTION (`callback` a MIDICALLBACK) and CALLBACK_NULL are
// offered.
MMRESULT midiStreamOpen(HMIDISTRM* stream, UINT* device, DWORD count, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags);
// Fails with MIDIERR_STILLPLAYING while buffers are queued. Returns after the
// stream's last callback (MOM_CLOSE), unless called from within a callback.
MMRESULT midiStreamClose(HMIDISTRM stream);
// MIDIPROP_GET or MIDIPROP_SET with MIDIPROP_TIMEDIV or MIDIPROP_TEMPO;
// `data` points to a MIDIPROPTIMEDIV or MIDIPROPTEMPO with its cbStruct set.
MMRESULT midiStreamProperty(HMIDISTRM stream, BYTE* data, DWORD property);
MMRESULT midiStreamOut(HMIDISTRM stream, MIDIHDR* header, UINT size);
MMRESULT midiStreamRestart(HMIDISTRM stream);
// Holds the stream's clock; sounding notes are released.
MMRESULT midiStreamPause(HMIDISTRM stream);
// As midiOutReset, and the stream pauses with its clock back at 0.
MMRESULT midiStreamStop(HMIDISTRM stream);

// The stream handle goes in as HMIDIOUT.
MMRESULT midiOutPrepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size);
MMRESULT midiOutUnprepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size);
// Silences every note on all 16 channels and returns every queued buffer
// (MOM_DONE, in queue order). Unless called from within a callback, those
// callbacks have run when it returns.
MMRESULT midiOutReset(HMIDIOUT stream);
