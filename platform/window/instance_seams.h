// Seams of the single-instance lookup (instance.h): a call by which a test
// reads what other programs asked of a window. Defined in instance.cpp; the
// program never calls it.
#pragma once

#include "platform/types.h"

// Raise requests the window got from other programs.
int instance_test_raise_requests(HWND window);
