// Test support: another client that takes a box's window away the moment it
// shows, as a script that closes new dialogs does. It hears of every window
// made on the root; each one titled `title`, once it is mapped (by its maker,
// or inside a window manager's frame), is taken `after` that: destroyed,
// unmapped, or put inside an unmapped window of the taker's own. It hears of
// new windows from its making on, over a connection of its own, and reads
// what it heard on a thread of its own from Start() to its end: a test that
// forks starts it after the fork, since a child copies the locks another
// thread holds at that moment, never to be let go.
// Included after the other headers, as Xlib is: its macros clash with them.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/test/test_xclient.h"

namespace testx {

enum class Taking { Destroy, Unmap, Hide };

class BoxTaker {
 public:
  BoxTaker(const std::string& display, std::string title, Taking how, std::chrono::milliseconds after)
      : title_(std::move(title)), how_(how), after_(after) {
    dpy_ = open_display(display);
    if (!dpy_) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  void Start() {
    if (dpy_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  ~BoxTaker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  BoxTaker(const BoxTaker&) = delete;
  BoxTaker& operator=(const BoxTaker&) = delete;

  bool connected() const { return dpy_ != nullptr; }
  // How many windows it took so far.
  int taken() const { return taken_.load(); }

 private:
  bool Titled(Window w) {
    XTextProperty name{};
    if (!XGetWMName(dpy_, w, &name) || !name.value) return false;
    const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title_;
    XFree(name.value);
    return same;
  }

  // Takes `w` if it is the box's, mapped, and not taken before.
  void TakeIfShown(Window w) {
    if (std::find(done_.begin(), done_.end(), w) != done_.end()) return;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state == IsUnmapped || !Titled(w)) return;
    done_.push_back(w);
    if (after_.count() > 0) std::this_thread::sleep_for(after_);
    switch (how_) {
      case Taking::Destroy:
        XDestroyWindow(dpy_, w);
        break;
      case Taking::Unmap:
        XUnmapWindow(dpy_, w);
        break;
      case Taking::Hide: {
        const Window hidden = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 400, 300, 0, 0, 0);
        XReparentWindow(dpy_, w, hidden, 0, 0);
        break;
      }
    }
    XSync(dpy_, False);
    ++taken_;
  }

  void Run() {
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(dpy_)) {
          // Its map is heard of wherever a window manager puts it; one
          // mapped before that is found so below.
          XSelectInput(dpy_, e.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
          TakeIfShown(e.xcreatewindow.window);
        } else if (e.type == MapNotify && e.xmap.event == e.xmap.window) {
          TakeIfShown(e.xmap.window);
        } else if (e.type == PropertyNotify) {
          TakeIfShown(e.xproperty.window);
        } else if (e.type == DestroyNotify) {
          // A later box's window may get the same number.
          std::erase(done_, e.xdestroywindow.window);
        }
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }

  Display* dpy_ = nullptr;
  std::string title_;
  Taking how_;
  std::chrono::milliseconds after_;
  std::vector<Window> done_;
  std::atomic<int> taken_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testx
