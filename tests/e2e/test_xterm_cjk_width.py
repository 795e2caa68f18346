"""The real vornel in a real xterm under Xvfb started with -cjk_width (East Asian ambiguous
characters two columns wide), against scanner-sim on loopback with the symbols and sectors
of test_widths.py: the start-up probe finds the ambiguous width, the frame comes out in
ASCII, and every figure of the table and of the summary panel reads right after the ticks
and after a view switch. What xterm shows is read back through its print-screen control
(MC, ESC [ i) into a file; a screenshot is kept as xterm-cjk-width.png in the working
directory. Exits 77 (skipped) where Xvfb, xterm or xwd is missing or no display starts."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Cell  # noqa: E402
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests  # noqa: E402
from screenshot import grab  # noqa: E402
from test_widths import (HEIGHT, ROWS, WIDTH, check_summary, check_table, last_tick_shown,  # noqa: E402
                         write_scenario)
from test_xterm import Xvfb, skip  # noqa: E402

HIDDEN_HALF = "\uffff"  # xterm prints this for the second column of a wide character


class PrintedScreen:
    """xterm's printed screen as rows of cells, in the shape test_widths.py reads."""

    def __init__(self, text):
        self.cells = []
        for line in text.split("\n")[:HEIGHT]:
            row = []
            for ch in line:
                if ch == HIDDEN_HALF:
                    row.append(Cell("", cont=True))
                elif row and (unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf")):
                    row[-1].ch += ch
                else:
                    row.append(Cell(ch))
            self.cells.append((row + [Cell() for _ in range(WIDTH)])[:WIDTH])
        self.cells += [[Cell() for _ in range(WIDTH)] for _ in range(HEIGHT - len(self.cells))]

    def row_cells(self, y):
        return self.cells[y]

    def line(self, y):
        return "".join(c.ch for c in self.cells[y] if not c.cont)

    def text(self):
        return "\n".join(self.line(y) for y in range(HEIGHT))


class XtermScreen:
    """Reads what the xterm shows: ESC [ i written to its terminal makes it print the screen."""

    def __init__(self, tty, printed):
        self.tty, self.printed = tty, printed

    def read(self):
        if os.path.exists(self.printed):
            os.unlink(self.printed)
        with open(self.tty, "w") as f:
            f.write("\x1b[i")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            # xterm runs the print command once the screen is written; wait for it to finish.
            if os.path.exists(self.printed):
                time.sleep(0.2)
                with open(self.printed, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if text.count("\n") >= HEIGHT - 1:
                    return PrintedScreen(text)
            time.sleep(0.1)
        raise AssertionError("xterm printed no screen")

    def wait_for(self, predicate, what, timeout=30):
        deadline = time.monotonic() + timeout
        screen = None
        while time.monotonic() < deadline:
            screen = self.read()
            if predicate(screen):
                return screen
            time.sleep(0.3)
        raise AssertionError(f"timed out waiting for {what}:\n{screen.text() if screen else ''}")


def wait_for_file(path, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read().strip()
        time.sleep(0.1)
    raise AssertionError(f"{path} never written")


def all_view_selected(screen):
    return any("[8:All]" in screen.line(y) for y in range(HEIGHT)) and last_tick_shown(screen)


def test_xterm_cjk_width_shows_every_figure_whole():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        x = Xvfb()
        try:
            tty_file, printed, status = (os.path.join(tmp, n) for n in ("tty", "printed.txt", "status"))
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": x.display, "LANG": "C.UTF-8",
                   "HOME": tmp}
            command = f"tty > '{tty_file}'; '{VORNEL_BIN}' --url '{sim.url()}'; echo $? > '{status}'; sleep 5"
            xterm = subprocess.Popen(
                ["xterm", "-cjk_width", "-tn", "xterm-256color", "-fa", "DejaVu Sans Mono", "-fs", "11",
                 "-xrm", f"XTerm*printerCommand: cat > '{printed}'", "-xrm", "XTerm*printAttributes: 0",
                 "-geometry", f"{WIDTH}x{HEIGHT}+0+0", "-e", "sh", "-c", command],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                screen_reader = XtermScreen(wait_for_file(tty_file), printed)
                screen = screen_reader.wait_for(last_tick_shown, "the last tick in xterm")
                time.sleep(0.5)
                screen = screen_reader.read()
                grab(x.display).write_png(os.path.join(os.getcwd(), "xterm-cjk-width.png"))
                # The probe found ambiguous characters wide: the frame is ASCII.
                assert screen.line(0).startswith("+ quillmark Scanner "), screen.text()
                assert not any(ch in screen.text() for ch in "\u2500\u2502\u250c\u25cf"), screen.text()
                check_table(screen, "xterm -cjk_width")
                check_summary(screen, "xterm -cjk_width")
                if not send_key(screen_reader.tty, "8"):
                    print("keys cannot be typed into the xterm here (TIOCSTI refused): no view switch, no quit key")
                    return
                screen = screen_reader.wait_for(all_view_selected, "the All view in xterm")
                time.sleep(0.5)
                screen = screen_reader.read()
                check_table(screen, "xterm -cjk_width, All view")
                check_summary(screen, "xterm -cjk_width, All view")
                send_key(screen_reader.tty, "q")
                assert wait_for_file(status) == "0"
            finally:
                xterm.terminate()
                xterm.wait(10)
        finally:
            x.stop()


def send_key(tty, key):
    """Types `key` into the program on `tty`, as if from the keyboard (TIOCSTI); False where
    the system does not allow that."""
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    try:
        for byte in key.encode():
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([byte]))
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    for tool in ("Xvfb", "xterm", "xwd"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    assert len(ROWS) <= HEIGHT - 12
    run_tests([test_xterm_cjk_width_shows_every_figure_whole])


if __name__ == "__main__":
    main()
