// Test support: a request to end the program (platform_termination_requested,
// platform/window/messages.h) set and cleared by a test, as SIGTERM sets
// it, so that a test sees what a read or a save does once the game is asked
// to end without sending itself a signal.
#pragma once

#include "platform/window/messages_seams.h"

namespace plat::testing {

// The request set for the life of the object.
struct EndRequested {
  EndRequested() { messages_test_request_end(true); }
  ~EndRequested() { messages_test_request_end(false); }
  EndRequested(const EndRequested&) = delete;
  EndRequested& operator=(const EndRequested&) = delete;
};

}  // namespace plat::testing
