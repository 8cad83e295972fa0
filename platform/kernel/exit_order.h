// The order of the process's end for the threads that read our objects and
// the caller's (the sound refill thread, the audio mixer's callback): one
// list of stops, run once, before any exit-time teardown frees what those
// threads read.
//
// Exit handlers and static destructors run last-registered first. So the
// run is registered with the exit anew each time such a thread starts
// reading (the refill thread starts, the device opens from no user): it then
// runs before whatever was made until then is destroyed, the caller's
// statics built at a first play among them. Only its first run stops
// anything; the earlier registrations find it done. Teardowns of ours made
// later than a registration (tables built on first use, the list of
// base/mapfile.h's files) call run_process_end() themselves first.
#pragma once

namespace plat {

using ProcessEndStop = void (*)();

// Lists a stop for the end of the process (a stop already listed is not
// listed again) and registers the run with the exit once more. Call it as a
// session's thread starts, not for every object it reads: each call adds an
// exit handler.
void on_process_end(ProcessEndStop stop);

// Runs every listed stop, in the order they were listed, once for the
// process: later calls, from any thread or from a stop itself, do not run
// them again (another thread waits until the first run is over).
void run_process_end();

// True once run_process_end has begun: no new thread should start.
bool process_ending();

}  // namespace plat
