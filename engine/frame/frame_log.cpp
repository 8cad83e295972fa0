/*
 * Defines the frame's error and warning channels, both named "frame".
 */
#include "engine/frame/frame_log.h"

constinit vorel::LogChannel frame_log_error("frame", 1, 0);
constinit vorel::LogChannel frame_log_warning("frame", 2, 0);
