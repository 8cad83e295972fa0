// Seams of the DirectDraw stand-in (ddraw.h): calls by which a test injects
// faults and options into it. Defined in ddraw.cpp; the program never calls
// them.
#pragma once

#include "platform/window/ddraw.h"

// The next n Blt, BltFast, Flip, Lock and GetDC calls without a wait flag
// answer DDERR_WASSTILLDRAWING.
void ddraw_test_still_drawing(int n);
// Marks one surface (with its flip chain) lost, or every surface.
void ddraw_test_lose_surface(IDirectDrawSurface7* surface);
void ddraw_test_lose_all_surfaces();
// The next n creations asking for video memory answer DDERR_OUTOFVIDEOMEMORY (-1: all).
void ddraw_test_refuse_video_memory(int n);
// The next n GetDC calls answer DDERR_CANTCREATEDC.
void ddraw_test_fail_get_dc(int n);
// The next n Restore calls answer DDERR_WRONGMODE.
void ddraw_test_restore_wrong_mode(int n);
// 16-bit displays use X1R5G5B5 instead of R5G6B5 (from the next DirectDrawCreateEx).
void ddraw_test_use_555(bool on);
// Bits per pixel of the desktop, which a windowed display uses (16 by default).
void ddraw_test_set_desktop_bits(int bits);
// Clears every injected fault and option.
void ddraw_test_reset();
