// Seams of the DirectSound stand-in (dsound.h): a call by which a test
// makes the device lose its buffers. Defined in dsound.cpp; the program
// never calls it.
#pragma once

// Marks every secondary buffer lost, as when another program takes the
// device; Restore() brings a buffer back.
void dsound_test_lose_buffers();
