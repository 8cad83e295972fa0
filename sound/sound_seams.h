// Seams of the sound interface (sound.h): calls by which a test reads its
// voice slots and sample cache. Defined in sound.cpp; the program never
// calls them.
#pragma once

#include <cstdint>

#include "sound/sound.h"

// The instance in a channel's voice slot.
SoundInstance* snd_test_voice(int32_t channel);
// The number of cached samples.
uint32_t snd_test_cached();
