// Seams of the mixer (audio_mixer.h): calls by which a test runs it by
// hand, so that it sees exact output with exact timing. Defined in
// audio_mixer.cpp; the program never calls them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// With manual mode on, SDL's callback stops and test_render mixes on the
// caller's thread.
void test_set_manual(bool manual);
// Mixes `frames` device frames (kDeviceChannels samples each) of the
// registered sources into `out`, as the callback would, and counts them in
// frames_mixed().
void test_render(int16_t* out, size_t frames);

}  // namespace audio
