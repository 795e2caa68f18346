"""The real vornel in GNU screen (its defaults: TERM=screen, no 24-bit colour, altscreen off)
inside tmux, with COLORTERM=truecolor passed on into screen as a user's shell does, against
scanner-sim on loopback: no row comes out faint (24-bit colour that screen misreads as the
faint attribute), the striped rows carry no RGB, and after q the shell prompt comes below
the last frame. Exits 77 (skipped) where screen is missing."""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, require_binary, run_tests  # noqa: E402
from test_terminal_emulator import write_scenario  # noqa: E402

WIDTH, HEIGHT = 100, 24
SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def sgr_params(line):
    """Every SGR parameter list of a captured line."""
    return [[int(p) if p.isdigit() else 0 for p in m.group(1).replace(":", ";").split(";")] or [0]
            for m in SGR.finditer(line)]


def faint_or_rgb(params):
    i = 0
    while i < len(params):
        if params[i] == 2:
            return "faint"
        if params[i] in (38, 48) and i + 1 < len(params):
            if params[i + 1] == 2:
                return "rgb"
            i += 2
        i += 1
    return None


def test_screen_shows_no_faint_rows_and_leaves_the_prompt_below():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim, \
            Terminal(WIDTH, HEIGHT) as term:
        rc = os.path.join(tmp, "screenrc")
        with open(rc, "w") as f:
            f.write("startup_message off\n")
        # The COLORTERM of the terminal screen runs in is passed on into screen: it must not count.
        term.type_text(f"env COLORTERM=truecolor screen -c {rc} bash --norc --noprofile -i")
        term.send_keys("Enter")
        term.wait_for(lambda s: s.strip().endswith("$"), what="the shell inside screen")
        term.type_text(f"echo TERM=$TERM; {VORNEL_BIN} --url {sim.url()}")
        term.send_keys("Enter")
        term.wait_for(lambda s: "PLAIN" in s and "$9.9B" in s, timeout=20, what="the table in screen")
        screen = term.capture(escapes=True).split("\n")
        bad = [(y, faint_or_rgb(p)) for y, line in enumerate(screen) for p in sgr_params(line) if faint_or_rgb(p)]
        assert not bad, f"faint or RGB rows: {bad[:10]}\n" + "\n".join(screen)
        plain = term.capture().split("\n")
        assert any("PLAIN" in line for line in plain)
        term.send_keys("q")
        # screen keeps the last frame (altscreen off): the prompt must come on a line of its own below it.
        after = term.wait_for(lambda s: s.rstrip("\n").split("\n")[-1].startswith("$"), what="the prompt below")
        lines = after.rstrip("\n").split("\n")
        assert len(lines) == HEIGHT and lines[-1].startswith("$"), after
        # The frame's bottom border stays whole just above the prompt.
        assert lines[-2].startswith(("\u2514", "+")) and lines[-2].rstrip().endswith(("\u2518", "+")), after
        assert not any("$" in line and "quillmark" in line for line in lines), after
        term.type_text("exit")
        term.send_keys("Enter")


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    for tool in ("screen", "tmux"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            raise SystemExit(77)
    run_tests([test_screen_shows_no_faint_rows_and_leaves_the_prompt_below])


if __name__ == "__main__":
    main()
