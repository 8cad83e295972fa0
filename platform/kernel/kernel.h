// The Win32 kernel services the system uses: files, mapped files,
// directories, critical sections, threads, clocks, heaps, errors, and the
// C runtime's shared-mode streams and directory search.
#pragma once

#include "platform/kernel/kernel_crt.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"
#include "platform/kernel/kernel_handle.h"
#include "platform/kernel/kernel_heap.h"
#include "platform/kernel/kernel_mapping.h"
#include "platform/kernel/kernel_path.h"
#include "platform/kernel/kernel_sync.h"
#include "platform/kernel/kernel_sysinfo.h"
#include "platform/kernel/kernel_thread.h"
#include "platform/kernel/kernel_timing.h"
#include "platform/types.h"
