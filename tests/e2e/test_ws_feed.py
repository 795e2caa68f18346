"""The real vornel in tmux against the real scanner-sim over WebSocket on loopback."""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, SilentServer, Terminal, TestPki,  # noqa: E402
                     free_loopback_port, records, require_binary, run_tests, tcp_keepalive_timers, wait_all,
                     wait_until)

KEY = "e2e key&=#"
STATUS = re.compile(r"● (Connected|Disconnected)\s+│\s+(\d+) symbols")


def status(screen):
    """("Connected" or "Disconnected", priced symbols) from the summary panel, or None."""
    m = STATUS.search(screen)
    return (m.group(1), int(m.group(2))) if m else None


def table_rows(screen):
    return screen.split("\n")[9:-2]


def start_sim_on(port, *args):
    """scanner-sim on a fixed loopback port (the harness picks a free one each time)."""
    process = subprocess.Popen([SCANNER_SIM_BIN, "--port", str(port), *args], stdout=subprocess.PIPE)
    line = process.stdout.readline().decode()
    assert line.startswith("listening ws "), line
    return process


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=5)
    process.stdout.close()


def test_connects_and_shows_the_live_market():
    workdir = tempfile.mkdtemp(prefix="vornel-ws-e2e-")
    try:
        record = os.path.join(workdir, "record.jsonl")
        with ScannerSim("--symbols", "300", "--rate", "10", "--api-key", KEY, "--record", record) as sim, \
                Terminal(130, 32) as term:
            job = term.run([VORNEL_BIN, "--url", sim.url(), "--api-key", KEY])
            screen = term.wait_for(lambda s: (status(s) or ("", 0))[0] == "Connected" and status(s)[1] > 0,
                                   timeout=20, what="Connected with symbols")
            connected, priced = status(screen)
            assert 250 <= priced <= 300, screen  # a few symbols of the market are unpriced
            first = table_rows(screen)
            assert any(re.search(r"[A-Z]{2,}", line) for line in first), screen
            term.wait_for(lambda s: table_rows(s) != first and "● Connected" in s, timeout=10,
                          what="the table to change")
            requests = [r for r in records(record) if r.get("kind") == "request"]
            assert len(requests) == 1, requests
            assert requests[0]["request"] == "GET /api/ws/scanner?api_key=e2e%20key%26%3D%23 HTTP/1.1", requests
            names = sorted(name for name, _ in requests[0]["headers"])
            assert names == ["Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version", "Upgrade"], names
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_server_gone_keeps_rows_and_reconnects_when_it_returns():
    port = free_loopback_port()
    url = f"ws://127.0.0.1:{port}/api/ws/scanner"
    sim = start_sim_on(port, "--symbols", "200")
    try:
        with Terminal(130, 32) as term:
            job = term.run([VORNEL_BIN, "--url", url])
            screen = term.wait_for(lambda s: (status(s) or ("", 0))[0] == "Connected" and status(s)[1] > 0,
                                   timeout=20, what="Connected")
            _, priced = status(screen)
            stop(sim)
            # Disconnected at once, with the last rows still there.
            screen = term.wait_for(lambda s: (status(s) or ("",))[0] == "Disconnected", timeout=5,
                                   what="Disconnected")
            assert status(screen)[1] == priced, screen
            assert any(re.search(r"[A-Z]{2,}", line) for line in table_rows(screen)), screen
            sim = start_sim_on(port, "--symbols", "200")
            term.wait_for(lambda s: (status(s) or ("",))[0] == "Connected", timeout=15, what="Connected again")
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        if sim.poll() is None:
            stop(sim)


def test_wss_trusts_only_what_openssl_trusts():
    pki = TestPki(prefix="vornel-wss-e2e-")
    try:
        with ScannerSim("--symbols", "100", "--cert", pki.cert, "--key", pki.key) as sim, Terminal(130, 32) as term:
            url = sim.url("wss").replace("127.0.0.1", "localhost")
            # The system store does not hold the test CA: never connected.
            job = term.run([VORNEL_BIN, "--url", url])
            term.wait_for_text("Disconnected")
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                assert "● Connected" not in term.capture()
                time.sleep(0.1)
            term.send_keys("q")
            assert job.exit_status() == 0
            # OpenSSL's own SSL_CERT_FILE names the test CA as the trusted store: connected.
            job = term.run([VORNEL_BIN, "--url", url], env={"SSL_CERT_FILE": pki.ca})
            term.wait_for(lambda s: (status(s) or ("", 0))[0] == "Connected" and status(s)[1] > 0, timeout=20,
                          what="Connected over wss")
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        pki.close()


def test_quit_is_prompt_while_the_handshake_hangs():
    with SilentServer() as server, Terminal(100, 30) as term:
        for scheme in ("ws", "wss"):
            job = term.run([VORNEL_BIN, "--url", f"{scheme}://127.0.0.1:{server.port}/api/ws/scanner"])
            wait_until(lambda: server.accept_pending() > 0, what="the client's connection")
            term.wait_for_text("Disconnected")
            started = time.monotonic()
            term.send_keys("q")
            assert job.exit_status(timeout=5) == 0
            print(f"  {scheme}: quit took {time.monotonic() - started:.2f} s", flush=True)
            for conn in server.accepted:
                conn.close()
            server.accepted.clear()


SYS_PIDFD_GETFD = 438  # the same number on every architecture


def tcp_options_of(pid, peer):
    """Keepalive options of the socket process `pid` has connected to `peer`, read on a copy of
    its descriptor (pidfd_getfd needs the right to ptrace the process: None without it)."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            try:
                if not os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                    continue
            except OSError:
                continue
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if fd < 0:
                if ctypes.get_errno() == 1:  # EPERM
                    return None
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            with socket.socket(fileno=fd) as s:
                try:
                    if s.getpeername() != peer:
                        continue
                except OSError:
                    continue
                return {
                    "SO_KEEPALIVE": s.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE),
                    "TCP_KEEPIDLE": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE),
                    "TCP_KEEPINTVL": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL),
                    "TCP_KEEPCNT": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT),
                    "TCP_USER_TIMEOUT": s.getsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT),
                }
        raise AssertionError(f"no socket of {pid} is connected to {peer}")
    finally:
        os.close(pidfd)


def test_hung_attempts_are_retried_while_a_silent_server_stays_connected():
    """The program's own limits, about 40 s: an attempt that never completes (ws: the upgrade is
    never answered; wss: the TLS handshake is never answered) fails after 30 s and the next one
    starts 5 s later; meanwhile a silent live server keeps its client connected, with keepalive on."""
    workdir = tempfile.mkdtemp(prefix="vornel-ws-e2e-")
    try:
        record = os.path.join(workdir, "record.jsonl")
        scenario = os.path.join(workdir, "silent")
        with open(scenario, "w") as f:
            f.write("silent\n")
        with ScannerSim("--scenario", scenario, "--record", record) as sim, \
                SilentServer() as ws_server, SilentServer() as wss_server, \
                Terminal(100, 30) as quiet_term, Terminal(100, 30) as ws_term, Terminal(100, 30) as wss_term:
            quiet = quiet_term.run([VORNEL_BIN, "--url", sim.url()])
            quiet_term.wait_for_text("● Connected", timeout=20)
            connected_at = time.monotonic()
            hung = [term.run([VORNEL_BIN, "--url", f"{scheme}://127.0.0.1:{server.port}/api/ws/scanner"])
                    for term, scheme, server in ((ws_term, "ws", ws_server), (wss_term, "wss", wss_server))]
            wait_all({"ws": lambda: ws_server.accept_pending() >= 2, "wss": lambda: wss_server.accept_pending() >= 2},
                     timeout=60, what="a second attempt")
            for scheme, server in (("ws", ws_server), ("wss", wss_server)):
                gap = server.arrivals[1] - server.arrivals[0]
                print(f"  {scheme}: second attempt {gap:.2f} s after the first", flush=True)
                assert 33 <= gap <= 37, f"{scheme}: {gap:.2f} s between attempts"
            for term in (ws_term, wss_term):
                assert "● Disconnected" in term.capture()

            # The silent server's client, connected all along, well past the 25 s of a dead path.
            screen = quiet_term.capture()
            assert "● Connected" in screen, screen
            print(f"  silent server: still connected after {time.monotonic() - connected_at:.1f} s", flush=True)
            assert len([r for r in records(record) if r.get("kind") == "request"]) == 1
            port = int(sim.endpoints["ws"].rsplit(":", 1)[1])
            # getsockopt on a copy of the descriptor reads the settings themselves; ss shows the
            # kernel's keepalive timer, whose report differs between kernels, so it decides only
            # where the descriptor cannot be copied.
            options = tcp_options_of(quiet.pid(), ("127.0.0.1", port))
            timers = tcp_keepalive_timers("state", "established", "dst", f"127.0.0.1:{port}")
            print(f"  ss keepalive timers of the client's socket: {timers}", flush=True)
            if options is None:
                print("  note: no right to copy the client's socket; keepalive seen by ss only", flush=True)
                raw = subprocess.run(["ss", "-tnoH", "dst", f"127.0.0.1:{port}"], capture_output=True, text=True)
                assert len(timers) == 1 and 0 < timers[0] <= 10, (timers, raw.stdout, raw.stderr)
            else:
                assert options == {"SO_KEEPALIVE": 1, "TCP_KEEPIDLE": 10, "TCP_KEEPINTVL": 5, "TCP_KEEPCNT": 3,
                                   "TCP_USER_TIMEOUT": 25000}, options

            for term, job in ((quiet_term, quiet), (ws_term, hung[0]), (wss_term, hung[1])):
                term.send_keys("q")
                assert job.exit_status() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    run_tests([test_connects_and_shows_the_live_market, test_server_gone_keeps_rows_and_reconnects_when_it_returns,
               test_wss_trusts_only_what_openssl_trusts, test_quit_is_prompt_while_the_handshake_hangs,
               test_hung_attempts_are_retried_while_a_silent_server_stays_connected])
