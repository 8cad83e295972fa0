// Kernel handles: pointer-sized values from one process-wide table. Files,
// file mappings and threads are closed with CloseHandle.
#pragma once

#include "platform/types.h"

// All bits set, as on Windows; also what GetCurrentProcess answers.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Closes a file, file-mapping or thread handle. FALSE (ERROR_INVALID_HANDLE)
// for anything else.
BOOL CloseHandle(HANDLE h);
