// Test support: what a test that needs the General MIDI soundfont says when
// none could be loaded. scripts/setup installs one, so such a test fails
// rather than skip: a music test that did not run is no pass.
#pragma once

namespace plat::testing {

inline constexpr const char kNoSoundfont[] =
    "no General MIDI soundfont could be loaded (VR_SOUNDFONT, or /usr/share/sounds/sf2/TimGM6mb.sf2 of the "
    "package timgm6mb-soundfont, which scripts/setup installs)";

}  // namespace plat::testing
