// The order of the process's end for the threads that read our objects (the
// sound refill thread, the audio mixer's callback): one list of stops, run
// once, before any exit-time teardown of ours frees what those threads read.
//
// Exit handlers run last-registered first, so a stop registered when its
// thread starts would run after whatever was first made later (tables built
// on first use, the mapped-file list) had been torn down. Instead every such
// teardown of ours calls run_process_end() first, and one exit handler,
// registered with the first stop, runs it for everything made before then.
#pragma once

namespace plat {

using ProcessEndStop = void (*)();

// Lists a stop for the end of the process; a stop already listed is not
// listed again, so this may be called with every session. The first call
// registers the one exit handler that runs the list.
void on_process_end(ProcessEndStop stop);

// Runs every listed stop, in the order they were listed, once for the
// process: later calls, from any thread or from a stop itself, do not run
// them again (another thread waits until the first run is over).
void run_process_end();

// True once run_process_end has begun: no new thread should start.
bool process_ending();

// Registers `handler` with std::atexit; every exit handler of the platform
// and sound layers goes through here, so tests can count them.
void at_exit(void (*handler)());

// Exit handlers registered through at_exit so far (tests).
int exit_handlers_registered();

}  // namespace plat
