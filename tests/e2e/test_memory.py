"""The real vornel's resident memory in tmux against scanner-sim on loopback.

These figures are the C library allocator's: under AddressSanitizer, whose allocator maps large
blocks itself and keeps freed memory in quarantine on purpose, the tests are skipped."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, address_sanitized,  # noqa: E402
                     records, require_binary, resident_kib, run_tests, thread_sanitized, wait_until)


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
    """Twice a snapshot of 100,000 rows, then one of none: the rows are freed on the feed's thread,
    and their memory goes back to the system (the allocator's arena of that thread would otherwise
    keep those pages resident, and a day of snapshots and reconnections makes it creep). What the
    first pass leaves (the connection's parser and buffers, the screen's working space) is kept for
    reuse: the second pass adds nothing to it."""
    workdir = tempfile.mkdtemp(prefix="vornel-memory-e2e-")
    try:
        scenario = os.path.join(workdir, "replace")
        empty = 'text {"type":"snapshot","symbols":[]}'
        with open(scenario, "w") as f:
            f.write(f"wait 1500\nsnapshot\nwait 4000\n{empty}\nwait 4000\nsnapshot\nwait 4000\n{empty}\nsilent\n")
        with ScannerSim("--symbols", "100000", "--scenario", scenario) as sim, Terminal(130, 32) as term:
            job = term.run([VORNEL_BIN, "--url", sim.url()])
            term.wait_for_text("● Connected", timeout=20)
            before = resident_kib(job.pid())
            readings = []
            for _ in range(2):
                term.wait_for_regex(r"● Connected\s+│\s+[1-9][\d,]* symbols", timeout=20)
                full = resident_kib(job.pid())
                term.wait_for_regex(r"● Connected\s+│\s+0 symbols", timeout=20)
                readings.append((full, resident_kib(job.pid())))
            print(f"  resident memory {before} KiB before the rows; with 100,000 rows and once they are "
                  f"replaced: {readings[0]} KiB, then {readings[1]} KiB", flush=True)
            (full, after), (full_again, after_again) = readings
            rows = full - after
            # The rows hold more than 10 MiB, and each time they all go back ...
            assert rows > 10 * 1024 and full_again - after_again > 10 * 1024, (before, readings)
            # ... but for the working space of the first pass, a fraction of the rows' size ...
            assert after - before < rows // 4, (before, readings)
            # ... which the second pass reuses: nothing creeps.
            assert after_again - after < 1024, (before, readings)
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
    if thread_sanitized(VORNEL_BIN):
        print("SKIP: vornel is built with ThreadSanitizer, whose allocator decides what stays resident")
        sys.exit(77)
    run_tests([test_the_memory_of_an_oversized_message_goes_back, test_the_memory_of_replaced_rows_goes_back])
