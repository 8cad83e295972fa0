// Seams of the channel engine (channel.h): calls by which a test runs it on
// a device and with refill passes of its own choosing, and reads back its
// channel records, queue and refill thread. Defined in channel.cpp; the
// program never calls them.
#pragma once

#include <cstdint>

#include "sound/channel.h"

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
