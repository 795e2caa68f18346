#!/usr/bin/env python3
"""Frames drawn and CPU of the real vornel in a tmux pane against scanner-sim with 100,000
symbols (its default feed: 10 update batches a second), with a stream of 100 mouse reports a
second beside the same run without them. Events that change nothing should cost nothing: the
ratios of the mouse windows to the quiet ones should stay below 1.1.

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON -DVORNEL_TESTS=OFF
    cmake --build build/bench -j2 --target vornel scanner-sim vornel_frame_counter
    python3 bench/idle_events.py --build build/bench

One vornel runs throughout; quiet and mouse windows alternate, so both see the same feed.
Frames are counted by bench/frame_counter.cpp, preloaded into vornel: the main loop reads
the terminal size once per frame it draws. CPU is vornel's user and system time from /proc.
The mouse reports (any-motion reports in the SGR encoding, as a terminal sends them while
the pointer moves over the window) are typed into the pane by one tmux control-mode client.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import ScannerSim, Terminal, free_loopback_port  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def priced_symbols(screen):
    m = re.search(r"● Connected  │  (\d+) symbols", screen)
    return int(m.group(1)) if m else 0


def cpu_seconds(pid):
    """User plus system time of the process so far."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime and stime: fields 14 and 15


def read_calls(pid):
    """read() calls of the process so far: the input reads show that the reports arrive.
    0 where /proc/PID/io cannot be read (vornel is not dumpable: only root may)."""
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as f:
            return int(next(line for line in f if line.startswith("syscr:")).split()[1])
    except OSError:
        return 0


class FrameCounter:
    """The 8-byte counter file that bench/frame_counter.cpp increments inside vornel."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "frames")
        with open(self.path, "wb") as f:
            f.write(bytes(8))

    def value(self):
        with open(self.path, "rb") as f:
            return int.from_bytes(f.read(8), sys.byteorder)


class MouseStream:
    """A tmux control-mode client that types mouse reports into the pane."""

    def __init__(self, term):
        self.process = subprocess.Popen(["tmux", "-L", term.socket, "-f", "/dev/null", "-C", "attach-session", "-t",
                                         term.target], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.target = term.target
        self.sent = 0

    def send_one(self):
        # Pointer moved to (column, row), 1-based, no button: ESC [ < 35 ; column ; row M
        column, row = 1 + self.sent % 100, 8 + self.sent % 20
        report = f"\x1b[<35;{column};{row}M".encode()
        command = f"send-keys -t {self.target} -H " + " ".join(f"{b:02x}" for b in report) + "\n"
        self.process.stdin.write(command.encode())
        self.process.stdin.flush()
        self.sent += 1

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=5)


def measure(pid, frames, seconds, mouse=None, rate=100):
    """One window: frames drawn per second, CPU percent of one core, read calls per second."""
    frames_before, cpu_before, reads_before = frames.value(), cpu_seconds(pid), read_calls(pid)
    started = time.monotonic()
    if mouse is None:
        time.sleep(seconds)
    else:
        for i in range(int(seconds * rate)):
            pause = started + i / rate - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            mouse.send_one()
        time.sleep(max(0.0, started + seconds - time.monotonic()))
    wall = time.monotonic() - started
    return {"frames": (frames.value() - frames_before) / wall, "cpu": 100 * (cpu_seconds(pid) - cpu_before) / wall,
            "reads": (read_calls(pid) - reads_before) / wall}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/bench", help="build directory of a Release build with VORNEL_BENCH")
    parser.add_argument("--vornel", help="vornel binary [default: BUILD/vornel]")
    parser.add_argument("--scanner-sim", help="scanner-sim binary [default: BUILD/tools/scanner-sim/scanner-sim]")
    parser.add_argument("--symbols", type=int, default=100_000)
    parser.add_argument("--rate", type=int, default=100, help="mouse reports per second")
    parser.add_argument("--window", type=float, default=5.0, help="seconds per window")
    parser.add_argument("--rounds", type=int, default=3, help="pairs of quiet and mouse windows")
    args = parser.parse_args()
    vornel = os.path.abspath(args.vornel or os.path.join(args.build, "vornel"))
    sim_binary = os.path.abspath(args.scanner_sim or os.path.join(args.build, "tools", "scanner-sim", "scanner-sim"))
    counter_lib = os.path.abspath(os.path.join(args.build, "libvornel_frame_counter.so"))
    for path in (vornel, sim_binary, counter_lib):
        if not os.path.exists(path):
            sys.exit(f"not found: {path} (build the targets named at the top of {__file__})")

    with tempfile.TemporaryDirectory() as tmp, \
            ScannerSim("--symbols", str(args.symbols), binary=sim_binary, port=free_loopback_port()) as sim, \
            Terminal(120, 40) as term:
        frames = FrameCounter(tmp)
        job = term.run([vornel, "--url", sim.url()],
                       env={"LD_PRELOAD": counter_lib, "VORNEL_FRAME_COUNTER": frames.path})
        # The snapshot is applied: the summary counts the priced symbols (nearly all of them).
        term.wait_for(lambda screen: priced_symbols(screen) >= 0.9 * args.symbols, timeout=60, what="the snapshot")
        pid = job.pid()
        time.sleep(2)  # past the snapshot
        mouse = MouseStream(term)
        results = {"quiet": [], "mouse": []}
        print(f"vornel in a 120x40 tmux pane, scanner-sim --symbols {args.symbols}, windows of {args.window:.0f} s")
        print(f"{'window':<10}{'frames/s':>10}{'CPU %':>9}{'reads/s':>10}")
        for round_ in range(args.rounds):
            for kind in ("quiet", "mouse"):
                r = measure(pid, frames, args.window, mouse if kind == "mouse" else None, args.rate)
                results[kind].append(r)
                print(f"{kind} {round_ + 1:<4}{r['frames']:>10.1f}{r['cpu']:>9.1f}{r['reads']:>10.0f}", flush=True)
        mouse.close()
        # A loop that spends a frame on each report still has a backlog of them to work
        # through before it sees the quit key.
        quit_sent = time.monotonic()
        term.send_keys("q")
        try:
            status = job.exit_status(timeout=120)
            print(f"quit after {time.monotonic() - quit_sent:.1f} s")
        except AssertionError:
            job.signal(signal.SIGTERM)
            status = "none: did not quit within 120 s"

    def mean(kind, key):
        return sum(r[key] for r in results[kind]) / len(results[kind])

    frame_ratio = mean("mouse", "frames") / mean("quiet", "frames")
    cpu_ratio = mean("mouse", "cpu") / mean("quiet", "cpu")
    print(f"quiet (baseline): {mean('quiet', 'frames'):.1f} frames/s, {mean('quiet', 'cpu'):.1f}% CPU")
    print(f"{args.rate} mouse reports/s: {mean('mouse', 'frames'):.1f} frames/s, {mean('mouse', 'cpu'):.1f}% CPU")
    print(f"ratio mouse/quiet: frames {frame_ratio:.2f}, CPU {cpu_ratio:.2f} (to stay below 1.10)")
    if status != 0:
        sys.exit(f"vornel ended with status {status}")


if __name__ == "__main__":
    main()
