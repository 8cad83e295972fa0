// For tests of the configuration's save: the steps of a save written into
// the file in place.
#pragma once

#include <cstddef>

enum class CfgInPlaceStep { Write, Flush, Cut };

// When set, called after each write into the file (with the bytes it
// wrote), each flush to the disk, and the cut (with the length cut to), so
// that a test can check them or stop the process between them. Defined only
// in the test programs (test_cfg_save_steps.cpp): in the game the weak
// reference is null and the save never looks further.
extern void (*cfg_in_place_step)(CfgInPlaceStep step, size_t size) __attribute__((weak));
