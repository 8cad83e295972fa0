// Watches the window of a message box that another process shows (SDL
// shows X11 boxes from a copy of this program, over a connection of its
// own) for the moment nobody can see or answer it any more: its window
// destroyed, unmapped and not iconified, or kept out of sight inside a
// window of another client's that is not shown.
//
// A window is the box's only when the X server names the box's own process
// as the client that made it (X-Resource, placed by RECORD among the clients
// that connected and the windows they made); other clients' windows, however
// named or marked, are never taken for it. A server that cannot name makers
// (no X-Resource, or one that does not name this process for this process's
// own connection: another PID namespace, a remote display) leaves the watch
// off: a box is then closed from outside only with the window it stands over.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>

#include "platform/window/display.h"

namespace plat {

// Made on the thread that asks for the box, before the box's process is
// made: from then on every window made on the screen is heard of, in the
// server's order, however late it is read. Used from then on by one other
// thread at a time. It talks to the server through XCB: a request that fails
// is answered to the caller, never to the process's X error handler (Xlib's
// default one ends the process), and no lock of Xlib's is taken. `display`
// empty: the one DISPLAY names.
class X11BoxWatch {
 public:
  explicit X11BoxWatch(const std::string& display);
  ~X11BoxWatch();
  X11BoxWatch(const X11BoxWatch&) = delete;
  X11BoxWatch& operator=(const X11BoxWatch&) = delete;

  // The box's process, by the number it told as it started; the watch
  // looks for its window once it knows it.
  void SetBoxProcess(pid_t pid);
  // Waits up to `ms` milliseconds for news: Gone once nobody can see or
  // answer the box (a window manager's iconified box can be brought back,
  // and is kept); Off when it cannot be watched (no connection, the server
  // gone or unable to name makers, no box's window within 15 s).
  X11Watch Wait(int ms);
  // Whether the box's window was withdrawn as ICCCM asks of a client, by a
  // message to the root: the box does so as it closes itself after a
  // person's answer (another client may send the same).
  bool Withdrawn() const;
  // The descriptors of the watch's connections (its own, and the one the
  // server's record comes on), -1 for each it does not have. The box's
  // process, a copy of this one that never talks on them, closes its copies
  // as it starts: the server would otherwise keep the connections, and the
  // events and records nobody reads on them, as long as the box stands, the
  // watch's end here notwithstanding.
  std::array<int, 2> ConnectionDescriptors() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace plat
