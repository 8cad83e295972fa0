// The order of the process's end for the threads that read our objects (the
// sound refill thread, the audio mixer's callback): one list of stops, run
// once, before any exit-time teardown of ours frees what those threads read.
#pragma once

namespace plat {

// Registers `handler` with std::atexit; every exit handler of the platform
// and sound layers goes through here, so tests can count them.
void at_exit(void (*handler)());

// Exit handlers registered through at_exit so far (tests).
int exit_handlers_registered();

}  // namespace plat
