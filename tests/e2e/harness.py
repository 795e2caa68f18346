"""Small helpers for end-to-end tests: the real binaries in tmux, on loopback only.

    with Terminal(width=100, height=30) as term:
        job = term.run([VORNEL_BIN, "--url", "ws://127.0.0.1:1/"])
        term.wait_for_text(" quillmark Scanner ")
        term.send_keys("q")
        assert job.exit_status() == 0
        assert job.stty_after() == job.stty_before()

Every Terminal uses its own tmux server (-L), so tests never see each other's panes.
"""

import json
import mmap
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid

VORNEL_BIN = os.environ.get("VORNEL_BIN", "")
SCANNER_SIM_BIN = os.environ.get("SCANNER_SIM_BIN", "")
SOURCE_DIR = os.environ.get("VORNEL_SOURCE_DIR", "")

DEFAULT_TIMEOUT = 10.0
POLL_INTERVAL = 0.05


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition"):
    """Polls `predicate` until it returns a true value (returned) or the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(POLL_INTERVAL)


def free_loopback_port(kind=socket.SOCK_STREAM):
    """A port that was free on 127.0.0.1 a moment ago."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Job:
    """One command run from the shell of a Terminal, with its pid, exit status and terminal modes."""

    def __init__(self, term, files):
        self._term = term
        self._files = files

    def _read(self, name, timeout):
        path = self._files[name]
        wait_until(lambda: os.path.exists(path), timeout, f"{name} of the job\n{self._term.capture()}")
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def pid(self, timeout=DEFAULT_TIMEOUT):
        return int(self._read("pid", timeout))

    def exit_status(self, timeout=DEFAULT_TIMEOUT):
        """The shell's $? once the command has ended."""
        return int(self._read("status", timeout))

    def finished(self):
        return os.path.exists(self._files["status"])

    def stty_before(self):
        return self._read("stty_before", DEFAULT_TIMEOUT)

    def stty_after(self, timeout=DEFAULT_TIMEOUT):
        self.exit_status(timeout)
        return self._read("stty_after", timeout)

    def cmdline(self):
        """The job's /proc/<pid>/cmdline as a list of arguments."""
        with open(f"/proc/{self.pid()}/cmdline", "rb") as f:
            return f.read().split(b"\0")[:-1]

    def signal(self, sig):
        os.kill(self.pid(), sig)


class Terminal:
    """A tmux session of the given size running a plain shell."""

    def __init__(self, width=100, height=30):
        self.width = width
        self.height = height
        self.socket = f"vornel-e2e-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.dir = tempfile.mkdtemp(prefix="vornel-e2e-")
        self.target = "main"
        self._jobs = 0

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], check=check,
                              capture_output=True, text=True)

    def start(self):
        # tmux keeps 24-bit colours: COLORTERM says so, as terminals that take them do.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "TERM": "xterm-256color",
               "COLORTERM": "truecolor", "LANG": "C.UTF-8", "PS1": "$ "}
        # A ThreadSanitizer build reports where the suite collects its reports.
        env.update({name: os.environ[name] for name in ("TSAN_OPTIONS",) if name in os.environ})
        env_args = [f"{k}={v}" for k, v in env.items()]
        self.tmux("new-session", "-d", "-s", self.target, "-x", str(self.width), "-y", str(self.height),
                  "env", "-i", *env_args, "bash", "--norc", "--noprofile", "-i")
        wait_until(lambda: "$" in self.capture(), what="the shell prompt")

    def stop(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def send_keys(self, *keys):
        """tmux key names ("q", "Enter", "C-c", "PageDown") or text without spaces."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def type_text(self, text):
        self.tmux("send-keys", "-t", self.target, "-l", text)

    def capture(self, escapes=False):
        """The visible screen as text; with escapes=True including colour and attribute sequences."""
        args = ["capture-pane", "-p", "-t", self.target] + (["-e"] if escapes else [])
        return self.tmux(*args).stdout

    def lines(self):
        return self.capture().split("\n")[: self.height]

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="screen condition"):
        """Waits until predicate(screen text) holds; returns the screen."""
        last = [""]

        def check():
            last[0] = self.capture()
            return predicate(last[0])

        try:
            wait_until(check, timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e}\n--- screen ---\n{last[0]}") from None
        return last[0]

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda s: text in s, timeout, repr(text))

    def wait_for_regex(self, pattern, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda s: re.search(pattern, s) is not None, timeout, pattern)

    def pane(self, fmt):
        """A tmux format of the pane, e.g. "#{alternate_on}" or "#{cursor_flag}"."""
        return self.tmux("display-message", "-p", "-t", self.target, fmt).stdout.strip()

    def alternate_screen(self):
        return self.pane("#{alternate_on}") == "1"

    def cursor_visible(self):
        return self.pane("#{cursor_flag}") == "1"

    def mouse_reporting(self):
        return self.pane("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}") != "0000"

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux("resize-window", "-t", self.target, "-x", str(width), "-y", str(height))

    def pane_tty(self):
        return self.pane("#{pane_tty}")

    def stty_now(self):
        """The pane terminal's modes read from outside, e.g. while a program runs in it."""
        return subprocess.run(["stty", "-a", "-F", self.pane_tty()], check=True, capture_output=True,
                              text=True).stdout

    def run(self, argv, env=None):
        """Types a command line into the shell that records the terminal modes before and
        after, the program's pid (the shell execs it) and its exit status. The line runs in a
        subshell, so a program stopped by a signal does not let the line go on before it ends."""
        self._jobs += 1
        stem = os.path.join(self.dir, f"job{self._jobs}")
        files = {name: f"{stem}.{name}" for name in ("pid", "status", "stty_before", "stty_after")}
        env_prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        command = " ".join(shlex.quote(a) for a in argv)
        line = (f"( stty -a > {files['stty_before']}; "
                f"{env_prefix} bash -c 'echo $$ > {files['pid']}.tmp && mv {files['pid']}.tmp {files['pid']}"
                f" && exec \"$@\"' job {command}; "
                f"s=$?; stty -a > {files['stty_after']}; echo $s > {files['status']}.tmp; "
                f"mv {files['status']}.tmp {files['status']} )")
        self.type_text(line)
        self.send_keys("Enter")
        return Job(self, files)


class ScannerSim:
    """scanner-sim on a loopback port (a free one unless `port` is given, so that a test can
    stop it and start it again on the same port); `url` points at it. `prefix` runs it through
    another command that execs it (e.g. `ip netns exec NAME`), `host` is the address it listens on (127.0.0.1 or ::1)."""

    def __init__(self, *args, binary=None, timeout=DEFAULT_TIMEOUT, port=0, host="127.0.0.1", prefix=()):
        binary = binary or SCANNER_SIM_BIN
        if not binary or not os.path.exists(binary):
            raise FileNotFoundError(f"scanner-sim not found: {binary!r}")
        self.process = subprocess.Popen([*prefix, binary, "--host", host, "--port", str(port), *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.endpoints = {}
        self._ended = None  # what gone() found once the simulator had ended
        deadline = time.monotonic() + timeout
        buffered = b""
        # The first lines name the endpoints: "listening ws 127.0.0.1:PORT".
        want_quic = "--quic-port" in args
        while (("ws" not in self.endpoints and "wss" not in self.endpoints)
               or (want_quic and "quic" not in self.endpoints)):
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                ended = self.gone()
                self.stop()
                raise AssertionError(f"scanner-sim did not start: {ended or 'no endpoint in time'}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                continue
            buffered += chunk
            *complete, buffered = buffered.split(b"\n")
            for line in complete:
                parts = line.decode().split()
                if len(parts) == 3 and parts[0] == "listening":
                    self.endpoints[parts[1]] = parts[2]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def url(self, scheme="ws", path="/api/ws/scanner"):
        return f"{scheme}://{self.endpoints[scheme]}{path}"

    def gone(self):
        """None while the simulator runs; once it has ended, its status and the end of its stderr."""
        status = self.process.poll()
        if status is None:
            return None
        if self._ended is None:
            stream = self.process.stderr
            said = stream.read().decode(errors="replace").strip()[-2000:] if stream and not stream.closed else ""
            self._ended = f"scanner-sim ended with status {status}: {said or '(nothing on stderr)'}"
        return self._ended

    def stop(self):
        # A simulator that ended before it was asked to says why: a failure it caused
        # would otherwise look like the client's.
        already_ended = self._ended is not None
        ended = self.gone()
        if ended and self.process.returncode != 0 and not already_ended:
            print(f"  {ended}", flush=True)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class SilentServer:
    """A TCP server on loopback that accepts connections and never answers. `arrivals` holds
    the time.monotonic() at which accept_pending() found each connection."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self.arrivals = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def accept_pending(self):
        """Accepts whatever is waiting (without blocking); returns the number accepted so far."""
        while select.select([self.sock], [], [], 0)[0]:
            conn, _ = self.sock.accept()
            self.accepted.append(conn)
            self.arrivals.append(time.monotonic())
        return len(self.accepted)

    def close(self):
        for conn in self.accepted:
            conn.close()
        self.sock.close()


SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class TestPki:
    """A test CA (ca.pem, also as bundle.pem: the bundle that trusts only it) and a server
    certificate (server.pem, server.key) for 127.0.0.1, localhost, ::1 and ip6-localhost, in a
    temporary directory of their own until close()."""

    def __init__(self, prefix="vornel-pki-"):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        p = self.path

        def run(*argv):
            subprocess.run(argv, check=True, capture_output=True)

        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-days", "2", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Vornel E2E CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        with open(p("server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1,DNS:ip6-localhost\n"
                    "extendedKeyUsage=serverAuth\n")
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", p("server.key"))
        run("openssl", "req", "-new", "-key", p("server.key"), "-subj", "/CN=localhost", "-out", p("server.csr"))
        run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
        shutil.copy(p("ca.pem"), p("bundle.pem"))
        self.ca, self.cert, self.key, self.bundle = p("ca.pem"), p("server.pem"), p("server.key"), p("bundle.pem")

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def private_trust_possible():
    """True when this process may give a command its own view of the system bundle (QUIC in
    vornel trusts only the system store; a test CA reaches it only this way)."""
    if not shutil.which("unshare") or not os.path.exists(SYSTEM_BUNDLE):
        return False
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            f"mount --bind /dev/null {SYSTEM_BUNDLE}"], capture_output=True)
    return probe.returncode == 0


def in_private_mounts(mounts, argv):
    """The command line that runs `argv` with each file of `mounts` (system path: our file)
    bind-mounted over the system's, in a mount namespace of its own. The command keeps the
    process: its pid is the pid of `argv`."""
    binds = " && ".join(f'mount --bind "${n}" {target}' for n, target in enumerate(mounts, start=1))
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            f'{binds} && shift {len(mounts)} && exec "$@"', "sh", *mounts.values(), *argv]


def require_binary(path, env_name):
    """Ends the test run when a binary the test needs is missing."""
    if not path or not os.path.exists(path):
        raise SystemExit(f"binary not found at {path!r}: set {env_name}")


def wait_all(conditions, timeout, what="conditions"):
    """Polls named conditions together; returns {name: time.monotonic() when it first held}."""
    seen = {}
    deadline = time.monotonic() + timeout
    while len(seen) < len(conditions):
        for name, condition in conditions.items():
            if name not in seen and condition():
                seen[name] = time.monotonic()
        if len(seen) < len(conditions) and time.monotonic() >= deadline:
            missing = sorted(set(conditions) - set(seen))
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}: {', '.join(missing)}")
        time.sleep(POLL_INTERVAL)
    return seen


def records(path):
    """The JSON lines of a scanner-sim record (--record) written so far."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def address_sanitized(binary):
    """True when `binary` is built with AddressSanitizer (it calls the sanitizer's start-up)."""
    with open(binary, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        return data.find(b"__asan_init") >= 0


def thread_sanitized(binary):
    """True when `binary` is built with ThreadSanitizer (it calls the sanitizer's start-up)."""
    with open(binary, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        return data.find(b"__tsan_init") >= 0


def resident_kib(pid):
    """The resident memory of a process, in KiB, as /proc/PID/status gives it (readable even for
    a process that made itself non-dumpable)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for process {pid}")


def tcp_keepalive_timers(*ss_filter, prefix=()):
    """The keepalive timers `ss -tno` shows for the TCP sockets the filter selects, in seconds."""
    out = subprocess.run([*prefix, "ss", "-tnoH", *ss_filter], check=True, capture_output=True, text=True).stdout
    units = {"ms": 0.001, "sec": 1.0, "min": 60.0}
    return [float(value) * units[unit]
            for value, unit in re.findall(r"timer:\(keepalive,([\d.]+)(ms|sec|min),\d+\)", out)]


def run_tests(tests):
    """Runs each test function in turn; exits non-zero when any failed."""
    failed = []
    for test in tests:
        started = time.monotonic()
        try:
            test()
            print(f"PASS {test.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as e:  # report every failure, then go on with the next test
            failed.append(test.__name__)
            print(f"FAIL {test.__name__}: {type(e).__name__}: {e}", flush=True)
    if failed:
        print(f"{len(failed)} of {len(tests)} failed: {', '.join(failed)}")
        raise SystemExit(1)
    print(f"all {len(tests)} passed")
