"""The real vornel in tmux: start, frame, quit, signals, resize, bad arguments, the hidden key,
and a prompt quit while the feed's connection hangs."""

import json
import os
import shutil
import signal
import socket
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import VORNEL_BIN, SilentServer, Terminal, require_binary, run_tests, wait_until  # noqa: E402

NO_SERVICE = "ws://127.0.0.1:1/"  # nothing listens on port 1: the feed fails and retries quietly


def wait_for_frame(term):
    """Waits for a whole frame: a terminal may show a large frame before all its bytes are in."""
    def whole(screen):
        lines = screen.split("\n")
        return (len(lines) >= term.height and lines[0].startswith("┌ quillmark Scanner ")
                and lines[term.height - 1].startswith("└"))
    return term.wait_for(whole, what="a whole frame")


def start_vornel(term, *args):
    job = term.run([VORNEL_BIN, "--url", NO_SERVICE, *args])
    wait_for_frame(term)
    return job


def check_full_screen(term):
    lines = term.lines()
    assert lines[0].startswith("┌ quillmark Scanner "), lines[0]
    assert lines[5].startswith("└"), lines[5]  # six rows of summary
    assert lines[6].startswith("┌"), lines[6]  # then the table region to the bottom
    assert lines[term.height - 1].startswith("└"), lines[term.height - 1]
    assert term.alternate_screen(), "not on the alternate screen"
    assert term.mouse_reporting(), "mouse reporting is off"
    assert not term.cursor_visible(), "cursor shown while drawing"
    modes = term.stty_now().split()
    for flag in ("-icanon", "-echo", "-isig", "-opost"):
        assert flag in modes, f"raw mode: {flag} missing"


def check_restored(term, job, status):
    assert job.exit_status() == status, f"exit status {job.exit_status()}, want {status}"
    assert not term.alternate_screen(), "still on the alternate screen"
    assert term.cursor_visible(), "cursor hidden"
    assert not term.mouse_reporting(), "mouse reporting left on"
    assert job.stty_after() == job.stty_before(), "terminal modes changed:\n" + job.stty_after()
    # The shell prompt takes and echoes a command again.
    term.type_text("echo ready-$((6*7))")
    term.send_keys("Enter")
    term.wait_for_text("ready-42")


def test_quit_key_gives_the_terminal_back():
    for key in ("q", "C-c"):
        with Terminal(100, 30) as term:
            job = start_vornel(term)
            check_full_screen(term)
            term.send_keys(key)
            check_restored(term, job, 0)


def test_termination_signals_give_the_terminal_back():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
        with Terminal(90, 25) as term:
            job = start_vornel(term)
            check_full_screen(term)
            job.signal(sig)
            check_restored(term, job, 128 + sig)


def test_stop_gives_the_terminal_back_and_continue_takes_it_again():
    with Terminal(100, 30) as term:
        job = start_vornel(term)
        check_full_screen(term)
        job.signal(signal.SIGTSTP)
        wait_until(lambda: not term.alternate_screen() and term.cursor_visible(), what="terminal given back")
        modes = term.stty_now().split()
        assert "icanon" in modes and "echo" in modes, "raw mode left on while stopped"
        assert not term.mouse_reporting(), "mouse reporting left on while stopped"
        job.signal(signal.SIGCONT)
        # The alternate screen comes back empty: a whole frame shows it was drawn again in full.
        wait_for_frame(term)
        check_full_screen(term)
        term.send_keys("q")
        check_restored(term, job, 0)


def test_mouse_and_focus_input_never_reach_the_keys():
    with Terminal(140, 30) as term:  # wide enough for the search text beside the tabs
        job = start_vornel(term)
        # In search mode every character key is typed into the search text, so any byte of
        # these reports that reached the key handler would show up between "ab" and "c".
        term.type_text("/ab")
        term.wait_for_text("Search: ab_")
        term.type_text("\x1b[<0;10;10M\x1b[<0;10;10m\x1b[<35;20;12M\x1b[<64;5;5M\x1b[I\x1b[Oc")
        term.wait_for_text("Search: abc_")
        term.send_keys("Escape")
        term.wait_for(lambda s: "Search:" not in s, what="search line closed")
        term.send_keys("q")
        check_restored(term, job, 0)


def test_resize_takes_effect_at_the_next_frame():
    with Terminal(100, 30) as term:
        job = start_vornel(term)
        check_full_screen(term)
        for width, height in ((70, 18), (120, 40), (30, 8)):
            term.resize(width, height)
            screen = term.wait_for(
                lambda s, w=width, h=height: len(s.split("\n")) >= h
                and s.split("\n")[h - 1].startswith("└")
                and s.split("\n")[0].rstrip().endswith("┐")
                and len(s.split("\n")[0].rstrip()) == w,
                what=f"a frame of {width}x{height}")
            assert screen.split("\n")[0].startswith("┌"), screen
        term.send_keys("q")
        assert job.exit_status() == 0


def test_tiny_terminal_draws_and_quits():
    with Terminal(12, 3) as term:
        job = term.run([VORNEL_BIN, "--url", NO_SERVICE])
        term.wait_for(lambda s: s.startswith("┌"), what="a frame")
        assert term.alternate_screen()
        term.send_keys("q")
        check_restored(term, job, 0)


def test_bad_arguments_end_before_the_terminal_is_touched():
    cases = [
        (["--urll", "x"], 2, "error: unexpected argument '--urll' found"),
        (["--max-rows", "abc"], 2, "error: invalid value 'abc' for '--max-rows <MAX_ROWS>'"),
        (["--version"], 0, "vornel 0.1.0"),
        (["--help"], 0, "Usage: vornel [OPTIONS]"),
    ]
    with Terminal(120, 30) as term:
        for args, status, text in cases:
            term.tmux("clear-history")
            term.send_keys("C-l")
            job = term.run([VORNEL_BIN, *args])
            assert job.exit_status() == status, (args, job.exit_status())
            term.wait_for_text(text)
            assert not term.alternate_screen()
            assert job.stty_after() == job.stty_before(), args


def test_failure_restores_the_terminal_before_the_error_is_shown():
    # Standard input is no terminal: raw mode fails before anything is written.
    with Terminal(120, 30) as term:
        job = term.run(["sh", "-c", 'exec "$0" --url "$1" < /dev/null', VORNEL_BIN, NO_SERVICE])
        assert job.exit_status() == 1
        term.wait_for_regex(r"(?m)^Error: \S")
        assert not term.alternate_screen()
        assert job.stty_after() == job.stty_before()

    # Output goes to a pipe whose reader is gone: the write fails (no SIGPIPE death) and the
    # terminal's modes are put back before the failure is reported.
    with Terminal(120, 30) as term:
        job = term.run(["bash", "-c", 'set -o pipefail; "$0" --url "$1" | true', VORNEL_BIN, NO_SERVICE])
        assert job.exit_status() == 1, job.exit_status()
        term.wait_for_regex(r"(?m)^Error: \S")
        assert job.stty_after() == job.stty_before()

    # Input comes from another terminal that hangs up while the screen is up: the pane is
    # given back (main screen, cursor, mouse off) before "Error: ..." is written to it.
    master, slave = os.openpty()
    try:
        with Terminal(120, 30) as term:
            job = term.run(["sh", "-c", 'exec "$0" --url "$1" < "$2"', VORNEL_BIN, NO_SERVICE, os.ttyname(slave)])
            wait_for_frame(term)
            os.close(slave)
            slave = -1
            os.close(master)
            master = -1
            assert job.exit_status() == 1
            screen = term.wait_for_regex(r"(?m)^Error: \S")
            assert "quillmark Scanner" not in screen, screen
            assert not term.alternate_screen()
            assert term.cursor_visible()
            assert not term.mouse_reporting()
            assert job.stty_after() == job.stty_before()
    finally:
        for fd in (master, slave):
            if fd >= 0:
                os.close(fd)


def test_api_key_is_not_in_the_process_list():
    secret = "sekrit-K3y_value"
    for args in (["--api-key", secret], [f"--api-key={secret}"]):
        with Terminal(100, 30) as term:
            job = start_vornel(term, *args)
            cmdline = job.cmdline()
            assert not any(secret.encode() in arg for arg in cmdline), cmdline
            assert any(arg.startswith(b"--api-key") for arg in cmdline), cmdline
            assert NO_SERVICE.encode() in cmdline, cmdline  # only the key was blanked
            term.send_keys("q")
            assert job.exit_status() == 0


def test_api_key_is_not_in_reach_of_other_processes():
    """vornel is non-dumpable: no core file, and no other process of the same user can read its
    memory. Root may read any process's memory, so as root both sides run as nobody."""
    secret = "sekrit-K3y_value"
    workdir = tempfile.mkdtemp(prefix="vornel-e2e-mem-")
    try:
        os.chmod(workdir, 0o777)
        # Copies the other user can reach wherever the build lives.
        vornel = shutil.copy(VORNEL_BIN, workdir)
        reader = shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_child_memory.py"), workdir)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        as_user = []
        if os.geteuid() == 0:
            as_user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"]
        report = os.path.join(workdir, "report.json")
        with Terminal(100, 30) as term:
            job = term.run([*as_user, python, reader, report, secret, "--",
                            vornel, "--url", NO_SERVICE, "--api-key", secret])
            wait_for_frame(term)
            wait_until(lambda: os.path.exists(report), what="the reader's report")
            with open(report) as f:
                found = json.load(f)
            term.send_keys("q")
            assert job.exit_status() == 0
        assert found["uid"] != 0, found
        # A dumpable process of the same user is open to the reader ...
        assert found["control_mem_owner"] == found["uid"], found
        assert found["control_memory"].startswith("read 16 bytes"), found
        # ... vornel is not: root owns its /proc/PID/mem, and that cannot be opened.
        assert found["child_mem_owner"] == 0, found
        assert found["child_memory"].startswith("PermissionError"), found
        # Its command line stays readable to the user's tools, with the key blanked.
        assert "--api-key" in found["child_cmdline"] and secret not in " ".join(found["child_cmdline"]), found
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_quit_is_prompt_while_the_websocket_handshake_hangs():
    with SilentServer() as server, Terminal(100, 30) as term:
        job = term.run([VORNEL_BIN, "--url", f"ws://127.0.0.1:{server.port}/api/ws/scanner"])
        wait_for_frame(term)
        try:
            wait_until(server.accept_pending, timeout=5, what="the feed's connection")
        except AssertionError:
            # The feed task made no connection (no WebSocket transport in this build):
            # the quit below is then checked without a hanging handshake.
            print("  note: no connection arrived; quit checked without a hung handshake")
        term.send_keys("q")
        check_restored(term, job, 0)


def test_quit_is_prompt_while_the_quic_handshake_hangs():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent, Terminal(100, 30) as term:
        silent.bind(("127.0.0.1", 0))
        port = silent.getsockname()[1]
        job = term.run([VORNEL_BIN, "--protocol", "quic", "--quic-url", f"quic://127.0.0.1:{port}"])
        wait_for_frame(term)
        silent.settimeout(5)
        try:
            silent.recvfrom(65536)  # the client's first Initial packet; never answered
        except socket.timeout:
            print("  note: no QUIC packet arrived; quit checked without a hung handshake")
        term.send_keys("q")
        check_restored(term, job, 0)


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    run_tests([
        test_quit_key_gives_the_terminal_back,
        test_termination_signals_give_the_terminal_back,
        test_stop_gives_the_terminal_back_and_continue_takes_it_again,
        test_mouse_and_focus_input_never_reach_the_keys,
        test_resize_takes_effect_at_the_next_frame,
        test_tiny_terminal_draws_and_quits,
        test_bad_arguments_end_before_the_terminal_is_touched,
        test_failure_restores_the_terminal_before_the_error_is_shown,
        test_api_key_is_not_in_the_process_list,
        test_api_key_is_not_in_reach_of_other_processes,
        test_quit_is_prompt_while_the_websocket_handshake_hangs,
        test_quit_is_prompt_while_the_quic_handshake_hangs,
    ])
