#pragma once
// The program from start to quit.
#include "result.hpp"

namespace vornel {

// Exit status after a quit asked for by a termination signal (SIGTERM's conventional 128 + 15).
// After a termination signal the process ends with 128 + the signal's number, as shells report it.
inline int signal_quit_status(int signal_number) { return 128 + signal_number; }

// Builds the runtime, parses the command line (help, version and usage errors end the
// process there), takes over the terminal, creates the App, starts the feed task and
// runs the main loop. Returns the exit status (0 after a quit key), or the failure to
// report; the terminal is restored before either is returned. The runtime is left
// running: the caller ends the process without waiting for the feed task.
Result<int> run(int argc, char** argv);

}  // namespace vornel
