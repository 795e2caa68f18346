"""The real vornel with --protocol quic in tmux against the real scanner-sim's QUIC endpoint on
loopback: a quiet service (its snapshot, then 100 s of nothing; its QUIC stack acknowledges the
client's PINGs as any does) stays Connected on one connection; a stopped one shows Disconnected
within 25 s of its last packet and comes back once resumed; one that trickles a feed stream a
byte every 5 s shows Disconnected within 25 s of its last whole message; a large snapshot through
a relay that carries 20 KiB/s to the client (dropping what its 64 KiB queue cannot hold) arrives
whole without a Disconnected. The quiet service is watched while the other cases run: about 2
minutes in all.

vornel trusts only the system store: each run gets a private mount namespace with a bundle of
the test CA bind-mounted over the system bundle; where that is not possible the test is skipped."""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, SYSTEM_BUNDLE, VORNEL_BIN, ScannerSim, Terminal, TestPki,  # noqa: E402
                     in_private_mounts, private_trust_possible, records, require_binary, run_tests, wait_until)
from test_ws_watchdog import Relay, Watch  # noqa: E402

STATUS = re.compile(r"● (Connected|Disconnected)\s+│\s+(\d+) symbols")
QUIET_FOR = 100  # seconds the quiet service sends nothing
THIN_LINK = 20 * 1024  # bytes a second through the capped relay
THIN_SYMBOLS = 3000  # a snapshot of about 640 KB: half a minute on the thin link
SKIP = 77


def connected_with_rows(screen):
    m = STATUS.search(screen)
    return m is not None and m.group(1) == "Connected" and int(m.group(2)) > 0


def quic_sim(pki, record, *args):
    return ScannerSim("--cert", pki.cert, "--key", pki.key, "--quic-port", "0", "--record", record, *args)


def run_vornel(term, pki, sim):
    return term.run(in_private_mounts({SYSTEM_BUNDLE: pki.bundle},
                                      [VORNEL_BIN, "--protocol", "quic", "--quic-url", f"quic://{sim.endpoints['quic']}"]))


def auths(record):
    return [r for r in records(record) if r.get("kind") == "request" and r.get("transport") == "quic"]


def test_a_stopped_service_shows_disconnected_then_comes_back(pki):
    record = pki.path("stopped.jsonl")
    with quic_sim(pki, record, "--symbols", "200", "--rate", "10") as sim, Terminal(120, 30) as term:
        job = run_vornel(term, pki, sim)
        term.wait_for(connected_with_rows, timeout=20, what="Connected with rows")
        sim.process.send_signal(signal.SIGSTOP)
        stopped_at = time.monotonic()  # the market ticks every 0.1 s: its last packet came just before
        try:
            term.wait_for_text("● Disconnected", timeout=60)
            gone = time.monotonic() - stopped_at
        finally:
            sim.process.send_signal(signal.SIGCONT)
        resumed_at = time.monotonic()
        print(f"  stopped service: Disconnected {gone:.1f} s after its last packet", flush=True)
        assert 19 <= gone <= 25, gone
        # Resumed, it takes up the datagrams of the waiting attempt: the market comes back.
        term.wait_for(connected_with_rows, timeout=45, what="Connected again")
        print(f"  resumed: Connected again {time.monotonic() - resumed_at:.1f} s later", flush=True)
        assert len(auths(record)) >= 2
        term.send_keys("q")
        assert job.exit_status() == 0


def test_a_trickled_stream_shows_disconnected_within_25_s(pki):
    record = pki.path("trickle.jsonl")
    scenario = pki.path("trickle")
    with open(scenario, "w") as f:
        # The snapshot, then a second one on a stream at a byte every 5 s.
        f.write("snapshot\ntrickle 5000\n")
    with quic_sim(pki, record, "--symbols", "50", "--scenario", scenario) as sim, Terminal(120, 30) as term:
        job = run_vornel(term, pki, sim)
        term.wait_for(connected_with_rows, timeout=20, what="Connected with rows")
        rows_at = time.monotonic()  # the snapshot, the last whole message, came just before
        term.wait_for_text("● Disconnected", timeout=60)
        gone = time.monotonic() - rows_at
        print(f"  trickled stream: Disconnected {gone:.1f} s after the last whole message", flush=True)
        assert 18 <= gone <= 25, gone
        wait_until(lambda: len(auths(record)) >= 2, timeout=15, what="a new attempt")
        term.send_keys("q")
        assert job.exit_status() == 0


def test_a_large_snapshot_over_a_thin_link_arrives_whole(pki):
    record = pki.path("thin.jsonl")
    scenario = pki.path("thin")
    with open(scenario, "w") as f:
        f.write("snapshot\nsilent\n")
    with quic_sim(pki, record, "--symbols", str(THIN_SYMBOLS), "--scenario", scenario) as sim, \
            Relay(int(sim.endpoints["quic"].rsplit(":", 1)[1]), pki.path("thin.events"), udp=True,
                  rate=THIN_LINK) as relay, \
            Terminal(120, 30) as term:
        job = term.run(in_private_mounts({SYSTEM_BUNDLE: pki.bundle},
                                         [VORNEL_BIN, "--protocol", "quic", "--quic-url", f"quic://127.0.0.1:{relay.port}"]))
        term.wait_for_text("● Connected", timeout=30)
        since = time.monotonic()
        watch = Watch(term)
        watch.start()
        try:
            # One message: rows on the screen are the whole snapshot.
            term.wait_for(connected_with_rows, timeout=120, what="the snapshot")
        finally:
            watch.stop.set()
            watch.join()
        took = time.monotonic() - since
        print(f"  thin link: the snapshot came whole {took:.1f} s after Connected, never Disconnected", flush=True)
        assert watch.left is None, f"left Connected:\n{watch.left}"
        # Far longer than a PING and its answer time: only the 16 KiB steps kept it.
        assert took >= 25, took
        assert len(auths(record)) == 1, auths(record)
        term.send_keys("q")
        assert job.exit_status() == 0


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if not private_trust_possible():
        print("SKIP: cannot bind-mount a test CA bundle in a private mount namespace here "
              "(needs unshare and the right to mount); vornel --protocol quic trusts only the system store")
        sys.exit(SKIP)
    pki = TestPki(prefix="vornel-quic-watchdog-")
    try:
        quiet_record = pki.path("quiet.jsonl")
        scenario = pki.path("quiet")
        with open(scenario, "w") as f:
            f.write("snapshot\nsilent\n")
        with quic_sim(pki, quiet_record, "--symbols", "50", "--scenario", scenario) as quiet_sim, \
                Terminal(120, 30) as quiet_term:
            quiet = run_vornel(quiet_term, pki, quiet_sim)
            quiet_term.wait_for(connected_with_rows, timeout=20, what="the quiet service Connected")
            quiet_since = time.monotonic()
            watch = Watch(quiet_term)
            watch.start()

            def test_stopped_service():
                test_a_stopped_service_shows_disconnected_then_comes_back(pki)

            def test_trickled_stream():
                test_a_trickled_stream_shows_disconnected_within_25_s(pki)

            def test_a_quiet_service_stays_connected_on_one_connection():
                left = QUIET_FOR - (time.monotonic() - quiet_since)
                if left > 0:
                    time.sleep(left)
                watch.stop.set()
                watch.join()
                assert watch.left is None, f"left Connected:\n{watch.left}"
                assert watch.looks >= QUIET_FOR, watch.looks
                lines = records(quiet_record)
                print(f"  quiet service: Connected for {time.monotonic() - quiet_since:.0f} s on "
                      f"{len(auths(quiet_record))} connection(s)", flush=True)
                assert len(auths(quiet_record)) == 1, auths(quiet_record)
                assert not [r for r in lines if r.get("event") == "end"], "the connection ended"
                quiet_term.send_keys("q")
                assert quiet.exit_status() == 0

            def test_thin_link():
                test_a_large_snapshot_over_a_thin_link_arrives_whole(pki)

            run_tests([test_stopped_service, test_trickled_stream, test_thin_link,
                       test_a_quiet_service_stays_connected_on_one_connection])
    finally:
        pki.close()


if __name__ == "__main__":
    main()
