// Test support: the channel engine (sound/channel.h) on a device and with
// refill passes of the test's choosing, its channel records, queue and refill
// thread read back, and the sound interface's (sound/sound.h) voice slots and
// sample cache. Each is defined beside the state it drives or reads
// (sound/channel.cpp, sound/sound.cpp), declared only here: the program never
// calls them.
#pragma once

#include <cstdint>

#include "sound/channel.h"
#include "sound/sound.h"

// Replaces DirectSoundCreate for the next chn_init (null: the real one).
void chn_test_set_device_factory(ChnDeviceFactory factory);
// Manual passes: no refill thread is made; chn_test_pass runs one pass on the
// caller's thread. Set before the first start.
void chn_test_set_manual(bool manual);
// Runs one refill pass; true when any channel was active.
bool chn_test_pass();
// A copy of the channel's record.
SoundChannel chn_test_channel(int32_t channel);
// Starts waiting in the queue.
int chn_test_pending();
// The refill thread exists / has parked itself.
bool chn_test_thread_running();
bool chn_test_parked();
// Passes run by the refill thread since chn_init.
uint64_t chn_test_passes();

// The instance in a channel's voice slot.
SoundInstance* snd_test_voice(int32_t channel);
// The number of cached samples.
uint32_t snd_test_cached();
