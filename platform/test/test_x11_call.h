// Test support: a step of the test's own inside the platform's calls about
// its X window (platform/window/window_x11.cpp), between the look at the
// window and SDL's call, where another client may change the window. A test
// unmaps or destroys the window there to see what SDL then meets: held, the
// server carries that out only once the call is made.
#pragma once

// Called with the X window the look found, on the window's thread; null
// (the program's own state) when no test set it. Defined beside the calls,
// declared only here: the program never sets it.
extern void (*x11_test_before_call)(unsigned long window);
