// The seams tests use in the box watch (x11_box_watch.cpp): steps of a
// test's own at moments the program does not otherwise stop at. The
// program never sets them.
#pragma once

// Called on the watching thread once, when the watch first finds the box's
// process connected to the X server, before it reads any later news of the
// server. A test takes the box's window away there, or answers the box, so
// that the watch learns of the window only once it is gone. Null when no
// test set it.
extern void (*x11_box_watch_sees_box_process)();
