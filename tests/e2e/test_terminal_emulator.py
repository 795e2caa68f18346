"""The real vornel on a pty drawn by the tests' own terminal emulator (emulator.py), against
scanner-sim on loopback: the same bytes drawn by a terminal that shows "❤️" one column wide
and by one that shows it two wide put the same digits in every cell; a light terminal gets
colours that read (WCAG contrast); TERM=screen without COLORTERM gets no RGB; keys typed
while the terminal is asked are kept and late answers are never keys; the cursor leaves on
the last row."""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import XTERM_PALETTE, Emulator, PtyProgram, contrast  # noqa: E402
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests)  # noqa: E402

WIDTH, HEIGHT = 100, 24
HEART = "\u2764\ufe0f"
SUMMARY_ROWS = 6


def row(sym, last, chg, vol, dvol):
    return {"sym": sym, "last": last, "chg": chg, "vol": vol, "hod": last + 1, "hodc": 0, "dvol": dvol, "tc": 1,
            "vpm": 10, "rvol": 1.5, "gap": 0.0, "sector": "Tech"}


def ticks():
    """Both symbols get the same figures tick by tick, so their cells must read the same."""
    return [(116.54, 15.0, 3_000_000, 9_870_000_000.0), (161.5, 1.5, 3_100_000, 987_000.0),
            (116.54, 15.0, 3_200_000, 9_870_000_000.0)]


def write_scenario(directory):
    path = os.path.join(directory, "widths.scenario")
    with open(path, "w", encoding="utf-8") as f:
        for i, (last, chg, vol, dvol) in enumerate(ticks()):
            kind = "snapshot" if i == 0 else "update"
            rows = [row(HEART + "X", last, chg, vol, dvol), row("PLAIN", last, chg, vol + 1, dvol),
                    row("OTHER", 5.0, -2.0, 1000, 5000.0)]
            f.write("text " + json.dumps({"type": kind, "symbols": rows}, ensure_ascii=False,
                                         separators=(",", ":")) + "\n")
            f.write("wait 600\n")
        f.write("silent\n")
    return path


def env_for(term="xterm-256color", colorterm="truecolor"):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": term}
    if colorterm:
        env["COLORTERM"] = colorterm
    return env


def run_vornel(sim, emu, env, until, what):
    prog = PtyProgram([VORNEL_BIN, "--url", sim.url()], emu, env)
    prog.pump_until(until, what=what)
    return prog


def quit_cleanly(prog, emu):
    prog.send(b"q")
    assert prog.wait_exit() == 0, emu.text()
    # Where the alternate screen is ignored the prompt must come below the frame.
    assert emu.left_alternate_at == (0, HEIGHT - 1), emu.left_alternate_at


def cells_of(emu, sym):
    """The characters of the table row of `sym`, one per column (a wide character's second column as "")."""
    for y in range(SUMMARY_ROWS, HEIGHT):  # the table, not the summary's leaders
        if sym in emu.line(y):
            return [c.ch if not c.cont else "" for c in emu.row_cells(y)]
    raise AssertionError(f"{sym} not on screen:\n{emu.text()}")


def final_figures_shown(emu):
    text = emu.text()
    return "PLAIN" in text and "3.2M" in text and "$9.9B" in text and "X" in text


def test_emoji_drawn_one_or_two_columns_gives_the_same_digits():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        screens = {}
        for width in (1, 2):
            emu = Emulator(WIDTH, HEIGHT, emoji_width=width)
            with run_vornel(sim, emu, env_for(), lambda: final_figures_shown(emu), "the last tick") as prog:
                prog.pump(0.5)
                heart, plain = cells_of(emu, HEART), cells_of(emu, "PLAIN")
                # Past the Sym column (one space, 6 characters) every cell reads as the plain row's.
                assert heart[8:] == plain[8:], f"{width}-column emoji:\n{''.join(heart)}\n{''.join(plain)}"
                # Border, space, the emoji, its second column (drawn or left blank), X.
                assert heart[2] == HEART and heart[3] == ("" if width == 2 else " ") and heart[4] == "X", heart[:8]
                assert "116.54" in "".join(heart) and "+15.0%" in "".join(heart) and "$9.9B" in "".join(heart)
                screens[width] = emu.text()
                quit_cleanly(prog, emu)
        # Every other line of the screen is the same on both terminals.
        one, two = screens[1].split("\n"), screens[2].split("\n")
        assert [line for line in one if HEART not in line] == [line for line in two if HEART not in line]


def check_contrast(emu):
    """Every non-blank cell in the default colour, black or white against its background
    >= 4.5; every other one >= 1.5. Returns the number of cells checked."""
    checked = 0
    bad = []
    for y in range(HEIGHT):
        for x, cell in enumerate(emu.row_cells(y)):
            if cell.cont or cell.ch.strip() == "":
                continue
            fg, bg = emu.drawn_colours(cell)
            plain = cell.fg is None or fg in (XTERM_PALETTE[0], XTERM_PALETTE[15])
            need = 4.5 if plain else 1.5
            ratio = contrast(fg, bg)
            checked += 1
            if ratio < need:
                bad.append(f"({x},{y}) {cell.ch!r} fg {fg} bg {bg}: {ratio:.2f} < {need}")
    assert not bad, "\n".join(bad[:20])
    return checked


def test_light_and_dark_terminals_pass_the_contrast_rule():
    themes = {"light": ((255, 255, 255), (0, 0, 0)), "dark": ((0, 0, 0), (229, 229, 229))}
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        for name, (background, foreground) in themes.items():
            emu = Emulator(WIDTH, HEIGHT, background=background, foreground=foreground)
            with run_vornel(sim, emu, env_for(), lambda: final_figures_shown(emu), f"the {name} screen") as prog:
                prog.pump(0.3)
                assert check_contrast(emu) > 200, f"{name}: too few cells drawn\n{emu.text()}"
                # The stripe is there, in RGB on this 24-bit terminal.
                stripes = {c.bg for y in range(HEIGHT) for c in emu.row_cells(y) if c.bg and c.bg[0] == "rgb"}
                want = (245, 245, 241) if name == "light" else (20, 20, 28)
                assert stripes == {("rgb", want)}, f"{name}: {stripes}"
                quit_cleanly(prog, emu)


def test_screen_without_colorterm_gets_no_rgb():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        for term, colorterm, high_index in (("screen", None, False), ("xterm-256color", None, True)):
            emu = Emulator(WIDTH, HEIGHT)
            with run_vornel(sim, emu, env_for(term, colorterm), lambda: final_figures_shown(emu), term) as prog:
                prog.pump(0.3)
                assert not emu.sent_rgb(), f"{term}: RGB sent"
                assert emu.sent_high_index() == high_index, f"{term}: 256-colour stripe {emu.sent_high_index()}"
                quit_cleanly(prog, emu)


def test_keys_typed_while_asked_are_kept_and_late_answers_are_not_keys():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        emu = Emulator(WIDTH, HEIGHT, background=(255, 255, 255))
        emu.delay["osc11"] = 0.6  # after the 200 ms wait: the program must drop it
        prog = PtyProgram([VORNEL_BIN, "--url", sim.url()], emu, env_for())
        with prog:
            prog.on_query = lambda e: b"2"  # typed while the terminal is being asked
            selected = lambda: any("[2:Gainers]" in emu.line(y) and  # noqa: E731
                                   any(c.bg is not None and c.ch == "G" for c in emu.row_cells(y))
                                   for y in range(HEIGHT))
            prog.pump_until(selected, what="the Gainers tab selected by the key typed during the probe")
            prog.pump(1.0)  # the late answer arrives meanwhile
            assert emu.queries[:3] == ["osc11", "cpr", "da1"], emu.queries
            assert selected(), f"the late answer moved the tab:\n{emu.text()}"
            assert "Search" not in emu.text() and "Filter" not in emu.text(), emu.text()
            quit_cleanly(prog, emu)


def test_ambiguous_wide_terminal_gets_narrow_frame_and_marks():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        emu = Emulator(WIDTH, HEIGHT, ambiguous_width=2)
        with run_vornel(sim, emu, env_for(), lambda: final_figures_shown(emu), "the screen") as prog:
            prog.pump(0.3)
            text = emu.text()
            assert not any(ch in text for ch in "┌┐└┘│─●▲▼·↑↓"), text
            lines = text.split("\n")
            assert lines[0].startswith("+ quillmark Scanner ") and lines[0].rstrip().endswith("+"), lines[0]
            assert all(len(line) == WIDTH for line in lines)
            assert lines[1].startswith("|* Connected"), lines[1]
            quit_cleanly(prog, emu)


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    run_tests([test_emoji_drawn_one_or_two_columns_gives_the_same_digits,
               test_light_and_dark_terminals_pass_the_contrast_rule,
               test_screen_without_colorterm_gets_no_rgb,
               test_keys_typed_while_asked_are_kept_and_late_answers_are_not_keys,
               test_ambiguous_wide_terminal_gets_narrow_frame_and_marks])


if __name__ == "__main__":
    main()
