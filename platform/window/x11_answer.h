// Whether an X display answers, learnt with a clock. SDL's video and its
// message boxes open the display that DISPLAY names and wait for the
// server's answer without a bound: a server that accepts connections and
// does not answer yet (one still starting on a loaded machine) would keep
// the program waiting for good. The layer looks first, and SDL opens only a
// display that answered.
#pragma once

#include <chrono>
#include <string>

namespace plat {

enum class XAnswer {
  Answers,  // the server took a connection and set it up
  Refuses,  // the connection failed at once (nothing listens, a refusal, a name that names nothing)
  Silent,   // the server did not answer in time
};

// How long a look waits for the server's answer.
constexpr std::chrono::milliseconds kXAnswerLimit = std::chrono::seconds(5);

// Connects to the X display `name` on a thread of its own and waits up to
// `limit` for the server's answer to the connection's setup. A connection
// the server set up is kept open, idle, for the rest of the process (the
// last one only): a server whose last client leaves resets itself and
// refuses whoever connects meanwhile, SDL too. Any other is closed. A
// thread whose server has not answered by then is left to wait alone: it
// holds nothing but its own connection (no lock of Xlib's), and closes that
// once an answer comes.
XAnswer look_at_x_display(const std::string& name, std::chrono::milliseconds limit);

// The look that SDL's video takes before it opens DISPLAY: a display found
// silent stays silent for the rest of the process, and is not looked at
// again; otherwise the display is looked at now.
XAnswer look_at_display();

// What the last look at DISPLAY found, for a box SDL would show on it;
// where none was taken, the display is looked at now.
XAnswer last_display_answer();

}  // namespace plat
