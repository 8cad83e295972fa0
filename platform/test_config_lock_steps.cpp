/*
 * Gives the two lock step hooks their definitions, both starting null.
 */
#include "platform/config_lock_steps.h"

namespace plat {

void (*config_lock_opened)(int fd) = nullptr;
int (*config_lock_set)(int fd, struct flock* lock) = nullptr;

}  // namespace plat
