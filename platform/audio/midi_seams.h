// Seams of the MIDI stream (midi.h): calls by which a test reads what the
// stream sent to the synthesizer and how many voices it plays. Defined in
// midi.cpp; the program never calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

// What the sequencer sent to the synthesizer: the stream clock in device
// frames (it runs only while the stream plays), and a short message or a
// whole system-exclusive message (F0 ... F7).
struct MidiTestEvent {
  uint64_t frame;
  DWORD message;
  std::vector<uint8_t> sysex;
};

// Starts or stops recording what the sequencer sends; either way the log
// starts empty.
void midi_test_record(bool on);
// Hands over the log recorded so far and empties it.
std::vector<MidiTestEvent> midi_test_take_log();
// Voices the synthesizer is playing; 0 when no soundfont loaded.
int midi_test_active_voices();
