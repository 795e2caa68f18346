#pragma once
// Signals the full-screen program reacts to. Handlers only set flags and wake the
// input wait through a self-pipe; the main loop acts on take_signal_request().
// Every signal whose default action ends the process is caught, so none of them
// leaves the terminal raw on the alternate screen: the quit signals (SIGTERM, SIGHUP,
// SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
// SIGSYS, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals) become a Quit request.
// Crash signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP) are the exception:
// their handler restores the terminal with async-signal-safe calls, then re-raises the
// signal with its default action so the exit status still shows the signal.
// A quit signal that was ignored when the program started (nohup, trap '' SIG) stays
// ignored; SIGKILL and SIGSTOP cannot be caught, SIGPIPE is the caller's to ignore,
// and the signals whose default is to do nothing or to stop keep their behaviour
// (SIGTSTP aside, which gives the terminal back before it stops).
#include <csignal>

#include "result.hpp"

namespace vornel::term {

enum class SignalRequest {
    None,
    Quit,     // a quit signal (SIGTERM and the others above): run the quit sequence
    Suspend,  // SIGTSTP: call suspend_process(), then Surface::invalidate()
    Resume,   // SIGCONT (stopped from outside, e.g. SIGSTOP): call take_over_terminal(), then Surface::invalidate()
    Resized,  // SIGWINCH: nothing to do; the next frame reads the new size
};

// Installs the handlers and creates the self-pipe. Call once, before the screen is taken.
// Fails only when the self-pipe cannot be made or a handler cannot be installed.
Status install_signal_handlers();

// The signals whose handlers only set a flag (the quit signals, SIGWINCH, SIGTSTP and
// SIGCONT). Threads other than the main one block them, so the main loop's wait is the
// one they interrupt; crash signals are never in it (a fault must reach its handler in
// the thread that caused it).
sigset_t request_signals();

// The most urgent pending request, cleared as it is taken (Quit first, then Suspend,
// Resume, Resized). Call until it returns None.
SignalRequest take_signal_request();

// The number of the signal behind the last Quit request; 0 when none arrived. The
// program then ends with 128 plus this number, as a shell reports a signal's end.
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
