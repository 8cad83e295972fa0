// Whether an X display answers, learnt with a clock. SDL's video and its
// message boxes open the display that DISPLAY names and wait for the
// server's answer without a bound: a server that accepts connections and
// does not answer yet (one still starting on a loaded machine) would keep
// the program waiting for good. The layer asks first, and SDL opens only a
// display that answered.
#pragma once

#include <chrono>
#include <string>

namespace plat {

enum class XAnswer {
  Answers,      // the server set the connection up
  Unreachable,  // no connection could be made: nothing listens, or the name names no display or host
  Refuses,      // the server refused the connection (its authorisation, say), with its reason
  Closes,       // the server closed the connection without a word
  Silent,       // the server did not answer in time
};

// What asking a display found: the server's reason comes with a refusal,
// as the server sent it (the caller shows it escaped).
struct XAsked {
  XAnswer answer = XAnswer::Unreachable;
  std::string reason;
};

// How long asking waits for the server's answer.
constexpr std::chrono::milliseconds kXAnswerLimit = std::chrono::seconds(5);

// Connects to the X display `name` as the X libraries do (its socket on
// this machine, or TCP; the authorisation they would send) and waits up to
// `limit` for the server's answer to the connection's setup. A connection
// the server set up is kept open, idle, for the rest of the process (the
// last one only): a server whose last client leaves resets itself and
// refuses whoever connects meanwhile, SDL too. Any other is closed. The
// question goes on a thread of its own, which a host name's lookup may
// hold past the limit: it is then left to end alone, holding nothing but
// its own connection. Where no thread can start it is asked on the
// caller's thread: everything but a host name's lookup (bound by the
// resolver's own timeouts, not by `limit`) keeps the clock. Nothing here
// ends the process by a signal: a server that closes the connection makes
// its writes fail.
XAsked ask_x_display(const std::string& name, std::chrono::milliseconds limit);

// The question SDL's video asks before it opens DISPLAY: a display found
// silent stays silent for the rest of the process, and is not asked again;
// otherwise it is asked now. From here on a write to a display that has
// gone fails instead of ending the program (SIGPIPE is ignored, unless
// someone else handles it): SDL's own connection, made next, writes too.
XAsked ask_display_sdl_opens();

// What the last question to DISPLAY found, for a box SDL would show on it;
// where none was asked, the display is asked now, as ask_display_sdl_opens.
XAnswer last_display_answer();

}  // namespace plat
