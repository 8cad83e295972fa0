// The Win32 kernel services the system uses: files, mapped files,
// directories, critical sections, threads, clocks, heaps, errors, and the
// C runtime's shared-mode streams and directory search.
#pragma once

#include "platform/kernel_crt.h"
#include "platform/kernel_dirs.h"
#include "platform/kernel_error.h"
#include "platform/kernel_file.h"
#include "platform/kernel_handle.h"
#include "platform/kernel_heap.h"
#include "platform/kernel_mapping.h"
#include "platform/kernel_path.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_sysinfo.h"
#include "platform/kernel_thread.h"
#include "platform/kernel_timing.h"
#include "platform/types.h"
