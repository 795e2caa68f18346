"""Every signal that would end vornel gives the terminal back first: the real binary in tmux,
one signal at a time, sent from outside. Each ends with 128 + the signal's number (the shell's
$? for a signal's end), off the alternate screen, mouse reporting off, the cursor shown and the
tty modes as they were before vornel started. Signals that do nothing by default, and one that
was ignored when vornel started, leave it running."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import VORNEL_BIN, Terminal, require_binary, run_tests, wait_until  # noqa: E402
from test_spine import NO_SERVICE, check_full_screen, check_restored, wait_for_frame  # noqa: E402

# Caught and turned into the quit sequence, or (SIGTRAP) restored by the crash handler, which
# then dies of the signal itself; the shell reports both as 128 + n.
ENDING_SIGNALS = [
    signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT,
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
    signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS, signal.SIGTRAP, signal.SIGPWR, signal.SIGIO,
    signal.SIGSTKFLT, signal.SIGRTMIN, signal.SIGRTMAX,
]

# Their default is to do nothing: vornel goes on as if nothing came.
HARMLESS_SIGNALS = [signal.SIGCHLD, signal.SIGURG, signal.SIGWINCH]


def still_running(term, job):
    """A signal sent before these keys was handled before them: had it asked to quit, the
    main loop would have ended before it read a key, and the search line would not show."""
    term.type_text("/ab")
    term.wait_for_text("Search: ab_")
    term.send_keys("Escape")
    term.wait_for(lambda s: "Search:" not in s, what="search line closed")
    assert not job.finished(), "vornel ended"
    check_full_screen(term)


def start_with_signals(term, *env_options):
    """vornel started by env(1) with every signal at its default action first (whatever the
    test itself inherited), then `env_options` (e.g. --ignore-signal=USR1) applied."""
    job = term.run(["env", "--default-signal", *env_options, VORNEL_BIN, "--url", NO_SERVICE])
    wait_for_frame(term)
    return job


def test_each_ending_signal_gives_the_terminal_back():
    failures = []
    for sig in ENDING_SIGNALS:
        with Terminal(90, 25) as term:
            job = start_with_signals(term)
            check_full_screen(term)
            job.signal(sig)
            try:
                check_restored(term, job, 128 + sig)
            except AssertionError as e:
                failures.append(f"{signal.Signals(sig).name}: {e}")
    assert not failures, "\n".join(failures)


def test_harmless_signals_leave_it_running():
    with Terminal(140, 25) as term:  # wide enough for the search text beside the tabs
        job = start_with_signals(term)
        for sig in HARMLESS_SIGNALS:
            job.signal(sig)
        # Keys typed afterwards are still handled by the same full screen.
        still_running(term, job)
        check_full_screen(term)
        term.send_keys("q")
        check_restored(term, job, 0)


def test_a_signal_ignored_at_start_stays_ignored():
    """An ignored signal handed down (nohup's SIGHUP, a shell's trap '' SIG) never ended the
    process, and it does not now."""
    with Terminal(140, 25) as term:
        job = start_with_signals(term, "--ignore-signal=USR1", "--ignore-signal=HUP")
        for sig in (signal.SIGUSR1, signal.SIGHUP):
            job.signal(sig)
        still_running(term, job)
        # Not ignored: it ends vornel as any other.
        job.signal(signal.SIGUSR2)
        check_restored(term, job, 128 + signal.SIGUSR2)


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    run_tests([
        test_each_ending_signal_gives_the_terminal_back,
        test_harmless_signals_leave_it_running,
        test_a_signal_ignored_at_start_stays_ignored,
    ])
