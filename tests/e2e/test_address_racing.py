"""A name whose first address is a black hole: the real vornel reaches the service at the next
address at once, over ws, wss (the certificate checked against the name) and QUIC.

The whole test runs in network and mount namespaces of its own (`unshare -n -m`): loopback up,
a private /etc/hosts, the test CA in place of the system bundle, and nftables dropping every
packet to one address. The same rules count the packets to each address, which shows that the
address that lost the race was tried once and then closed (a connect left running would send
its SYN or Initial again within about a second).

About 60 s. Needs root, unshare and nft: reported as skipped (exit 77) where they cannot run.
`--wait SECONDS` waits that long for each connection instead of failing after the bound (for
measuring a build that does not race)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, SYSTEM_BUNDLE, VORNEL_BIN, ScannerSim, Terminal, TestPki,  # noqa: E402
                     records, require_binary, run_tests, wait_until)

SKIPPED = 77
INSIDE = "VORNEL_RACING_INSIDE"
CONNECT_BOUND = 3.0  # seconds from start to "● Connected", whichever address is dropped
AFTER_CONNECT = 3.5  # how long the counters are watched once connected
HOSTS = """127.0.0.1\tlocalhost
::1\tlocalhost ip6-localhost ip6-loopback
127.0.0.2\tfeed.test
127.0.0.3\tfeed.test
::1\tfeed6.test
127.0.0.1\tfeed6.test
127.0.0.1\tquic6.test
::1\tquic6.test
"""
NAMES = ("feed.test", "feed6.test", "quic6.test")
TABLE = "vornel_race"


class Unavailable(Exception):
    pass


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def enter_namespaces():
    """Runs this script again inside new network and mount namespaces; returns its status."""
    if os.geteuid() != 0:
        raise Unavailable("needs root for network namespaces")
    for tool in ("unshare", "nft", "ip", "tmux", "openssl"):
        if not shutil.which(tool):
            raise Unavailable(f"no {tool}")
    probe = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "sh", "-c",
                            f"nft add table inet probe && mount --bind /dev/null {SYSTEM_BUNDLE}"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise Unavailable(f"cannot make namespaces with nftables here: {probe.stderr.strip()}")
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode


class Pki(TestPki):
    """The test CA and a server certificate for the test's names (and the loopback addresses)."""

    def __init__(self):
        super().__init__(prefix="vornel-racing-")
        p = self.path
        with open(p("names.ext"), "w") as f:
            f.write("subjectAltName=" + ",".join(f"DNS:{n}" for n in NAMES) +
                    ",IP:127.0.0.1,IP:127.0.0.3,IP:::1\nextendedKeyUsage=serverAuth\n")
        run("openssl", "req", "-new", "-key", self.key, "-subj", "/CN=feed.test", "-out", p("names.csr"))
        run("openssl", "x509", "-req", "-in", p("names.csr"), "-CA", self.ca, "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("names.ext"), "-out", p("names.pem"))
        self.cert = p("names.pem")


def private_system(pki):
    """Loopback up, the test's /etc/hosts and the test CA as the system bundle: for every
    process this one starts (they share its namespaces)."""
    run("ip", "link", "set", "lo", "up")
    hosts = pki.path("hosts")
    with open(hosts, "w") as f:
        f.write(HOSTS)
    run("mount", "--bind", hosts, "/etc/hosts")
    run("mount", "--bind", pki.bundle, SYSTEM_BUNDLE)


def resolved(name, socktype):
    import socket
    return [a[4][0] for a in socket.getaddrinfo(name, 443, type=socktype)]


class Rules:
    """nftables in the test's namespace: every packet to `dropped` is counted and dropped; for
    TCP the connection attempts (SYNs) to `working` are counted too."""

    def __init__(self, dropped, working, udp):
        self.dropped, self.working = dropped, working
        family = lambda a: "ip6" if ":" in a else "ip"  # noqa: E731
        subprocess.run(["nft", "delete", "table", "inet", TABLE], capture_output=True)
        syns = "" if udp else (f"  {family(working)} daddr {working} tcp flags & (syn | ack) == syn"
                               f" counter comment \"working\"\n")
        script = (f"table inet {TABLE} {{\n chain out {{\n  type filter hook output priority 0; policy accept;\n"
                  f"  {family(dropped)} daddr {dropped} counter drop comment \"dropped\"\n{syns}"
                  f" }}\n}}\n")
        subprocess.run(["nft", "-f", "-"], input=script, check=True, capture_output=True, text=True)

    def counts(self):
        """{"dropped": packets, "working": packets} so far."""
        out = run("nft", "list", "table", "inet", TABLE)
        found = {}
        for packets, comment in re.findall(r"counter packets (\d+) bytes \d+ .*?comment \"(\w+)\"", out):
            found[comment] = int(packets)
        return found


def time_to_connected(term, argv, env, wait):
    """Starts vornel; returns (job, seconds from its start to "● Connected" on screen)."""
    job = term.run(argv, env=env)
    job.pid()
    started = time.monotonic()
    term.wait_for_text("● Connected", timeout=wait)
    return job, time.monotonic() - started


def check_case(label, rules, term, argv, env, record, wait, udp, loser_tried=True):
    job, took = time_to_connected(term, argv, env, wait)
    at_connect = rules.counts()
    time.sleep(AFTER_CONNECT)
    later = rules.counts()
    requests = [r for r in records(record) if r.get("kind") == "request"]
    syns = "" if udp else f"SYNs to {rules.working}: {later.get('working')}; "
    print(f"  {label}: ● Connected {took:.2f} s after start; packets to {rules.dropped} (dropped): "
          f"{at_connect.get('dropped')} at connect, {later.get('dropped')} {AFTER_CONNECT} s later; "
          f"{syns}service saw {len(requests)} request(s)", flush=True)
    assert took <= CONNECT_BOUND, f"{label}: connected only after {took:.2f} s"
    assert "● Connected" in term.capture(), term.capture()
    # The dropped address was tried, then closed at once: nothing more went to it.
    if loser_tried:
        assert at_connect.get("dropped", 0) >= 1, at_connect
    assert later.get("dropped") == at_connect.get("dropped"), (at_connect, later)
    if not udp:
        assert later["dropped"] == 1, f"{label}: {later['dropped']} SYNs to the dropped address"
        assert later["working"] == 1, f"{label}: {later['working']} SYNs to the working address"
    assert len(requests) == 1, requests
    term.send_keys("q")
    assert job.exit_status() == 0
    return requests[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=10.0)
    wait = parser.parse_args().wait

    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if os.environ.get(INSIDE) != "1":
        try:
            raise SystemExit(enter_namespaces())
        except Unavailable as e:
            print(f"SKIPPED: {e}", flush=True)
            raise SystemExit(SKIPPED)

    pki = Pki()
    workdir = tempfile.mkdtemp(prefix="vornel-racing-")
    try:
        private_system(pki)
        import socket
        assert resolved("feed.test", socket.SOCK_STREAM)[:2] == ["127.0.0.2", "127.0.0.3"], \
            resolved("feed.test", socket.SOCK_STREAM)
        assert resolved("feed6.test", socket.SOCK_STREAM)[:2] == ["::1", "127.0.0.1"], \
            resolved("feed6.test", socket.SOCK_STREAM)
        assert resolved("quic6.test", socket.SOCK_DGRAM)[:2] == ["::1", "127.0.0.1"], \
            resolved("quic6.test", socket.SOCK_DGRAM)

        def case(n):
            return os.path.join(workdir, f"record{n}.jsonl")

        def ws_case(label, name, dropped, working, tls):
            record = case(label)
            tls_args = ("--cert", pki.cert, "--key", pki.key) if tls else ()
            rules = Rules(dropped, working, udp=False)
            with ScannerSim(*tls_args, "--symbols", "200", "--record", record, host=working) as sim, \
                    Terminal(120, 30) as term:
                port = sim.endpoints["wss" if tls else "ws"].rsplit(":", 1)[1]
                url = f"{'wss' if tls else 'ws'}://{name}:{port}/api/ws/scanner"
                request = check_case(label, rules, term, [VORNEL_BIN, "--url", url],
                                     {"SSL_CERT_FILE": pki.ca} if tls else {}, record, wait, udp=False)
                if tls:
                    assert request.get("sni") == name, request

        def quic_case(label, name, dropped, working, loser_tried=True):
            record = case(label)
            rules = Rules(dropped, working, udp=True)
            with ScannerSim("--cert", pki.cert, "--key", pki.key, "--quic-port", "0", "--symbols", "200",
                            "--record", record, host=working) as sim, Terminal(120, 30) as term:
                port = sim.endpoints["quic"].rsplit(":", 1)[1]
                request = check_case(label, rules, term,
                                     [VORNEL_BIN, "--protocol", "quic", "--quic-url", f"quic://{name}:{port}"],
                                     {}, record, wait, udp=True, loser_tried=loser_tried)
                assert request["transport"] == "quic", request
                # The connection came over the working address's family (the peer is the client's address).
                assert request["peer"].startswith("[::1]:" if ":" in working else "127."), request

        def test_ws_first_address_dropped():
            ws_case("ws feed.test 127.0.0.2 dropped", "feed.test", "127.0.0.2", "127.0.0.3", tls=False)

        def test_ws_ipv6_dropped():
            ws_case("ws feed6.test ::1 dropped", "feed6.test", "::1", "127.0.0.1", tls=False)

        def test_wss_first_address_dropped():
            ws_case("wss feed.test 127.0.0.2 dropped", "feed.test", "127.0.0.2", "127.0.0.3", tls=True)

        def test_wss_ipv6_dropped():
            ws_case("wss feed6.test ::1 dropped", "feed6.test", "::1", "127.0.0.1", tls=True)

        def test_quic_first_address_dropped():
            quic_case("quic feed.test 127.0.0.2 dropped", "feed.test", "127.0.0.2", "127.0.0.3")

        def test_quic_ipv6_dropped():
            quic_case("quic feed6.test ::1 dropped", "feed6.test", "::1", "127.0.0.1")

        def test_quic_service_on_ipv6_only():
            # The service listens on [::1] only, which the resolver gives first; 127.0.0.1 is
            # dropped so that it could never answer, and is not tried once [::1] has connected.
            quic_case("quic quic6.test service on [::1] only", "quic6.test", "127.0.0.1", "::1", loser_tried=False)

        run_tests([test_ws_first_address_dropped, test_ws_ipv6_dropped, test_wss_first_address_dropped,
                   test_wss_ipv6_dropped, test_quic_first_address_dropped, test_quic_ipv6_dropped,
                   test_quic_service_on_ipv6_only])
    finally:
        subprocess.run(["nft", "delete", "table", "inet", TABLE], capture_output=True)
        pki.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
