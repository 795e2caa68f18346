#pragma once
// Signals the full-screen program reacts to. Handlers only set flags and wake the
// input wait through a self-pipe; the main loop acts on take_signal_request().
// Crash signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) are the exception: their
// handler restores the terminal with async-signal-safe calls, then re-raises the
// signal with its default action so the exit status still shows the signal.
#include "result.hpp"

namespace vornel::term {

enum class SignalRequest {
    None,
    Quit,     // SIGTERM, SIGHUP, SIGQUIT, SIGINT: run the quit sequence
    Suspend,  // SIGTSTP: call suspend_process(), then Surface::invalidate()
    Resume,   // SIGCONT (stopped from outside, e.g. SIGSTOP): call take_over_terminal(), then Surface::invalidate()
    Resized,  // SIGWINCH: nothing to do; the next frame reads the new size
};

// Installs the handlers and creates the self-pipe. Call once, before the screen is taken.
// Fails only when the self-pipe cannot be made or a handler cannot be installed.
Status install_signal_handlers();

// The most urgent pending request, cleared as it is taken (Quit first, then Suspend,
// Resume, Resized). Call until it returns None.
SignalRequest take_signal_request();

// The number of the signal behind the last Quit request; 0 when none arrived.
int quit_signal();

// Read end of the self-pipe: readable after any handled signal; -1 before install.
int signal_wake_fd();
// Empties the self-pipe (the reader calls it after a wake-up).
void drain_signal_wake_fd();

// Job control stop: gives the terminal back (close_full_screen), stops the process
// with the default SIGTSTP action, and when continued takes the terminal over again
// (take_over_terminal). The caller invalidates its Surface afterwards.
Status suspend_process();

}  // namespace vornel::term
