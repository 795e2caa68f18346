"""The real vornel in tmux against the real scanner-sim on loopback: a service that stops
sending and answering (a stopped process, or a relay that stops forwarding without closing,
as a hotel proxy or a captive portal does) shows Disconnected within 25 s of its last frame and
is tried again 5 s later; so does one that trickles a frame a byte at a time, which is no
progress; a large snapshot through a relay capped at 20 KiB/s arrives whole without a
Disconnected; a quiet service that answers Pings stays Connected (2 minutes, watched while the
other cases run, about 2.5 minutes in all)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, records, require_binary,  # noqa: E402
                     run_tests, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
STATUS = re.compile(r"● (Connected|Disconnected)\s+│\s+(\d+) symbols")
ADDRESS = re.compile(r"^[\d.]+:\d+$")
QUIET_FOR = 120  # seconds the quiet service sends nothing
THIN_LINK = 20 * 1024  # bytes a second through the capped relay
THIN_SYMBOLS = 3000  # a snapshot of about 640 KB: half a minute on the thin link


def status(screen):
    m = STATUS.search(screen)
    return (m.group(1), int(m.group(2))) if m else None


def connected_with_rows(screen):
    s = status(screen)
    return s is not None and s[0] == "Connected" and s[1] > 0


def vornel_sockets(pid, port, states=("established",)):
    """Local ports of vornel's TCP sockets to 127.0.0.1:port in one of `states`."""
    filters = [word for state in states for word in ("state", state)]
    out = subprocess.run(["ss", "-tnpH", *filters, "dst", f"127.0.0.1:{port}"], check=True,
                         capture_output=True, text=True).stdout
    # The first address of a line is the local one (a State column leads when several states are asked for).
    return {int(next(f for f in line.split() if ADDRESS.match(f)).rsplit(":", 1)[1])
            for line in out.splitlines() if f"pid={pid}," in line}


def sockets_text(port):
    """Every TCP socket to or from port, for a failure's message."""
    return subprocess.run(["ss", "-tanpH", f"( sport = :{port} or dport = :{port} )"], capture_output=True,
                          text=True).stdout


class Relay:
    """tests/e2e/relay.py in front of `upstream_port`; stall() and resume() by signal."""

    def __init__(self, upstream_port, events, udp=False, rate=None):
        self.events = events
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "relay.py"), *(["--udp"] if udp else []),
                                         *(["--rate", str(rate)] if rate else []), str(upstream_port), events],
                                        stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode().split()
        assert line[:1] == ["listening"], line
        self.port = int(line[1])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=5)
        self.process.stdout.close()

    def stall(self):
        self.process.send_signal(signal.SIGUSR1)

    def resume(self):
        self.process.send_signal(signal.SIGUSR2)

    def accepted(self):
        if not os.path.exists(self.events):
            return []
        with open(self.events) as f:
            return [float(line.split()[0]) for line in f if line.split()[1:2] == ["accept"]]


class Watch(threading.Thread):
    """Captures a terminal every half second; `left` holds the first screen that was not Connected."""

    def __init__(self, term):
        super().__init__(daemon=True)
        self.term, self.left, self.looks, self.stop = term, None, 0, threading.Event()

    def run(self):
        while not self.stop.wait(0.5):
            screen = self.term.capture()
            self.looks += 1
            if self.left is None and "● Connected" not in screen:
                self.left = screen


def test_a_stopped_service_shows_disconnected_then_the_market_comes_back(workdir):
    record = os.path.join(workdir, "stopped.jsonl")
    with ScannerSim("--symbols", "200", "--rate", "10", "--record", record) as sim, Terminal(120, 30) as term:
        port = int(sim.endpoints["ws"].rsplit(":", 1)[1])
        job = term.run([VORNEL_BIN, "--url", sim.url()])
        term.wait_for(connected_with_rows, timeout=20, what="Connected with rows")
        first_ports = vornel_sockets(job.pid(), port)
        assert len(first_ports) == 1, first_ports
        sim.process.send_signal(signal.SIGSTOP)
        stopped_at = time.monotonic()  # the market ticks every 0.1 s: its last frame came just before
        try:
            term.wait_for_text("● Disconnected", timeout=40)
            gone = time.monotonic() - stopped_at
            # The next attempt: a new connection, which the stopped process's kernel accepts (or
            # is still opening, where its accept queue is full).
            pid = job.pid()
            try:
                wait_until(lambda: vornel_sockets(pid, port, ("established", "syn-sent")) - first_ports, timeout=15,
                           what="a new attempt")
            except AssertionError as e:
                raise AssertionError(f"{e}\nvornel {pid}, sockets of port {port}:\n{sockets_text(port)}\n"
                                     f"{sim.gone() or 'scanner-sim still running'}") from None
            attempt = time.monotonic() - stopped_at - gone
        finally:
            sim.process.send_signal(signal.SIGCONT)
        resumed_at = time.monotonic()
        print(f"  stopped service: Disconnected {gone:.1f} s after its last frame, "
              f"new attempt {attempt:.1f} s after that", flush=True)
        assert 19 <= gone <= 25, gone
        assert attempt <= 8, attempt
        # Resumed, it answers the waiting attempt: the market comes back.
        term.wait_for(connected_with_rows, timeout=40, what="Connected again")
        print(f"  resumed: Connected again {time.monotonic() - resumed_at:.1f} s later", flush=True)
        assert len([r for r in records(record) if r.get("kind") == "request"]) >= 2
        term.send_keys("q")
        assert job.exit_status() == 0


def test_a_relay_that_stops_forwarding_shows_disconnected_and_is_tried_again(workdir):
    record = os.path.join(workdir, "relayed.jsonl")
    with ScannerSim("--symbols", "200", "--rate", "10", "--record", record) as sim, \
            Relay(int(sim.endpoints["ws"].rsplit(":", 1)[1]), os.path.join(workdir, "relay.events")) as relay, \
            Terminal(120, 30) as term:
        job = term.run([VORNEL_BIN, "--url", f"ws://127.0.0.1:{relay.port}/api/ws/scanner"])
        term.wait_for(connected_with_rows, timeout=20, what="Connected with rows")
        assert len(relay.accepted()) == 1
        relay.stall()
        stalled_at = time.monotonic()
        term.wait_for_text("● Disconnected", timeout=40)
        gone = time.monotonic() - stalled_at
        wait_until(lambda: len(relay.accepted()) >= 2, timeout=15, what="a new attempt through the relay")
        attempt = relay.accepted()[1] - stalled_at - gone
        print(f"  stalled relay: Disconnected {gone:.1f} s after the last frame, "
              f"new attempt {attempt:.1f} s after that", flush=True)
        assert 19 <= gone <= 25, gone
        assert attempt <= 8, attempt
        # The relay forwards again: the held attempt or a later one brings the market back.
        relay.resume()
        term.wait_for(connected_with_rows, timeout=45, what="Connected again")
        term.send_keys("q")
        assert job.exit_status() == 0


def test_a_trickled_frame_shows_disconnected_within_25_s(workdir):
    record = os.path.join(workdir, "trickle.jsonl")
    scenario = os.path.join(workdir, "trickle")
    with open(scenario, "w") as f:
        # The snapshot, then one more frame at a byte every 5 s; deaf, since no Pong can pass a frame
        # still being written.
        f.write("deaf\nsnapshot\ntrickle 5000\n")
    with ScannerSim("--symbols", "50", "--scenario", scenario, "--record", record) as sim, \
            Terminal(120, 30) as term:
        job = term.run([VORNEL_BIN, "--url", sim.url()])
        term.wait_for(connected_with_rows, timeout=20, what="Connected with rows")
        rows_at = time.monotonic()  # the snapshot, the last whole frame, came just before
        term.wait_for_text("● Disconnected", timeout=40)
        gone = time.monotonic() - rows_at
        wait_until(lambda: len([r for r in records(record) if r.get("kind") == "request"]) >= 2, timeout=15,
                   what="a new attempt")
        print(f"  trickled frame: Disconnected {gone:.1f} s after the last whole frame", flush=True)
        assert 18 <= gone <= 25, gone
        term.send_keys("q")
        assert job.exit_status() == 0


def test_a_large_snapshot_over_a_thin_link_arrives_whole(workdir):
    record = os.path.join(workdir, "thin.jsonl")
    scenario = os.path.join(workdir, "thin")
    with open(scenario, "w") as f:
        f.write("snapshot\nsilent\n")
    with ScannerSim("--symbols", str(THIN_SYMBOLS), "--scenario", scenario, "--record", record) as sim, \
            Relay(int(sim.endpoints["ws"].rsplit(":", 1)[1]), os.path.join(workdir, "thin.events"),
                  rate=THIN_LINK) as relay, \
            Terminal(120, 30) as term:
        job = term.run([VORNEL_BIN, "--url", f"ws://127.0.0.1:{relay.port}/api/ws/scanner"])
        term.wait_for_text("● Connected", timeout=20)
        since = time.monotonic()
        watch = Watch(term)
        watch.start()
        try:
            # One message: rows on the screen are the whole snapshot.
            term.wait_for(connected_with_rows, timeout=90, what="the snapshot")
        finally:
            watch.stop.set()
            watch.join()
        took = time.monotonic() - since
        print(f"  thin link: the snapshot came whole {took:.1f} s after Connected, never Disconnected", flush=True)
        assert watch.left is None, f"left Connected:\n{watch.left}"
        # Far longer than a Ping and its answer time: only the 16 KiB steps kept it.
        assert took >= 25, took
        assert len(relay.accepted()) == 1, relay.accepted()
        term.send_keys("q")
        assert job.exit_status() == 0


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    workdir = tempfile.mkdtemp(prefix="vornel-watchdog-")
    quiet_record = os.path.join(workdir, "quiet.jsonl")
    scenario = os.path.join(workdir, "quiet")
    with open(scenario, "w") as f:
        # The snapshot, then two minutes without a frame; the simulator's reader answers Pings.
        f.write(f"snapshot\nwait {QUIET_FOR * 1000}\nupdate\nsilent\n")
    try:
        with ScannerSim("--symbols", "50", "--scenario", scenario, "--record", quiet_record) as quiet_sim, \
                Terminal(120, 30) as quiet_term:
            quiet = quiet_term.run([VORNEL_BIN, "--url", quiet_sim.url()])
            quiet_term.wait_for(connected_with_rows, timeout=20, what="the quiet service Connected")
            quiet_since = time.monotonic()
            watch = Watch(quiet_term)
            watch.start()

            def test_stopped_service():
                test_a_stopped_service_shows_disconnected_then_the_market_comes_back(workdir)

            def test_stalled_relay():
                test_a_relay_that_stops_forwarding_shows_disconnected_and_is_tried_again(workdir)

            def test_a_quiet_service_that_answers_pings_stays_connected():
                left = QUIET_FOR + 5 - (time.monotonic() - quiet_since)
                if left > 0:
                    time.sleep(left)
                watch.stop.set()
                watch.join()
                assert watch.left is None, f"left Connected:\n{watch.left}"
                assert watch.looks >= QUIET_FOR, watch.looks
                lines = records(quiet_record)
                # The Pings of its two quiet minutes (the other cases may take longer than that).
                opened = next(r["t_ms"] for r in lines if r.get("event") == "open")
                pings = [r for r in lines if r.get("event") == "ping" and r["t_ms"] <= opened + QUIET_FOR * 1000]
                print(f"  quiet service: Connected for {time.monotonic() - quiet_since:.0f} s, "
                      f"{len(pings)} Pings received and answered, at t_ms "
                      f"{[p['t_ms'] for p in pings]}", flush=True)
                # About one Ping each 10 s of silence, on the one connection; no feed message.
                assert QUIET_FOR // 10 - 2 <= len(pings) <= QUIET_FOR // 10 + 1, len(pings)
                assert len([r for r in lines if r.get("kind") == "request"]) == 1
                assert not [r for r in lines if r.get("event") == "message"]
                quiet_term.send_keys("q")
                assert quiet.exit_status() == 0

            def test_trickled_frame():
                test_a_trickled_frame_shows_disconnected_within_25_s(workdir)

            def test_thin_link():
                test_a_large_snapshot_over_a_thin_link_arrives_whole(workdir)

            run_tests([test_stopped_service, test_stalled_relay, test_trickled_frame, test_thin_link,
                       test_a_quiet_service_that_answers_pings_stays_connected])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
