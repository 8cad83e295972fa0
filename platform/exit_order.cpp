/*
 * Counts each exit handler passed to at_exit before handing it to std::atexit, so tests can read
 * the total.
 */
#include "platform/exit_order.h"

#include <atomic>
#include <cstdlib>

namespace plat {
namespace {
std::atomic<int> g_registered{0};
}  // namespace

void at_exit(void (*handler)()) {
  // Counted whether or not std::atexit accepts the handler, since its result is not checked.
  g_registered.fetch_add(1);
  std::atexit(handler);
}

int exit_handlers_registered() { return g_registered.load(); }

}  // namespace plat
