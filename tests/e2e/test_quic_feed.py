"""The real vornel with --protocol quic in tmux against scanner-sim's QUIC endpoint on loopback.

vornel checks the server against the system's trusted roots only. To trust a test CA made here,
each run gets a private mount namespace in which a bundle holding that CA is bind-mounted over
the system bundle; where that is not possible (no unshare, no privilege) the test is skipped."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, require_binary,  # noqa: E402
                     run_tests, wait_until)

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
KEY = "e2e-key"


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


class Pki:
    """A test CA and a server certificate for 127.0.0.1 and localhost, in a temporary directory."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vornel-quic-e2e-")
        p = self.path
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Vornel E2E CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        with open(p("server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", p("server.key"))
        run("openssl", "req", "-new", "-key", p("server.key"), "-subj", "/CN=localhost", "-out", p("server.csr"))
        run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
        # The bundle vornel will see: only the test CA.
        shutil.copy(p("ca.pem"), p("bundle.pem"))
        self.cert, self.key, self.bundle = p("server.pem"), p("server.key"), p("bundle.pem")

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def private_trust_possible():
    """True when this process may give a command its own view of the system bundle."""
    if not shutil.which("unshare") or not os.path.exists(SYSTEM_BUNDLE):
        return False
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            f"mount --bind /dev/null {SYSTEM_BUNDLE}"], capture_output=True)
    return probe.returncode == 0


def vornel_trusting(bundle, *args):
    """The command line that runs vornel with `bundle` in place of the system bundle."""
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            f'mount --bind "$0" {SYSTEM_BUNDLE} && exec "$@"', bundle, VORNEL_BIN, *args]


def records(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def table_rows(screen):
    """The lines of the scanner table below the summary and tab line."""
    return screen.split("\n")[9:-2]


def start_sim(pki, record, *extra):
    return ScannerSim("--cert", pki.cert, "--key", pki.key, "--quic-port", "0", "--symbols", "300",
                      "--rate", "10", "--record", record, *extra)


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


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if not private_trust_possible():
        print("SKIP: cannot bind-mount a test CA bundle in a private mount namespace here "
              "(needs unshare and the right to mount); vornel --protocol quic trusts only the system store")
        sys.exit(0)
    run_tests([test_quic_connects_and_shows_live_rows, test_a_refused_key_stays_disconnected_and_retries,
               test_an_untrusted_server_never_connects])
