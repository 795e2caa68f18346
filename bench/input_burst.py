#!/usr/bin/env python3
"""How fast vornel takes input that comes faster than a person types: the real binary on a
pty of its own against scanner-sim on loopback, fed as fast as the pty takes the bytes while
its output is read (and counted) all along.

    bench/input_burst.py paste BYTES     "/" then BYTES typed search characters (no bracketed
                                         paste), then Esc and, once the screen shows the search
                                         line gone, "q": seconds until the pty took the whole
                                         text, until Esc showed, until vornel ended
    bench/input_burst.py keys COUNT      COUNT keys of j and k in normal mode, then "q":
                                         seconds until vornel ended, bytes it wrote meanwhile
    bench/input_burst.py burst COUNT     COUNT keys of j and k on a still market (no updates),
                                         then a second's pause: bytes written meanwhile

Options: --symbols N (default 5000), --limit SECONDS (default 60: a run still going then is
killed and reported with how far it got). VORNEL_BIN and SCANNER_SIM_BIN name the binaries
(default build/plain)."""

import argparse
import errno
import fcntl
import os
import random
import select
import signal
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from emulator import Emulator  # noqa: E402  (the tests' terminal emulator: it shows what the screen shows)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VORNEL = os.environ.get("VORNEL_BIN", os.path.join(ROOT, "build/plain/vornel"))
SIM = os.environ.get("SCANNER_SIM_BIN", os.path.join(ROOT, "build/plain/tools/scanner-sim/scanner-sim"))
WIDTH, HEIGHT = 120, 40
TAB_LINE = 7  # below the summary's six rows and the table's top border


def start_sim(symbols, still=False):
    rate = ["--rate", "0.001"] if still else []  # one batch per 1000 s: nothing changes
    sim = subprocess.Popen([SIM, "--host", "127.0.0.1", "--port", "0", "--symbols", str(symbols), *rate],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in sim.stdout:
        parts = line.split()
        if parts[:2] == ["listening", "ws"]:
            return sim, parts[2]
    raise SystemExit("scanner-sim named no endpoint")


class Pty:
    def __init__(self, argv, emu=None):
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", HEIGHT, WIDTH, 0, 0))
                os.execve(argv[0], argv, {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm-256color"})
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.output = 0
        self.emu = emu
        self.status = None

    def _read(self):
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno in (errno.EAGAIN, errno.EIO):
                return
            raise
        self.output += len(data)
        if self.emu is not None:
            self.emu.feed(data)

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def feed(self, data, deadline):
        """Writes `data` as fast as the pty takes it, reading output meanwhile; the bytes written."""
        sent = 0
        while sent < len(data) and time.monotonic() < deadline and not self.exited():
            readable, writable, _ = select.select([self.fd], [self.fd], [], 0.05)
            if readable:
                self._read()
            if writable:
                try:
                    sent += os.write(self.fd, data[sent:sent + 4096])
                except BlockingIOError:
                    pass
        return sent

    def pump_until(self, predicate, deadline):
        while not predicate() and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.02)[0]:
                self._read()
        return predicate()

    def kill(self):
        if not self.exited():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["paste", "keys", "burst"])
    parser.add_argument("count", type=int)
    parser.add_argument("--symbols", type=int, default=5000)
    parser.add_argument("--limit", type=float, default=60.0)
    args = parser.parse_args()

    sim, endpoint = start_sim(args.symbols, still=args.mode == "burst")
    # The emulator's Python parsing would be the bottleneck for a frame per key in normal mode.
    emu = Emulator(WIDTH, HEIGHT) if args.mode == "paste" else None
    prog = Pty([VORNEL, "--url", f"ws://{endpoint}/api/ws/scanner"], emu)
    try:
        # The market is on the screen once its rows are drawn (the first frame alone is some
        # 5 kB); a second more lets the start settle.
        if not prog.pump_until(lambda: prog.output > 12000, time.monotonic() + 30):
            raise SystemExit("vornel showed no market")
        prog.pump_until(lambda: False, time.monotonic() + 1.0)
        random.seed(1)
        if args.mode == "paste":
            text = bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(args.count))
            prog.feed(b"/", time.monotonic() + 5)
            if not prog.pump_until(lambda: "Search:" in emu.line(TAB_LINE), time.monotonic() + 10):
                raise SystemExit("no search line after /")
            start = time.monotonic()
            deadline = start + args.limit
            sent = prog.feed(text, deadline)
            taken = time.monotonic() - start
            if sent < len(text):
                print(f"paste {args.count} B: only {sent} B taken after {taken:.2f} s (~{sent / taken:.0f} B/s)")
                return
            prog.feed(b"\x1b", deadline)
            # "q" only once Esc has shown: sent while the paste is still being handled, it
            # would follow the ESC at once and make it Alt+q.
            if not prog.pump_until(lambda: "Search:" not in emu.line(TAB_LINE), deadline):
                print(f"paste {args.count} B: taken in {taken:.2f} s, Esc not shown within {args.limit:.0f} s")
                return
            escaped = time.monotonic() - start
            prog.feed(b"q", deadline)
            ended = prog.pump_until(prog.exited, deadline)
            total = time.monotonic() - start
            if not ended:
                print(f"paste {args.count} B: taken in {taken:.2f} s, Esc shown at {escaped:.2f} s, then no quit")
                return
            print(f"paste {args.count} B: taken in {taken:.2f} s; Esc shown at {escaped:.2f} s; ended at {total:.2f} s; "
                  f"status {prog.status}")
        elif args.mode == "burst":
            keys = bytes(random.choice(b"jk") for _ in range(args.count))
            written_before = prog.output
            sent = prog.feed(keys, time.monotonic() + args.limit)
            prog.pump_until(lambda: False, time.monotonic() + 1.0)
            print(f"burst of {sent} keys on a still market: {prog.output - written_before} bytes written "
                  f"until a second after")
        else:
            keys = bytes(random.choice(b"jk") for _ in range(args.count))
            written_before = prog.output
            start = time.monotonic()
            deadline = start + args.limit
            sent = prog.feed(keys + b"q", deadline)
            ended = prog.pump_until(prog.exited, deadline)
            total = time.monotonic() - start
            if not ended:
                print(f"keys {args.count}: {sent} taken, no quit within {args.limit:.0f} s")
                return
            print(f"keys {args.count}: quit after {total:.2f} s; {prog.output - written_before} bytes written "
                  f"meanwhile; status {prog.status}")
    finally:
        prog.kill()
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(main())
