#include "platform/kernel/exit_order.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace plat {
namespace {

struct EndList {
  // Recursive: a stop may end the process itself, and the exit comes back here.
  std::recursive_mutex lock;
  std::vector<ProcessEndStop> stops;  // under lock
  std::atomic<bool> ran{false};       // set under lock
};

// Lives as long as the process: the exit handlers and the last teardowns use it.
EndList& end_list() {
  static EndList* list = new EndList;
  return *list;
}

void run_at_exit() { run_process_end(); }

}  // namespace

void on_process_end(ProcessEndStop stop) {
  EndList& l = end_list();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (std::find(l.stops.begin(), l.stops.end(), stop) == l.stops.end()) l.stops.push_back(stop);
  std::atexit(run_at_exit);
}

void run_process_end() {
  EndList& l = end_list();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (l.ran.exchange(true)) return;
  const std::vector<ProcessEndStop> stops = l.stops;  // a stop may list another
  for (ProcessEndStop stop : stops) stop();
}

bool process_ending() { return end_list().ran.load(); }

}  // namespace plat
