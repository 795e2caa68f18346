"""The real vornel on a pty drawn by the tests' own terminal emulator (emulator.py), against
scanner-sim on loopback, fed as fast as the pty takes the bytes: a 1 MB paste into the search
line (a terminal without bracketed paste) is taken, then Esc and "q" end vornel with status
0 and the terminal given back; a burst of keys written at once ends on the same screen as
the same keys typed one by one."""

import errno
import fcntl
import json
import os
import random
import select
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Emulator, PtyProgram  # noqa: E402
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests  # noqa: E402

WIDTH, HEIGHT = 100, 30
TAB_LINE = 7  # below the summary's six rows and the table's top border
PASTE_BYTES = 1_000_000
# Liveness bounds: Esc and "q" after the paste end vornel within 2 s; the paste itself,
# which the pty takes only as fast as vornel reads it, within a minute (a sanitizer build
# is many times slower than a plain one; a search that re-matched the whole text at every
# key took some 740 B/s).
QUIT_BOUND = 2.0
PASTE_BOUND = 60.0

ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm-256color", "COLORTERM": "truecolor"}
for name in ("TSAN_OPTIONS", "ASAN_OPTIONS"):
    if name in os.environ:
        ENV[name] = os.environ[name]


class FastPty(PtyProgram):
    """A PtyProgram whose input is written without blocking while its output is read, so a
    program that is slow to read never stops the test from reading what it draws."""

    def __init__(self, argv, emulator, env):
        super().__init__(argv, emulator, env)
        fcntl.fcntl(self.fd, fcntl.F_SETFL, fcntl.fcntl(self.fd, fcntl.F_GETFL) | os.O_NONBLOCK)

    def send(self, data, deadline=None):
        """Writes all of `data` as the pty takes it; False when the deadline came first."""
        deadline = deadline if deadline is not None else time.monotonic() + 10
        sent = 0
        while sent < len(data):
            if time.monotonic() >= deadline or os.waitpid(self.pid, os.WNOHANG)[0]:
                return False
            readable, writable, _ = select.select([self.fd], [self.fd], [], 0.05)
            if readable:
                self.read_some()
            if writable:
                try:
                    sent += os.write(self.fd, data[sent:sent + 4096])
                except BlockingIOError:
                    pass
        return True

    def read_some(self):
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno in (errno.EAGAIN, errno.EIO):
                return
            raise
        self.output += data
        reply = self.emu.feed(data)
        if reply:
            self.send(reply)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if select.select([self.fd], [], [], min(0.02, max(0.0, deadline - time.monotonic())))[0]:
                try:
                    data = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    return False
                if not data:
                    return False
                self.output += data
                reply = self.emu.feed(data)
                if reply:
                    self.send(reply)
        return True


def fresh_pty_mode():
    """The mode a new pty starts in: the one vornel's pty had before vornel changed it."""
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def assert_terminal_given_back(prog):
    """Alternate screen left, mouse reporting off and the cursor shown after the last frame,
    and the pty in the mode it started in."""
    out = bytes(prog.output)
    entered = out.rfind(b"\x1b[?1049h")
    assert entered >= 0, "the alternate screen was never entered"
    rest = out[entered:]
    left = rest.find(b"\x1b[?1049l")
    assert left >= 0, "the alternate screen was not left"
    for mode in (b"1006", b"1015", b"1003", b"1002", b"1000"):
        assert b"\x1b[?" + mode + b"l" in rest[left:], f"mouse mode {mode.decode()} left on"
    assert b"\x1b[?25h" in rest[left:], "the cursor left hidden"
    assert termios.tcgetattr(prog.fd) == fresh_pty_mode(), "the tty mode differs from the one before"


def search_line_shown(emu):
    return "Search:" in emu.line(TAB_LINE)


def test_paste_into_the_search_line_then_esc_and_q_quits():
    with ScannerSim("--symbols", "5000") as sim:
        emu = Emulator(WIDTH, HEIGHT)
        with FastPty([VORNEL_BIN, "--url", sim.url()], emu, ENV) as prog:
            prog.pump_until(lambda: "Connected" in emu.text() and "$" in emu.line(TAB_LINE + 3), timeout=30,
                            what="the market")
            assert prog.send(b"/")
            prog.pump_until(lambda: search_line_shown(emu), what="the search line")

            text = bytes(random.Random(5).choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(PASTE_BYTES))
            started = time.monotonic()
            taken = prog.send(text, started + PASTE_BOUND)
            assert taken, f"the paste was not taken within {PASTE_BOUND:.0f} s"
            pasted = time.monotonic()
            # The typed text is on the search line, as far as the line reaches.
            prog.pump_until(lambda: "Search: " + text[:40].decode() in emu.line(TAB_LINE), timeout=QUIT_BOUND,
                            what="the pasted text on the search line")

            esc_sent = time.monotonic()
            assert prog.send(b"\x1b")
            # "q" once Esc has shown, so that it cannot follow the ESC at once (Alt+q).
            prog.pump_until(lambda: not search_line_shown(emu), timeout=QUIT_BOUND, what="Esc leaving the search")
            assert prog.send(b"q")
            status = prog.wait_exit(timeout=max(0.1, QUIT_BOUND - (time.monotonic() - esc_sent)))
            print(f"  paste of {PASTE_BYTES} B taken in {pasted - started:.2f} s; Esc and q ended vornel "
                  f"{time.monotonic() - esc_sent:.2f} s later")
            assert status == 0, status
            assert_terminal_given_back(prog)


def write_scenario(directory):
    """A still market longer than a page, with names to search: one snapshot, then nothing."""
    rows = [{"sym": f"S{i:02d}", "name": ("Straße " if i % 3 else "Alpha ") + str(i), "last": 1.0 + i,
             "chg": (i % 7) - 3.0, "vol": 1000 * i, "hod": 2.0 + i, "hodc": i % 4, "dvol": 5000.0 * i, "tc": i,
             "vpm": 10 * i} for i in range(60)]
    path = os.path.join(directory, "still.scenario")
    with open(path, "w", encoding="utf-8") as f:
        f.write("text " + json.dumps({"type": "snapshot", "symbols": rows}, ensure_ascii=False,
                                     separators=(",", ":")) + "\n")
        f.write("silent\n")
    return path


# Keys as a terminal sends them. No lone Esc (followed at once by the next key it is Alt
# and that key, which typed one by one it is not) and no quit keys.
KEYS = ["j", "k", "j", "j", "1", "2", "3", "6", "8", "9", "/", "s", "S", "t", "r", "a", "2", "0", "\x7f", "\r",
        "\x1b[A", "\x1b[B", "\x1b[5~", "\x1b[6~", "ß"]


def final_screen(sim, keys, one_by_one):
    emu = Emulator(WIDTH, HEIGHT)
    with FastPty([VORNEL_BIN, "--url", sim.url()], emu, ENV) as prog:
        prog.pump_until(lambda: "S59" in emu.text(), timeout=30, what="the market")
        if one_by_one:
            for key in keys:
                assert prog.send(key.encode())
                prog.pump(0.06)  # longer than an ESC waits for the rest of its sequence
        else:
            assert prog.send("".join(keys).encode())
        prog.pump(1.0)
        screen = emu.text()
        # Enter leaves the search line if it is open (and does nothing otherwise); then quit.
        assert prog.send(b"\r")
        prog.pump(0.2)
        assert prog.send(b"q")
        assert prog.wait_exit() == 0
        assert_terminal_given_back(prog)
        return screen


def test_burst_of_keys_ends_as_the_same_keys_one_by_one():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        for seed in (3, 17, 40):
            rng = random.Random(seed)
            keys = [rng.choice(KEYS) for _ in range(40)]
            burst = final_screen(sim, keys, one_by_one=False)
            single = final_screen(sim, keys, one_by_one=True)
            assert burst == single, f"seed {seed}, keys {keys!r}:\nburst:\n{burst}\none by one:\n{single}"


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    run_tests([test_paste_into_the_search_line_then_esc_and_q_quits, test_burst_of_keys_ends_as_the_same_keys_one_by_one])
