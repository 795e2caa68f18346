"""Runs a command as a child and tries to read its memory the way another process of the same
user could: through /proc/CHILD/mem. A dumpable child (sleep) is tried the same way, so that a
refusal is shown to be the command's own doing. Used by test_spine.py.

    read_child_memory.py REPORT SECRET -- COMMAND [ARGS...]

Once the child's command line no longer shows SECRET (it has started up), writes a JSON report
to REPORT, then waits for the child and exits with its status."""

import json
import os
import subprocess
import sys
import time


def try_read_memory(pid):
    """"read N bytes", or the error that stopped the read."""
    try:
        with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
            with open(f"/proc/{pid}/maps") as f:
                start = int(f.readline().split("-")[0], 16)
            mem.seek(start)
            return f"read {len(mem.read(16))} bytes"
    except OSError as e:
        return f"{type(e).__name__}: {e.strerror}"


def main():
    report, secret, separator, *command = sys.argv[1:]
    assert separator == "--" and command, __doc__
    control = subprocess.Popen(["sleep", "60"])
    child = subprocess.Popen(command)
    cmdline = b""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and child.poll() is None:
        with open(f"/proc/{child.pid}/cmdline", "rb") as f:
            cmdline = f.read()
        if secret.encode() not in cmdline and b"--api-key" in cmdline:
            break
        time.sleep(0.05)
    found = {
        "uid": os.getuid(),
        "child_cmdline": cmdline.decode(errors="replace").split("\0")[:-1],
        "child_mem_owner": os.stat(f"/proc/{child.pid}/mem").st_uid,
        "child_memory": try_read_memory(child.pid),
        "control_mem_owner": os.stat(f"/proc/{control.pid}/mem").st_uid,
        "control_memory": try_read_memory(control.pid),
    }
    control.kill()
    control.wait()
    with open(report + ".tmp", "w") as f:
        json.dump(found, f)
    os.rename(report + ".tmp", report)
    sys.exit(child.wait())


if __name__ == "__main__":
    main()
