"""One trust policy on both transports, as a user meets it: the real vornel in tmux against the
real scanner-sim, which serves the same certificate on wss and QUIC. Each certificate is made by
the tests' own CA; vornel trusts that CA through a private mount namespace in which a bundle
holding it is bind-mounted over the system bundle (OpenSSL's and GnuTLS's system store alike).
Weak keys and weak signatures never connect on either transport; sound ones connect on both.
Where a private mount namespace cannot be made, the test is skipped."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, SYSTEM_BUNDLE, VORNEL_BIN, ScannerSim, Terminal, TestPki,  # noqa: E402
                     in_private_mounts, private_trust_possible, records, require_binary, run_tests)

CONNECTED = re.compile(r"● Connected\s+│\s+[1-9][0-9]* symbols")

# (name, openssl genpkey arguments of the server's key, the CA's signature digest, connects)
CASES = [
    ("rsa-1024", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"], "sha256", False),
    ("sha1-signed", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"], "sha1", False),
    ("rsa-2048", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], "sha256", True),
    ("rsa-4096", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096"], "sha256", True),
    ("ecdsa-p256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"], "sha256", True),
    ("ecdsa-p384", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"], "sha384", True),
]


class Pki(TestPki):
    """The tests' CA (from TestPki) and one server certificate per case, signed by it."""

    def __init__(self):
        super().__init__(prefix="vornel-tls-table-")
        with open(self.path("leaf.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=critical,CA:FALSE\n")
        self.leaves = {}
        for name, key_args, digest, _ in CASES:
            key, csr, cert = self.path(f"{name}.key"), self.path(f"{name}.csr"), self.path(f"{name}.pem")
            for argv in (["openssl", "genpkey", *key_args, "-out", key],
                         ["openssl", "req", "-new", "-key", key, "-subj", f"/CN={name}", "-out", csr],
                         ["openssl", "x509", "-req", f"-{digest}", "-in", csr, "-CA", self.ca, "-CAkey",
                          self.path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", self.path("leaf.ext"),
                          "-out", cert]):
                subprocess.run(argv, check=True, capture_output=True)
            self.leaves[name] = (cert, key)


def vornel_trusting(bundle, *args):
    return in_private_mounts({SYSTEM_BUNDLE: bundle}, [VORNEL_BIN, *args])


def verdict(term, sim, record, transport, bundle):
    """Runs vornel over `transport` against `sim`; "connects" once the market shows, "refused"
    when 3 s after its start it never connected and no request reached the service."""
    if transport == "wss":
        args = ["--url", sim.url("wss")]
    else:
        args = ["--protocol", "quic", "--quic-url", f"quic://{sim.endpoints['quic']}"]
    job = term.run(vornel_trusting(bundle, *args))
    deadline = time.monotonic() + 20
    refused_by = time.monotonic() + 3
    outcome = None
    while outcome is None:
        screen = term.capture()
        now = time.monotonic()
        if CONNECTED.search(screen):
            outcome = "connects"
        elif now >= refused_by and "Disconnected" in screen:
            requests = [r for r in records(record) if r.get("kind") == "request" and r.get("transport") == transport]
            outcome = "refused" if not requests else "a request without a connected screen"
        elif now >= deadline:
            outcome = "no frame:\n" + screen
        time.sleep(0.1)
    term.send_keys("q")
    assert job.exit_status() == 0, f"exit status {job.exit_status()}"
    return outcome


def test_each_certificate_gets_the_same_verdict_on_wss_and_quic():
    pki = Pki()
    failures = []
    try:
        for name, _, _, connects in CASES:
            cert, key = pki.leaves[name]
            record = pki.path(f"{name}.jsonl")
            with ScannerSim("--cert", cert, "--key", key, "--quic-port", "0", "--symbols", "50",
                            "--record", record) as sim, Terminal(130, 30) as term:
                for transport in ("wss", "quic"):
                    got = verdict(term, sim, record, transport, pki.bundle)
                    want = "connects" if connects else "refused"
                    if got != want:
                        failures.append(f"{name} over {transport}: {got}, want {want}")
    finally:
        pki.close()
    assert not failures, "\n".join(failures)


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if not private_trust_possible():
        print("SKIP: no private mount namespace here (unshare -m and a bind mount need privilege)")
        sys.exit(77)
    run_tests([test_each_certificate_gets_the_same_verdict_on_wss_and_quic])
