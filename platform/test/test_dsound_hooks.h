// Test support: a DirectSound device (platform/audio/dsound.h) that loses its
// buffers when a test says so. Defined beside the buffers
// (platform/audio/dsound.cpp), declared only here: the program never calls it.
#pragma once

// Marks every secondary buffer lost, as when another program takes the
// device; Restore() brings a buffer back.
void dsound_test_lose_buffers();
