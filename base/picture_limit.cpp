/*
 * Raises the shared picture-too-large data error through the error dispatcher.
 */
#include "base/picture_limit.h"

#include "base/error.h"

int32_t bl_raise_picture_too_large() {
  return bl_dispatch_error(BL_SEVERITY_ERROR, BL_E_DATA, 0, "Data error: " BL_PICTURE_LIMIT_TEXT, nullptr, -1);
}
