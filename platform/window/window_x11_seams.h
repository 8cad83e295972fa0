// Seams of the platform's calls about its X window (window_x11.cpp): a
// step of the test's own between the window's state asked of the server
// and SDL's call, where another client may change the window. A test
// unmaps or destroys the window there to see what SDL then meets: held, the
// server carries that out only once the call is made. Defined in
// window_x11.cpp; the program never sets it.
#pragma once

// Called with the X window whose state was asked, on the window's thread;
// null (the program's own state) when no test set it.
extern void (*x11_test_before_call)(unsigned long window);
