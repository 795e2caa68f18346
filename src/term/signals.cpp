#include "term/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include "term/os_error.hpp"
#include "term/terminal.hpp"

namespace vornel::term {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "flags are set from signal handlers");

std::atomic<bool> g_quit{false};
std::atomic<int> g_quit_signal{0};  // the signal behind the last quit request
std::atomic<bool> g_suspend{false};
std::atomic<bool> g_resume{false};
std::atomic<bool> g_resized{false};
// Self-pipe: [0] read by the input wait, [1] written by the handlers.
int g_wake_pipe[2] = {-1, -1};

void wake() {
    if (g_wake_pipe[1] < 0) return;
    const int saved_errno = errno;
    const char byte = 0;
    // Non-blocking: a full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t n = ::write(g_wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

extern "C" void on_request_signal(int sig) {
    switch (sig) {
        case SIGWINCH: g_resized.store(true); break;
        case SIGTSTP: g_suspend.store(true); break;
        case SIGCONT: g_resume.store(true); break;
        default:
            g_quit_signal.store(sig);
            g_quit.store(true);
            break;
    }
    wake();
}

extern "C" void on_crash_signal(int sig) {
    emergency_restore();
    // The handler was reset to the default on entry (SA_RESETHAND), and the signal is
    // not blocked (SA_NODEFER): this raise ends the process by the signal (no core file
    // when the process is non-dumpable). Should it fail, returning re-runs a faulting
    // instruction under the default action, which ends the process all the same; a trap
    // sent from outside is then taken as done, the terminal already given back.
    (void)::raise(sig);
}

// Every signal whose default action ends the process, less the crash signals below,
// SIGKILL (cannot be caught) and SIGPIPE (ignored by the program: a closed output then
// fails a write). The real-time signals are added at run time (SIGRTMIN is not a constant).
constexpr int kQuitSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                                SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGPWR,  SIGIO,   SIGSTKFLT};
constexpr int kOtherRequestSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
// Raised by a fault (or abort) in the thread that caused it: nothing after them can be trusted
// to run, so their handler restores the terminal itself.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

Status install(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (::sigaction(sig, &action, nullptr) != 0) return os_error("Failed to install a signal handler", errno);
    return Ok{};
}

// Who started the program ignored `sig` (nohup, trap '' SIG): it never ends the
// process, so it is left ignored.
Result<bool> ignored_at_start(int sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) return os_error("Failed to read a signal's action", errno);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

Status install_quit_handler(int sig) {
    const Result<bool> ignored = ignored_at_start(sig);
    if (!ignored) return ignored.error();
    if (*ignored) return Ok{};
    return install(sig, on_request_signal, SA_RESTART);
}

std::vector<int> quit_signals() {
    std::vector<int> all(std::begin(kQuitSignals), std::end(kQuitSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
}

}  // namespace

Status install_signal_handlers() {
    if (g_wake_pipe[0] < 0) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return os_error("Failed to create the signal pipe", errno);
        g_wake_pipe[0] = fds[0];
        g_wake_pipe[1] = fds[1];
    }
    for (const int sig : quit_signals())
        if (Status s = install_quit_handler(sig); !s) return s;
    for (const int sig : kOtherRequestSignals)
        if (Status s = install(sig, on_request_signal, SA_RESTART); !s) return s;
    for (const int sig : kCrashSignals)
        if (Status s = install(sig, on_crash_signal, SA_RESETHAND | SA_NODEFER); !s) return s;
    return Ok{};
}

sigset_t request_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : quit_signals()) sigaddset(&set, sig);
    for (const int sig : kOtherRequestSignals) sigaddset(&set, sig);
    return set;
}

SignalRequest take_signal_request() {
    if (g_quit.exchange(false)) return SignalRequest::Quit;
    if (g_suspend.exchange(false)) return SignalRequest::Suspend;
    if (g_resume.exchange(false)) return SignalRequest::Resume;
    if (g_resized.exchange(false)) return SignalRequest::Resized;
    return SignalRequest::None;
}

int quit_signal() { return g_quit_signal.load(); }

int signal_wake_fd() { return g_wake_pipe[0]; }

void drain_signal_wake_fd() {
    if (g_wake_pipe[0] < 0) return;
    char scratch[64];
    while (::read(g_wake_pipe[0], scratch, sizeof scratch) > 0) {
    }
}

Status suspend_process() {
    Status closed = close_full_screen();
    if (!closed) return closed;
    // Stop with the default action; SIGTSTP is discarded by the kernel when the
    // process group is orphaned, so a program nobody can continue is not stopped.
    if (Status s = install(SIGTSTP, SIG_DFL, 0); !s) return s;
    // A failed raise leaves the process running, which the lines below already handle.
    (void)::raise(SIGTSTP);
    // Continued (or never stopped).
    if (Status s = install(SIGTSTP, on_request_signal, SA_RESTART); !s) return s;
    // Our own SIGCONT is handled here; a later one is a new request.
    g_resume.store(false);
    return take_over_terminal();
}

}  // namespace vornel::term
