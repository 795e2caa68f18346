"""The real vornel with --protocol quic in tmux against scanner-sim's QUIC endpoint on loopback.

vornel checks the server against the system's trusted roots only. To trust a test CA made here,
each run gets a private mount namespace in which a bundle holding that CA is bind-mounted over
the system bundle; where that is not possible (no unshare, no privilege) the test is skipped.
The tests of name resolution bind-mount a stock Debian hosts file over /etc/hosts the same way,
so that what the resolver answers does not depend on this machine's own hosts file."""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, SYSTEM_BUNDLE, VORNEL_BIN, ScannerSim, Terminal, TestPki,  # noqa: E402
                     in_private_mounts, private_trust_possible, records, require_binary, run_tests, wait_until)

SYSTEM_HOSTS = "/etc/hosts"
KEY = "e2e-key"
DEFAULT_QUIC_PORT = 4433  # of the default URL, quic://localhost:4433

# /etc/hosts as Debian installs it: localhost is 127.0.0.1 and ::1, and the resolver answers ::1
# first; ip6-localhost is ::1 only.
STOCK_HOSTS = """127.0.0.1\tlocalhost
127.0.1.1\tdebian

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
"""


class Pki(TestPki):
    """The test CA and server certificate, and a stock hosts file (hosts)."""

    def __init__(self):
        super().__init__(prefix="vornel-quic-e2e-")
        with open(self.path("hosts"), "w") as f:
            f.write(STOCK_HOSTS)
        self.hosts = self.path("hosts")


def vornel_trusting(bundle, *args, hosts=None):
    """The command line that runs vornel with `bundle` in place of the system bundle (and
    `hosts`, when given, in place of /etc/hosts)."""
    mounts = {SYSTEM_BUNDLE: bundle}
    if hosts:
        mounts[SYSTEM_HOSTS] = hosts
    return in_private_mounts(mounts, [VORNEL_BIN, *args])


def resolved(hosts, name):
    """The addresses the system resolver gives for `name`, in its order, asked as vornel asks
    (any family, UDP), with `hosts` as /etc/hosts."""
    code = ("import socket; print(' '.join(a[4][0] for a in "
            f"socket.getaddrinfo({name!r}, {DEFAULT_QUIC_PORT}, type=socket.SOCK_DGRAM)))")
    result = subprocess.run(in_private_mounts({SYSTEM_HOSTS: hosts}, [sys.executable, "-c", code]),
                            check=True, capture_output=True, text=True)
    return result.stdout.split()


def table_rows(screen):
    """The lines of the scanner table below the summary and tab line."""
    return screen.split("\n")[9:-2]


def start_sim(pki, record, *extra, quic_port=0, host="127.0.0.1"):
    return ScannerSim("--cert", pki.cert, "--key", pki.key, "--quic-port", str(quic_port), "--symbols", "300",
                      "--rate", "10", "--record", record, *extra, host=host)


def quic_auths(record):
    return [r for r in records(record) if r.get("kind") == "request" and r.get("transport") == "quic"]


def connects_and_shows_rows(term, command, record, peer_prefix):
    """Runs `command` (vornel) in `term`: it connects, shows rows, and its one auth came from
    an address starting with `peer_prefix`; then it quits."""
    before = len(quic_auths(record))
    job = term.run(command)
    term.wait_for_regex(r"Connected\s+│\s+[1-9][0-9]* symbols", timeout=20)
    auth = quic_auths(record)[before:]
    assert len(auth) == 1, auth
    assert auth[0]["peer"].startswith(peer_prefix), auth[0]
    term.send_keys("q")
    assert job.exit_status() == 0


def test_quic_connects_and_shows_live_rows():
    pki = Pki()
    try:
        record = pki.path("record.jsonl")
        with start_sim(pki, record, "--api-key", KEY) as sim, Terminal(130, 32) as term:
            quic_url = f"quic://{sim.endpoints['quic']}"
            job = term.run(vornel_trusting(pki.bundle, "--protocol", "quic", "--quic-url", quic_url,
                                           "--api-key", KEY))
            term.wait_for_regex(r"Connected\s+│\s+[1-9][0-9]* symbols", timeout=20)
            first = table_rows(term.capture())
            assert any(re.search(r"[A-Z]{2,}", line) for line in first), "no symbol rows:\n" + "\n".join(first)
            # The market moves ten times a second: the table changes while connected.
            term.wait_for(lambda s: table_rows(s) != first and "Connected" in s, timeout=10,
                          what="the table to change")
            auth = [r for r in records(record) if r.get("kind") == "request" and r.get("transport") == "quic"]
            assert len(auth) == 1, auth
            assert auth[0]["request"] == json.dumps({"action": "auth", "api_key": KEY}, separators=(",", ":"))
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        pki.close()


def test_a_refused_key_stays_disconnected_and_retries():
    pki = Pki()
    try:
        record = pki.path("record.jsonl")
        with start_sim(pki, record, "--api-key", "the-right-key") as sim, Terminal(130, 32) as term:
            quic_url = f"quic://{sim.endpoints['quic']}"
            job = term.run(vornel_trusting(pki.bundle, "--protocol", "quic", "--quic-url", quic_url,
                                           "--api-key", "a-wrong-key"))
            # Two refused attempts, 5 s apart, and never a connected screen meanwhile.
            def refused_twice():
                screen = term.capture()
                assert "● Connected" not in screen, screen
                return len([r for r in records(record) if r.get("event") == "refused"]) >= 2
            wait_until(refused_twice, timeout=20, what="two refused attempts")
            times = [r["t_ms"] for r in records(record) if r.get("kind") == "request"]
            assert times[1] - times[0] >= 5000, times
            assert "Disconnected" in term.capture()
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        pki.close()


def test_an_untrusted_server_never_connects():
    pki = Pki()
    try:
        record = pki.path("record.jsonl")
        with start_sim(pki, record) as sim, Terminal(130, 32) as term:
            quic_url = f"quic://{sim.endpoints['quic']}"
            # The system bundle as it is: the test CA is not in it.
            job = term.run([VORNEL_BIN, "--protocol", "quic", "--quic-url", quic_url, "--api-key", KEY])
            term.wait_for_text("Disconnected")
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                assert "● Connected" not in term.capture()
                time.sleep(0.1)
            assert not [r for r in records(record) if r.get("kind") == "request"], "the auth went out"
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        pki.close()


def test_the_default_url_connects_on_a_host_whose_resolver_puts_ipv6_first():
    pki = Pki()
    try:
        # What a stock host answers for the default URL's host: ::1 first, then 127.0.0.1.
        order = resolved(pki.hosts, "localhost")
        assert order[:1] == ["::1"] and "127.0.0.1" in order, f"localhost resolves to {order}"
        record = pki.path("record.jsonl")
        # The server listens on IPv4 only, at the default URL's port.
        with start_sim(pki, record, "--api-key", KEY, quic_port=DEFAULT_QUIC_PORT) as sim, \
                Terminal(130, 32) as term:
            assert sim.endpoints["quic"] == f"127.0.0.1:{DEFAULT_QUIC_PORT}", sim.endpoints
            command = vornel_trusting(pki.bundle, "--protocol", "quic", "--api-key", KEY, hosts=pki.hosts)
            connects_and_shows_rows(term, command, record, "127.0.0.1:")
    finally:
        pki.close()


def test_an_ipv6_only_server_is_reached_by_its_literal_and_by_a_name():
    pki = Pki()
    try:
        assert resolved(pki.hosts, "ip6-localhost") == ["::1"]
        with start_sim(pki, pki.path("record.jsonl"), "--api-key", KEY, host="::1") as sim:
            literal_url = f"quic://{sim.endpoints['quic']}"
            assert literal_url.startswith("quic://[::1]:"), literal_url
            name_url = f"quic://ip6-localhost:{literal_url.rsplit(':', 1)[1]}"
            for quic_url in [literal_url, name_url]:
                with Terminal(130, 32) as term:
                    command = vornel_trusting(pki.bundle, "--protocol", "quic", "--quic-url", quic_url,
                                              "--api-key", KEY, hosts=pki.hosts)
                    connects_and_shows_rows(term, command, pki.path("record.jsonl"), "[::1]:")
    finally:
        pki.close()


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if not private_trust_possible():
        print("SKIP: cannot bind-mount a test CA bundle in a private mount namespace here "
              "(needs unshare and the right to mount); vornel --protocol quic trusts only the system store")
        sys.exit(77)
    run_tests([test_quic_connects_and_shows_live_rows, test_a_refused_key_stays_disconnected_and_retries,
               test_an_untrusted_server_never_connects,
               test_the_default_url_connects_on_a_host_whose_resolver_puts_ipv6_first,
               test_an_ipv6_only_server_is_reached_by_its_literal_and_by_a_name])
