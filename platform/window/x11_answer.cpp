#include "platform/window/x11_answer.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace plat {

namespace {

// What the look's thread tells the caller, shared with it: the caller may
// be gone by the time the thread finishes.
struct Look {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  bool answered = false;
};

// The last look at DISPLAY: which display it was and what it found.
std::mutex g_last_lock;
std::string g_last_name;
std::optional<XAnswer> g_last;

std::string display_named() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

XAnswer look_and_keep(const std::string& name) {
  const XAnswer answer = look_at_x_display(name, kXAnswerLimit);
  std::lock_guard<std::mutex> hold(g_last_lock);
  g_last_name = name;
  g_last = answer;
  return answer;
}

}  // namespace

XAnswer look_at_x_display(const std::string& name, std::chrono::milliseconds limit) {
  auto look = std::make_shared<Look>();
  try {
    // libxcb, not Xlib: Xlib holds a lock of its own across the whole
    // opening of a display, and a thread left waiting in it would stop
    // every later opening in the process.
    std::thread([look, name] {
      xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
      const bool answered = xcb_connection_has_error(c) == 0;
      xcb_disconnect(c);
      std::lock_guard<std::mutex> hold(look->lock);
      look->done = true;
      look->answered = answered;
      look->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread can start, so the display cannot be asked with a clock:
    // it is taken as one that does not answer.
    return XAnswer::Silent;
  }
  std::unique_lock<std::mutex> hold(look->lock);
  if (!look->done_cv.wait_for(hold, limit, [&] { return look->done; })) return XAnswer::Silent;
  return look->answered ? XAnswer::Answers : XAnswer::Refuses;
}

XAnswer look_at_display() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last == XAnswer::Silent && g_last_name == name) return XAnswer::Silent;
  }
  return look_and_keep(name);
}

XAnswer last_display_answer() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last && g_last_name == name) return *g_last;
  }
  return look_and_keep(name);
}

}  // namespace plat
