// Finding a program's window from another program, for single-instance start.
#pragma once

#include "platform/types.h"

// A window of this process whose class (any letter case) and title match, a
// null name matching any. Failing that, with both names given, a window that
// another program of this user opened with them: each window holds a lock
// (an abstract Unix socket) named after its class and title, and
// SetForegroundWindow on the handle found asks that program to raise it.
HWND FindWindowA(const char* className, const char* title);
