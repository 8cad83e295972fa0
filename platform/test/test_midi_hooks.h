// Test support: what the MIDI stream (platform/audio/midi.h) sent to the
// synthesizer, and how many voices it plays. Defined beside the stream
// (platform/audio/midi.cpp), declared only here: the program never calls them.
#pragma once

#include <vector>

#include "platform/audio/midi.h"

// Starts or stops recording what the sequencer sends; either way the log
// starts empty.
void midi_test_record(bool on);
// Hands over the log recorded so far and empties it.
std::vector<MidiTestEvent> midi_test_take_log();
// Voices the synthesizer is playing; 0 when no soundfont loaded.
int midi_test_active_voices();
