// Critical sections: recursive locks that the owning thread may enter again.
// Waiting threads are served in arrival order.
#pragma once

#include "platform/types.h"

namespace platform::kernel {
struct CriticalSectionState;
}

// Opaque here; only the functions below look inside.
struct CRITICAL_SECTION {
  platform::kernel::CriticalSectionState* state;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
// Frees what Initialize made; the section must not be owned or waited for.
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
// Takes the section, waiting while another thread owns it; the owner may take
// it again and must leave it as often.
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// Takes the section only when that needs no waiting.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
// Leaves once; the last leave hands the section to the longest waiter. A leave
// by a thread that does not own the section is ignored.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
