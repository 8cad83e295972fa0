// Test support: a step of the test's own as a message box's watch
// (platform/window/window_x11.cpp) begins, before it has taken any news
// from the X server. A test takes the box's window away there, so that the
// watch learns of the window only once it is gone.
#pragma once

// Called on the watching thread as each watch first waits; null (the
// program's own state) when no test set it. Defined beside the watch,
// declared only here: the program never sets it.
extern void (*x11_test_box_watch_begins)();
