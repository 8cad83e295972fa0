// Seams of the message boxes (msgbox.h): a call by which a test answers
// every box itself. Defined in msgbox.cpp; the program never calls it.
#pragma once

#include "platform/types.h"

// While set, every box is answered by this function instead of being shown
// (nothing is written to standard error). Null restores the normal
// behaviour.
using MessageBoxAnswerer = int (*)(HWND owner, const char* text, const char* caption, UINT type);
void msgbox_set_answerer(MessageBoxAnswerer answerer);
