"""The real vornel's resident memory in tmux against scanner-sim on loopback.

These figures are the C library allocator's: under AddressSanitizer, whose allocator maps large
blocks itself and keeps freed memory in quarantine on purpose, the tests are skipped."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, address_sanitized,  # noqa: E402
                     records, require_binary, resident_kib, run_tests, wait_until)


def test_the_memory_of_an_oversized_message_goes_back():
    """Two messages over the 64 MiB limit, on two connections, then the market: once they are
    dropped, the client holds no more memory than before them (the buffer that grew to 64 MiB
    is given back, not kept in the heap for the life of the process)."""
    workdir = tempfile.mkdtemp(prefix="vornel-memory-e2e-")
    try:
        record = os.path.join(workdir, "record.jsonl")
        scenario = os.path.join(workdir, "oversize")
        with open(scenario, "w") as f:
            f.write("snapshot\nwait 2000\noversize 67108865\nnext\n"
                    "snapshot\nwait 2000\noversize 67108865\nnext\nmarket\n")
        with ScannerSim("--symbols", "300", "--scenario", scenario, "--record", record) as sim, \
                Terminal(130, 32) as term:
            job = term.run([VORNEL_BIN, "--url", sim.url()])
            term.wait_for_regex(r"● Connected\s+│\s+[1-9]\d* symbols", timeout=20)
            before = resident_kib(job.pid())
            wait_until(lambda: len([r for r in records(record) if r.get("event") == "open"]) >= 3, timeout=60,
                       what="the third connection")
            term.wait_for_regex(r"● Connected\s+│\s+[1-9]\d* symbols", timeout=20)
            after = resident_kib(job.pid())
            print(f"  resident memory {before} KiB before, {after} KiB after two oversized messages", flush=True)
            assert after - before < 8 * 1024, (before, after)
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_the_memory_of_replaced_rows_goes_back():
    """A snapshot of 20,000 rows, then one of none: the rows of the first are freed on the feed's
    thread, and their memory goes back to the system (the allocator's arena of that thread would
    otherwise keep those pages resident, and a day of snapshots and reconnections makes it creep)."""
    workdir = tempfile.mkdtemp(prefix="vornel-memory-e2e-")
    try:
        scenario = os.path.join(workdir, "replace")
        with open(scenario, "w") as f:
            f.write('wait 1500\nsnapshot\nwait 4000\ntext {"type":"snapshot","symbols":[]}\nsilent\n')
        with ScannerSim("--symbols", "20000", "--scenario", scenario) as sim, Terminal(130, 32) as term:
            job = term.run([VORNEL_BIN, "--url", sim.url()])
            term.wait_for_text("● Connected", timeout=20)
            before = resident_kib(job.pid())
            term.wait_for_regex(r"● Connected\s+│\s+[1-9]\d* symbols", timeout=20)
            full = resident_kib(job.pid())
            term.wait_for_regex(r"● Connected\s+│\s+0 symbols", timeout=20)
            after = resident_kib(job.pid())
            print(f"  resident memory {before} KiB before the rows, {full} KiB with 20,000 rows, "
                  f"{after} KiB once they are replaced", flush=True)
            # The rows hold several MiB; all but 1 MiB of what they added goes back.
            assert full - before > 4 * 1024, (before, full)
            assert after - before < 1024, (before, full, after)
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    if address_sanitized(VORNEL_BIN):
        print("SKIP: vornel is built with AddressSanitizer, whose allocator decides what stays resident")
        sys.exit(77)
    run_tests([test_the_memory_of_an_oversized_message_goes_back, test_the_memory_of_replaced_rows_goes_back])
