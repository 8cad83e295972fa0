/*
 * Defines the in-place step hook as a null function pointer.
 */
#include "engine/frame/cfg_save_steps.h"

void (*cfg_in_place_step)(CfgInPlaceStep step, size_t size) = nullptr;
