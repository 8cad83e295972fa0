/*
 * Turns the errno of a failed sound or music open into words for the log, with the limit in the
 * size refusal.
 */
#include "sound/sound_limit.h"

#include <cstring>

#include "platform/files/file_read.h"

std::string snd_read_failure(int error, uint64_t limit) {
  if (error == plat::kNotARegularFile || error == plat::kFileTooLarge)
    return "not read: " + plat::read_failure(error, limit);
  return std::string("cannot be read: ") + std::strerror(error);
}
