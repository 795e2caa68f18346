// Raw mode, screen sequences and signal handling, each run in a child process on a
// pseudo-terminal: they change process-wide state (terminal mode, signal handlers).
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "term/input_reader.hpp"
#include "term/signals.hpp"
#include "term/terminal.hpp"
#include "term/pty.hpp"

namespace vornel::term {
namespace {

using testing::Pty;
using testing::spawn_on_pty;
using testing::wait_child;

// Inside a child: report the failed condition on standard error and exit with its line.
#define CHILD_CHECK(cond)                                                           \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                               \
        }                                                                           \
    } while (0)

// A child ended by a signal fails WIFEXITED, so a crash never passes for success, and -1 is ruled
// out first because the status macros would decode it like a real wait status.
bool exited_ok(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The zero timeout makes this a look that neither blocks nor consumes: bytes in the pipe stay
// there until they are drained. With no handlers installed the descriptor is -1, which poll
// ignores, so the answer is false.
bool wake_fd_readable() {
    pollfd p{signal_wake_fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(Terminal, RawModeOnAndBack) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // The body reports through its exit status, because a gtest failure recorded inside the child
    // would not reach the parent's results.
    const pid_t pid = spawn_on_pty(pty, [] {
        termios before{};
        CHILD_CHECK(::tcgetattr(STDIN_FILENO, &before) == 0);
        // If the terminal started out raw, the checks after enabling would prove nothing.
        CHILD_CHECK(!testing::is_raw(before));
        CHILD_CHECK(!raw_mode_enabled());
        CHILD_CHECK(enable_raw_mode().ok());
        termios raw{};
        ::tcgetattr(STDIN_FILENO, &raw);
        CHILD_CHECK(testing::is_raw(raw));
        CHILD_CHECK(raw_mode_enabled());
        // Applied again (as after a stop) it stays raw and keeps the first saved mode.
        CHILD_CHECK(enable_raw_mode().ok());
        // One disable undoes both enables, so the calls are not counted. Had the second enable
        // saved the mode it found, this would bring back raw mode and the comparison with `before`
        // would fail.
        CHILD_CHECK(disable_raw_mode().ok());
        termios after{};
        ::tcgetattr(STDIN_FILENO, &after);
        CHILD_CHECK(testing::same_mode(before, after));
        CHILD_CHECK(!raw_mode_enabled());
        CHILD_CHECK(disable_raw_mode().ok());  // nothing to do
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

TEST(Terminal, RawModeFailsWithoutATerminal) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = spawn_on_pty(pty, [] {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        const Status raw = enable_raw_mode();
        CHILD_CHECK(!raw.ok());
        // This is the C library's text for ENOTTY, the error terminal calls give on /dev/null, so
        // the check depends on the platform's wording.
        CHILD_CHECK(raw.error().text.find("Inappropriate ioctl for device") != std::string::npos);
        // A failed attempt must leave the flag off, since no terminal mode was changed that would
        // have to be restored.
        CHILD_CHECK(!raw_mode_enabled());
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

TEST(Terminal, SizeFromOutputThenInputElseAnError) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // Both ends of a pseudo-terminal share one window size, so setting it on the master before the
    // child starts is enough for the child to read 100 by 30 on its side.
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
    const pid_t pid = spawn_on_pty(pty, [] {
        auto size = terminal_size();
        CHILD_CHECK(size.ok() && *size == (Size{100, 30}));
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDOUT_FILENO);
        // Standard output is /dev/null by now, so the same answer can only come from standard
        // input.
        size = terminal_size();
        CHILD_CHECK(size.ok() && *size == (Size{100, 30}));
        ::dup2(devnull, STDIN_FILENO);
        // With neither stream on the terminal the caller gets an error, not an assumed default
        // size.
        CHILD_CHECK(!terminal_size().ok());
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

TEST(Terminal, FullScreenStartAndQuitSequences) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.mode();
    const pid_t pid = spawn_on_pty(pty, [] {
        CHILD_CHECK(close_full_screen().ok());  // never opened: writes nothing
        // The two markers bracket the output: anything the first close wrote would stand before
        // `<`, and `>` tells the parent where to stop reading.
        CHILD_CHECK(write_all(STDOUT_FILENO, "<").ok());
        CHILD_CHECK(open_full_screen().ok());
        CHILD_CHECK(raw_mode_enabled());
        CHILD_CHECK(close_full_screen().ok());
        CHILD_CHECK(!raw_mode_enabled());
        CHILD_CHECK(write_all(STDOUT_FILENO, ">").ok());
        return 0;
    });
    std::string seen;
    EXPECT_TRUE(pty.read_until(seen, ">"));
    EXPECT_TRUE(exited_ok(wait_child(pid)));
    EXPECT_EQ(seen, "<" + std::string(kEnterScreen) + std::string(kLeaveScreen) + std::string(kShowCursor) + ">");
    // Read from the parent's side after the child has ended, so it proves the terminal itself was
    // restored and not just the child's own flag.
    EXPECT_TRUE(testing::same_mode(before, pty.mode()));
}

// Every signal whose default action ends the process, less the crash signals; each would
// otherwise leave the terminal raw, on the alternate screen, with the mouse reported.
const std::vector<int> kQuitSignals = [] {
    std::vector<int> all{SIGTERM, SIGHUP,  SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                         SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGPWR,  SIGIO,   SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
}();

TEST(Signals, EachSignalBecomesItsRequestAndWakesTheWait) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = spawn_on_pty(pty, [] {
        // Whatever the test run itself ignores (a quit signal ignored at start stays so).
        for (const int sig : kQuitSignals) CHILD_CHECK(std::signal(sig, SIG_DFL) != SIG_ERR);
        CHILD_CHECK(signal_wake_fd() == -1);
        CHILD_CHECK(install_signal_handlers().ok());
        CHILD_CHECK(signal_wake_fd() >= 0);
        CHILD_CHECK(take_signal_request() == SignalRequest::None);
        struct Case {
            int sig;
            SignalRequest request;
        };
        std::vector<Case> cases{{SIGWINCH, SignalRequest::Resized}, {SIGCONT, SignalRequest::Resume}};
        for (const int sig : kQuitSignals) cases.push_back({sig, SignalRequest::Quit});
        for (const Case c : cases) {
            CHILD_CHECK(!wake_fd_readable());
            // A signal a process sends itself is handled before kill returns.
            CHILD_CHECK(::kill(::getpid(), c.sig) == 0);
            CHILD_CHECK(wake_fd_readable());
            CHILD_CHECK(take_signal_request() == c.request);
            if (c.request == SignalRequest::Quit) CHILD_CHECK(quit_signal() == c.sig);
            CHILD_CHECK(take_signal_request() == SignalRequest::None);
            drain_signal_wake_fd();
        }
        // Several at once: the most urgent first, each once.
        ::kill(::getpid(), SIGWINCH);
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGWINCH);
        CHILD_CHECK(take_signal_request() == SignalRequest::Quit);
        CHILD_CHECK(take_signal_request() == SignalRequest::Resized);
        CHILD_CHECK(take_signal_request() == SignalRequest::None);
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

// What whoever started the program ignored (nohup, trap '' SIG) never ended it: it stays
// ignored. The rest of the quit signals are still caught.
TEST(Signals, AQuitSignalIgnoredAtStartStaysIgnored) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = spawn_on_pty(pty, [] {
        for (const int sig : {SIGHUP, SIGUSR1, SIGIO}) CHILD_CHECK(std::signal(sig, SIG_IGN) != SIG_ERR);
        CHILD_CHECK(std::signal(SIGUSR2, SIG_DFL) != SIG_ERR);
        CHILD_CHECK(install_signal_handlers().ok());
        for (const int sig : {SIGHUP, SIGUSR1, SIGIO}) {
            struct sigaction now {};
            CHILD_CHECK(::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN);
            CHILD_CHECK(::kill(::getpid(), sig) == 0);
            CHILD_CHECK(!wake_fd_readable());
            CHILD_CHECK(take_signal_request() == SignalRequest::None);
        }
        CHILD_CHECK(::kill(::getpid(), SIGUSR2) == 0);
        CHILD_CHECK(take_signal_request() == SignalRequest::Quit && quit_signal() == SIGUSR2);
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

// The threads that must not take the flag signals block exactly this set: every quit
// signal and the job-control and resize ones, never a crash signal.
TEST(Signals, TheRequestSetHoldsEveryFlagSignalAndNoCrashSignal) {
    const sigset_t set = request_signals();
    for (const int sig : kQuitSignals) EXPECT_EQ(sigismember(&set, sig), 1) << strsignal(sig);
    for (const int sig : {SIGWINCH, SIGTSTP, SIGCONT}) EXPECT_EQ(sigismember(&set, sig), 1) << strsignal(sig);
    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGPIPE, SIGCHLD, SIGURG, SIGTTIN, SIGTTOU})
        EXPECT_EQ(sigismember(&set, sig), 0) << strsignal(sig);
}

TEST(Signals, QuitSignalEndsTheInputWait) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = spawn_on_pty(pty, [] {
        CHILD_CHECK(install_signal_handlers().ok());
        // The signal is sent before the wait begins, so an interrupted system call could not end
        // that wait; the wake-up has to be kept in the pipe until the reader looks.
        InputReader reader;  // standard input, woken by the signal pipe
        ::kill(::getpid(), SIGTERM);
        // Far longer than the parent waits: only the wake-up can end this in time.
        auto event = reader.next_event(std::chrono::minutes(5));
        // A wake-up counts as success without an event, and the caller then asks
        // take_signal_request for the reason.
        CHILD_CHECK(event.ok() && !event->has_value());
        CHILD_CHECK(take_signal_request() == SignalRequest::Quit);
        return 0;
    });
    EXPECT_TRUE(exited_ok(wait_child(pid)));
}

TEST(Signals, CrashRestoresTheTerminalThenDiesOfTheSameSignal) {
    const std::string emergency = "\x1b[?2026l\x1b[0m" + std::string(kLeaveScreen) + std::string(kShowCursor);
    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const termios before = pty.mode();
        const pid_t pid = spawn_on_pty(pty, [sig] {
            CHILD_CHECK(install_signal_handlers().ok());
            CHILD_CHECK(open_full_screen().ok());
            ::raise(sig);
            return 0;  // not reached
        });
        const int status = wait_child(pid);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << strsignal(sig) << ": status " << status;
        std::string seen;
        EXPECT_TRUE(pty.read_until(seen, emergency)) << strsignal(sig);
        EXPECT_TRUE(seen.starts_with(kEnterScreen)) << strsignal(sig);
        EXPECT_TRUE(testing::same_mode(before, pty.mode())) << strsignal(sig);
    }
}

TEST(Signals, CrashBeforeTheScreenIsOpenWritesNothing) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const pid_t pid = spawn_on_pty(pty, [] {
        CHILD_CHECK(install_signal_handlers().ok());
        CHILD_CHECK(write_all(STDOUT_FILENO, "|").ok());
        ::raise(SIGSEGV);
        return 0;
    });
    const int status = wait_child(pid);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    std::string seen;
    pty.read_until(seen, "|");
    char rest[64];
    EXPECT_EQ(seen, "|");
    // End of file (0) and an error (-1, which Linux gives with EIO once the other side is closed)
    // both pass. A stray byte from the crash handler would show either in `seen` or as a positive
    // count here.
    EXPECT_LE(::read(pty.master, rest, sizeof rest), 0);
}

TEST(Signals, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.mode();
    const pid_t pid = spawn_on_pty(pty, [] {
        CHILD_CHECK(install_signal_handlers().ok());
        CHILD_CHECK(open_full_screen().ok());
        ::kill(::getpid(), SIGTSTP);
        // The handler only records the request and the child runs on; the actual stop happens
        // inside suspend_process, after the terminal has been given back.
        CHILD_CHECK(take_signal_request() == SignalRequest::Suspend);
        CHILD_CHECK(suspend_process().ok());  // stops here until SIGCONT
        CHILD_CHECK(raw_mode_enabled());
        termios now{};
        ::tcgetattr(STDIN_FILENO, &now);
        CHILD_CHECK(testing::is_raw(now));
        // The continue that ended our own stop is no request of its own.
        CHILD_CHECK(take_signal_request() == SignalRequest::None);
        CHILD_CHECK(write_all(STDOUT_FILENO, "resumed").ok());
        // A second stop works the same way (the handler was put back).
        ::kill(::getpid(), SIGTSTP);
        // With the default action still in place, the kill above would stop the child for good,
        // because the parent sends SIGCONT only once.
        CHILD_CHECK(take_signal_request() == SignalRequest::Suspend);
        CHILD_CHECK(close_full_screen().ok());
        return 0;
    });
    std::string seen;
    const std::string given_back = std::string(kLeaveScreen) + std::string(kShowCursor);
    EXPECT_TRUE(pty.read_until(seen, given_back));
    // The second argument asks for a stop to be reported too; a plain wait returns only when the
    // child ends.
    const int stopped = wait_child(pid, true);
    ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped;
    EXPECT_TRUE(testing::same_mode(before, pty.mode())) << "the terminal is back in its mode while stopped";
    // Sent only after the stop has been seen: a SIGCONT that came before it would be used up, and
    // the child would then stop with nobody to continue it.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(exited_ok(wait_child(pid)));
    // `seen` still holds the bytes from the first stop, so `resumed` has to stand in front to wait
    // for the final close.
    EXPECT_TRUE(pty.read_until(seen, "resumed" + given_back));
    EXPECT_EQ(seen, std::string(kEnterScreen) + given_back + std::string(kEnterScreen) + "resumed" + given_back);
    EXPECT_TRUE(testing::same_mode(before, pty.mode()));
}

}  // namespace
}  // namespace vornel::term
