"""The real vornel on a pty drawn by the tests' own terminal emulator (emulator.py), against
scanner-sim on loopback: the same bytes drawn by a terminal that shows "❤️" one column wide
and by one that shows it two wide put the same digits in every cell; a light terminal gets
colours that read (WCAG contrast) in every common palette, bold as bright or not, and so does
one that does not say its background, on a black and on a white default alike; no RGB
where it is not understood (TERM=screen, or GNU screen's COLORTERM taken from the terminal
it runs in); keys typed
while the terminal is asked are kept and late answers are never keys; the cursor leaves on
the last row."""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Emulator, PtyProgram, contrast, readability, themes  # noqa: E402
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests)  # noqa: E402
from test_screen import write_scenario as write_market_scenario  # noqa: E402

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


def check_readable(emu, checked_themes, where, bold_modes=(False, True)):
    """Every non-blank cell of the screen at 4.5:1 (default colour, black, white) or 3:1 (the
    other colours) in each of `checked_themes`, bold drawn bright or not. Returns the cells checked."""
    bad, checked = [], 0
    for theme in checked_themes:
        for bold_is_bright in bold_modes:
            checked, _, _, failures = readability(emu, theme, bold_is_bright)
            bad += [f"{where}, {theme.name}{', bold as bright' if bold_is_bright else ''}: {f}" for f in failures[:5]]
    assert not bad, "\n".join(bad[:30]) + "\n" + emu.text()
    return checked


def check_every_screen(sim, emu, env, check):
    """vornel on the market of test_screen drawn by `emu`; `check(where)` on the All view with
    its stripes, the after-hours view (its own header and selected tab), a search being typed
    and a kept filter."""
    with run_vornel(sim, emu, env, lambda: "40 symbols" in emu.text() and "S39" in emu.text(), "the market") as prog:
        prog.send(b"8")
        prog.pump_until(lambda: "1/40" in emu.text() and "\u2502 S00 " in emu.text(), what="the All view")
        prog.pump(0.3)
        check("All view")
        prog.send(b"9")
        prog.pump_until(lambda: "AHX" in emu.text() and "1/2" in emu.text(), what="the after-hours view")
        prog.pump(0.3)
        check("after-hours view")
        prog.send(b"/ah")
        prog.pump_until(lambda: "Search: ah_" in emu.text(), what="the search line")
        check("search")
        prog.send(b"\r")
        prog.pump_until(lambda: "Filter: ah" in emu.text(), what="the filter")
        check("filter")
        quit_cleanly(prog, emu)


def colours_sent(emu):
    """The palette indices and RGB colours of every cell on the screen."""
    return {c for y in range(HEIGHT) for cell in emu.row_cells(y) for c in (cell.fg, cell.bg) if c is not None}


# A dark terminal that says so gets exactly the specified colours; a light one gets colours
# that read in every palette, bold as bright included, on its own background and on a stripe
# a few percent darker than it.
def test_light_and_dark_terminals_pass_the_contrast_rule():
    def on(kind, background):
        return [t for t in themes(kind) if t.background == background]

    cases = [  # (answered background, TERM, COLORTERM, themes with that background)
        ((0, 0, 0), "xterm-256color", "truecolor", on("dark", (0, 0, 0))),
        ((255, 255, 255), "xterm-256color", "truecolor", on("light", (255, 255, 255))),
        ((255, 255, 255), "xterm-256color", None, on("light", (255, 255, 255))),
        ((238, 238, 236), "xterm-256color", "truecolor", on("light", (238, 238, 236))),
    ]
    specified = {("i", i) for i in (0, 1, 2, 3, 6, 8, 15)}
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_market_scenario(tmp)) as sim:
        for background, term, colorterm, checked_themes in cases:
            assert checked_themes, background
            emu = Emulator(WIDTH, HEIGHT, background=background, foreground=checked_themes[0].foreground)
            where = f"{background} {term} {colorterm}"
            stripes = set()

            def check(view):
                # The specified look draws black on white and on cyan bold: bold as bright
                # turns that text gray, so only a light theme is held to it.
                bold_modes = (False,) if background == (0, 0, 0) else (False, True)
                assert check_readable(emu, checked_themes, f"{where}, {view}", bold_modes) > 200, emu.text()
                tabs = {("i", 0), ("i", 6), ("i", 15), ("i", 16), ("i", 44), ("i", 231)}
                stripes.update(c.bg for y in range(HEIGHT) for c in emu.row_cells(y) if c.bg and c.bg not in tabs)
                if background == (0, 0, 0):
                    assert colours_sent(emu) <= specified | {("rgb", (20, 20, 28))}, colours_sent(emu)

            check_every_screen(sim, emu, env_for(term, colorterm), check)
            assert len(stripes) == 1, f"{where}: {stripes}"
            (stripe,) = stripes
            if background == (0, 0, 0):
                assert stripe == ("rgb", (20, 20, 28)), stripe
                continue
            # The light stripe: the background a few percent darker (1.15:1 like the dark stripe
            # on black), on 256 colours the nearest index darker than the background.
            assert stripe[0] == ("rgb" if colorterm else "i"), stripe
            ratio = contrast(emu.rgb_of(stripe, None), background)
            assert 1.1 <= ratio <= 1.25, f"{where}: stripe {stripe} {ratio:.2f}:1 from the background"


# No OSC 11 answer (tmux, GNU screen, a slow link), no COLORFGBG or a fixed dark one
# (qterminal): every cell reads on a black and on a white default alike, in every palette,
# while the stripe stays the dark one of the specified look.
def test_unknown_background_reads_on_dark_and_light_defaults():
    checked_themes = themes("dark") + themes("light")
    cases = [("xterm-256color", "truecolor", None, ("rgb", (20, 20, 28))),
             ("xterm-256color", None, "15;0", ("i", 233))]
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_market_scenario(tmp)) as sim:
        for term, colorterm, colorfgbg, stripe in cases:
            emu = Emulator(WIDTH, HEIGHT, answer_osc11=False)
            env = env_for(term, colorterm)
            if colorfgbg:
                env["COLORFGBG"] = colorfgbg
            where = f"{term} {colorterm} COLORFGBG={colorfgbg}"

            def check(view):
                assert check_readable(emu, checked_themes, f"{where}, {view}") > 200, emu.text()
                if view == "All view":
                    assert stripe in colours_sent(emu), f"{where}: no stripe {stripe}: {colours_sent(emu)}"

            check_every_screen(sim, emu, env, check)


def test_screen_without_colorterm_gets_no_rgb():
    cases = [  # (TERM, COLORTERM, STY, a 256-colour stripe expected)
        ("screen", None, None, False),
        ("xterm-256color", None, None, True),
        # GNU screen passes on the COLORTERM of the terminal it runs in but has no direct colour.
        ("screen.xterm-256color", "truecolor", "4242.pts-3.host", True),
        ("screen", "truecolor", "4242.pts-3.host", False),
    ]
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        for term, colorterm, sty, high_index in cases:
            emu = Emulator(WIDTH, HEIGHT)
            env = env_for(term, colorterm)
            if sty:
                env["STY"] = sty
            with run_vornel(sim, emu, env, lambda: final_figures_shown(emu), term) as prog:
                prog.pump(0.3)
                assert not emu.sent_rgb(), f"{term} {colorterm} {sty}: RGB sent"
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
               test_unknown_background_reads_on_dark_and_light_defaults,
               test_screen_without_colorterm_gets_no_rgb,
               test_keys_typed_while_asked_are_kept_and_late_answers_are_not_keys,
               test_ambiguous_wide_terminal_gets_narrow_frame_and_marks])


if __name__ == "__main__":
    main()
