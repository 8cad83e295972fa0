// Test support: openbox, a window manager that frames windows, on a test's
// own X server, ended with the object. running() is false when it could not
// be started (not installed) or never framed a window; failure() says why.
#pragma once

#include <string>

#include "platform/test/test_wm.h"

namespace testx {

class Openbox : public WindowManager {
 public:
  // `dpy` is the test's connection to the server named `display`.
  Openbox(Display* dpy, const std::string& display) : WindowManager(dpy, display, {"openbox", "--sm-disable"}) {}
};

}  // namespace testx
