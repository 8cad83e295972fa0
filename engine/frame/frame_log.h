// Log channels of the application frame ("frame"): failures that must not
// stop the program but should leave a trace, such as a configuration file
// that could not be written. An entry ends with std::endl, which writes it
// out; without one the next entry of the channel runs on in the same line.
#pragma once

#include "vorel/log.h"

extern vorel::LogChannel frame_log_error;    // "frame", errors
extern vorel::LogChannel frame_log_warning;  // "frame", warnings
