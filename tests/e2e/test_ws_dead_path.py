"""The real vornel and the real scanner-sim in two network namespaces joined by a veth pair: when
the path between them dies without a FIN or RST, vornel notices within about 25 s (its watchdog,
20 s after the last frame; TCP keepalive, or the same limit on a reply of its own left
unacknowledged) and tries again 5 s later.

About 50 s. Needs root (network namespaces and iproute2): reported as skipped (exit 77) where
the namespaces cannot be made."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, require_binary,  # noqa: E402
                     run_tests, wait_all, wait_until)

SKIPPED = 77
CLIENT_IP, SERVER_IP = "10.200.0.1", "10.200.0.2"
NOBODYS_MAC = "02:00:00:00:00:01"


class Unavailable(Exception):
    pass


class Path:
    """A client namespace and a server namespace, joined by a veth pair ("vc" and "vs")."""

    def __init__(self):
        self.ip = shutil.which("ip")
        tag = f"{os.getpid()}-{uuid.uuid4().hex[:6]}"
        self.client, self.server = f"vornel-c-{tag}", f"vornel-s-{tag}"
        self.made = []

    def run(self, *args):
        subprocess.run([self.ip, *args], check=True, capture_output=True, text=True)

    def make(self):
        if not self.ip:
            raise Unavailable("no ip command (iproute2)")
        for ns in (self.client, self.server):
            try:
                self.run("netns", "add", ns)
            except subprocess.CalledProcessError as e:
                raise Unavailable(f"cannot make a network namespace: {e.stderr.strip()}") from None
            self.made.append(ns)
        try:
            self.run("link", "add", "name", "vc", "netns", self.client, "type", "veth",
                     "peer", "name", "vs", "netns", self.server)
        except subprocess.CalledProcessError as e:
            raise Unavailable(f"cannot make a veth pair: {e.stderr.strip()}") from None
        for ns, dev, address in ((self.client, "vc", CLIENT_IP), (self.server, "vs", SERVER_IP)):
            self.run("-n", ns, "addr", "add", f"{address}/30", "dev", dev)
            self.run("-n", ns, "link", "set", "lo", "up")
            self.run("-n", ns, "link", "set", dev, "up")

    def in_client(self):
        return [self.ip, "netns", "exec", self.client]

    def in_server(self):
        return [self.ip, "netns", "exec", self.server]

    def lose_client_to_server(self):
        """The client's packets go to a hardware address nobody has: they vanish, the server's still arrive."""
        self.run("-n", self.client, "neigh", "replace", SERVER_IP, "lladdr", NOBODYS_MAC, "dev", "vc", "nud", "permanent")

    def lose_everything(self):
        self.run("-n", self.server, "link", "set", "vs", "down")

    def restore(self):
        self.run("-n", self.server, "link", "set", "vs", "up")
        # The kernel may have dropped the entry with the carrier already.
        subprocess.run([self.ip, "-n", self.client, "neigh", "del", SERVER_IP, "dev", "vc"], capture_output=True)

    def remove(self):
        for ns in self.made:
            subprocess.run([self.ip, "netns", "del", ns], capture_output=True)


def client_sockets(path, state):
    """(local port, send queue, pid) of the client namespace's TCP sockets to the server in `state`."""
    out = subprocess.run([*path.in_client(), "ss", "-tnpH", "state", state, "dst", SERVER_IP],
                         check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = line.split()
        # Recv-Q Send-Q Local Peer Process (the state column is left out for a single state)
        pid = re.search(r"pid=(\d+)", line)
        found.append((int(fields[2].rsplit(":", 1)[1]), int(fields[1]), int(pid.group(1)) if pid else None))
    return found


def test_a_dead_path_is_noticed_and_retried(path, workdir):
    record = os.path.join(workdir, "record.jsonl")
    scenario = os.path.join(workdir, "scenario")
    with open(scenario, "w") as f:
        # Connection 0 stays quiet; connection 1 gets a Ping once the test has cut the way back.
        f.write("silent\nnext\nwait 3000\nping in-flight\nsilent\nnext\nsilent\n")
    with ScannerSim("--scenario", scenario, "--record", record, host=SERVER_IP, prefix=path.in_server()) as sim, \
            Terminal(100, 30) as quiet_term, Terminal(100, 30) as pong_term:
        url = sim.url()
        quiet = quiet_term.run([*path.in_client(), VORNEL_BIN, "--url", url])
        quiet_term.wait_for_text("● Connected", timeout=20)
        quiet_connected = time.monotonic()  # the last packet it receives from the server
        pong = pong_term.run([*path.in_client(), VORNEL_BIN, "--url", url])
        pong_term.wait_for_text("● Connected", timeout=20)
        pids = {"quiet": quiet.pid(), "pong": pong.pid()}
        pong_port = next(port for port, _, pid in client_sockets(path, "established") if pid == pids["pong"])

        path.lose_client_to_server()
        # The Ping arrives; the Pong vornel writes back is lost and stays unacknowledged.
        wait_until(lambda: any(port == pong_port and queued > 0
                               for port, queued, _ in client_sockets(path, "established")),
                   timeout=10, what="the Pong waiting for its acknowledgement")
        pong_sent = time.monotonic()
        path.lose_everything()
        cut = time.monotonic()

        def attempting(name):
            return lambda: any(pid == pids[name] for _, _, pid in client_sockets(path, "syn-sent"))

        seen = wait_all({
            "quiet disconnected": lambda: "● Disconnected" in quiet_term.capture(),
            "pong disconnected": lambda: "● Disconnected" in pong_term.capture(),
            "quiet attempts again": attempting("quiet"),
            "pong attempts again": attempting("pong"),
        }, timeout=60, what="both clients to notice the dead path and try again")
        quiet_noticed = seen["quiet disconnected"] - quiet_connected
        pong_noticed = seen["pong disconnected"] - pong_sent
        quiet_retry = seen["quiet attempts again"] - seen["quiet disconnected"]
        pong_retry = seen["pong attempts again"] - seen["pong disconnected"]
        print(f"  quiet connection: disconnected {quiet_noticed:.1f} s after its last packet "
              f"({seen['quiet disconnected'] - cut:.1f} s after the link went down), "
              f"new attempt {quiet_retry:.1f} s later", flush=True)
        print(f"  unacknowledged Pong: disconnected {pong_noticed:.1f} s after it was sent "
              f"({seen['pong disconnected'] - cut:.1f} s after the link went down), "
              f"new attempt {pong_retry:.1f} s later", flush=True)
        # The watchdog gives up 20 s after the last frame, keepalive 25 s after the last packet;
        # the start of each span is seen on the screen, up to a frame late.
        assert 19 <= quiet_noticed <= 35, quiet_noticed
        assert 19 <= pong_noticed <= 35, pong_noticed
        assert 4 <= quiet_retry <= 7.5, quiet_retry
        assert 4 <= pong_retry <= 7.5, pong_retry

        # The path comes back: so do both connections.
        path.restore()
        quiet_term.wait_for_text("● Connected", timeout=45)
        pong_term.wait_for_text("● Connected", timeout=45)
        for term, job in ((quiet_term, quiet), (pong_term, pong)):
            term.send_keys("q")
            assert job.exit_status() == 0


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    path = Path()
    workdir = tempfile.mkdtemp(prefix="vornel-dead-path-")
    try:
        try:
            path.make()
        except Unavailable as e:
            print(f"SKIPPED: {e}", flush=True)
            raise SystemExit(SKIPPED)

        def test_a_dead_websocket_path_is_noticed_and_retried():
            test_a_dead_path_is_noticed_and_retried(path, workdir)

        run_tests([test_a_dead_websocket_path_is_noticed_and_retried])
    finally:
        path.remove()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
