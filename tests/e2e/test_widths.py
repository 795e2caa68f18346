"""The real vornel on a pty drawn by the tests' own terminal emulator (emulator.py), against
scanner-sim on loopback, with symbols and sectors whose widths terminals judge otherwise
than vornel: a soft hyphen, U+0600, U+2028, a noncharacter, an emoji newer than the
terminal, half a flag, a keycap, a ZWJ sequence, ambiguous characters, CJK. Replayed into
terminals whose width rule differs in each direction (emoji one column and ZWJ sequences
four; emoji two columns and sequences joined; ambiguous characters wide), every figure of
every table row and of the summary panel reads right after several ticks and after a view
switch; U+200B, U+0000 and U+202E in symbols show as U+FFFD; the 12-byte cut of a sector
name never splits a flag."""

import json
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Emulator, PtyProgram  # noqa: E402
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests  # noqa: E402

WIDTH, HEIGHT = 100, 30
SUMMARY_ROWS = 6
REPLACEMENT = "\ufffd"

# (symbol, sector, chg, dvol, hodc): one row each, all priced; vpm 100 + index marks the row.
ROWS = [
    ("SH\u00adYT", "Shy", 1.5, 6.2e6, 12),
    ("\u0600AR", "Arab", -1.5, 6.2e6, 1),
    ("LS\u2028X", "Sep", 0.5, 6.2e6, 1),
    ("NC\uffff", "Non", -0.5, 6.2e6, 1),
    ("\U0001fae8SHK", "New", 2.5, 143.0e6, 1),
    ("FL\U0001f1ef", "Flags\U0001f1ef\U0001f1f5", 9.0, 6.2e6, 11),
    ("1\ufe0f\u20e3KEY", "1\ufe0f\u20e3Tech", -8.0, 1.234e9, 1),
    ("\U0001f468\u200d\U0001f4bbDEV", "Dev", 1.0, 9.87e9, 1),
    ("\u03b1\u03a9\u00b1", "\u03b1\u03a9\u00b1Metal", 7.0, 6.2e6, 1),
    ("\u2460\u2461X", "Circ", -2.0, 6.2e6, 10),
    ("\u682a\u5f0f", "\u682a\u5f0f\u4f1a\u793e", -2.5, 6.2e6, 1),
    ("AAPL\u200b", "Zw", 0.25, 6.2e6, 1),
    ("AAPL\u0000", "Nul", -0.25, 6.2e6, 1),
    ("\u202eLPAA", "Rlo", 0.75, 6.2e6, 1),
    ("AAPL", "Plain", -0.75, 6.2e6, 1),
    ("PLAIN", "Plain2", 1.25, 6.2e6, 1),
]
TICKS = 3

# How the symbols that hold a code point vornel does not draw read in the Sym column.
REPLACED = {"AAPL\u200b": " AAPL" + REPLACEMENT, "AAPL\u0000": " AAPL" + REPLACEMENT,
            "\u202eLPAA": " " + REPLACEMENT + "LPAA", "AAPL": " AAPL", "SH\u00adYT": " SH" + REPLACEMENT + "YT"}


def last_of(index, tick):
    return 10.0 + index * 1.25 + tick * 0.5


def row_json(index, tick):
    sym, sector, chg, dvol, hodc = ROWS[index]
    last = last_of(index, tick)
    return {"sym": sym, "last": last, "chg": chg, "vol": 3_000_000 + (len(ROWS) - index) * 20_000,
            "hod": last + 1.0, "hodc": hodc, "dvol": dvol, "tc": 1, "vpm": 100 + index, "rvol": 1.5 + index * 0.1,
            "gap": index * 0.25 - 2.0, "sector": sector}


def write_scenario(directory):
    path = os.path.join(directory, "odd-widths.scenario")
    with open(path, "w", encoding="ascii") as f:
        for tick in range(TICKS):
            rows = [row_json(i, tick) for i in range(len(ROWS))]
            message = {"type": "snapshot" if tick == 0 else "update", "symbols": rows}
            f.write("text " + json.dumps(message, ensure_ascii=True, separators=(",", ":")) + "\n")
            f.write("wait 500\n")
        f.write("silent\n")
    return path


# The number formats, independent of vornel's code.
def price(x):
    return "-" if x == 0 else f"{x:.4f}" if x < 1 else f"{x:.2f}"


def pct(v):
    return ("+" if v >= 0 else "") + f"{v:.1f}%"


def count(n):
    if n >= 1e9:
        return f"{n / 1e9:.1f}B"
    if n >= 1e6:
        return f"{n / 1e6:.1f}M"
    return f"{n / 1e3:.0f}K" if n >= 1e3 else str(n)


def dollars(d):
    return "$" + count(d) if d >= 1e3 else f"${d:.0f}"


def expected_after_symbol(index):
    """The row from the gap after the Sym column to the right border, on the last tick."""
    r = row_json(index, TICKS - 1)
    cells = [(price(r["last"]), 8), (pct(r["chg"]), 8), (count(r["vol"]), 8), (f"{r['rvol']:.1f}x", 7),
             (pct(r["gap"]), 8), (price(r["hod"]), 8), (str(r["hodc"]), 7), (dollars(r["dvol"]), 8),
             (count(r["vpm"]), 7)]
    text = "".join(" " + value.rjust(width) for value, width in cells)
    return text + " " * (WIDTH - 2 - 85) + "|"


def row_cells(emu, y):
    return [c.ch if not c.cont else "" for c in emu.row_cells(y)]


def table_row_of(emu, index):
    """The screen row that shows ROWS[index], found by its VPM figure, or None."""
    marker = str(100 + index)
    for y in range(SUMMARY_ROWS + 4, HEIGHT - 2):
        cells = row_cells(emu, y)
        if "".join(cells[79:86]).strip() == marker:
            return y
    return None


def border(text):
    """The frame in its ASCII form, as a terminal with wide ambiguous characters gets it."""
    return text.replace("\u2502", "|")


def check_table(emu, name):
    problems = []
    for index, (sym, *_rest) in enumerate(ROWS):
        y = table_row_of(emu, index)
        if y is None:
            problems.append(f"{sym!r}: its row is not on screen (or its VPM figure is wrong)")
            continue
        cells = row_cells(emu, y)
        shown = border("".join(cells[8:]))
        if shown != expected_after_symbol(index):
            problems.append(f"{sym!r} row {y}:\n  shown {shown!r}\n  want  {expected_after_symbol(index)!r}")
        if sym in REPLACED and "".join(cells[1:8]).rstrip() != REPLACED[sym]:
            problems.append(f"{sym!r}: Sym column {''.join(cells[1:8])!r}, want {REPLACED[sym]!r}")
    assert not problems, f"{name}:\n" + "\n".join(problems) + "\n" + emu.text()


def summary_line(emu, y):
    cells = row_cells(emu, y)
    line = border("".join(cells))
    assert border(cells[-1]) == "|", f"summary line {y} does not end on the border: {line!r}"
    return line


def check_summary(emu, name):
    status, sectors, leaders, hod = (summary_line(emu, y) for y in range(1, 5))
    problems = []
    if f"{len(ROWS)} symbols" not in status:
        problems.append(f"status: {status!r}")
    if re.findall(r"[+-]\d+\.\d%", sectors) != ["+9.0%", "-8.0%", "+7.0%"] or "Flags +9.0%" not in sectors:
        problems.append(f"sectors: {sectors!r}")
    if "\U0001f1ef" in sectors or REPLACEMENT + " +9.0%" in sectors:
        problems.append(f"sectors: the flag was cut, not left out: {sectors!r}")
    if re.findall(r" (\$\d+(?:\.\d)?[KMB]?)", leaders) != ["$9.9B", "$1.2B", "$143.0M"]:
        problems.append(f"leaders: {leaders!r}")
    if re.findall(r" (\d+)x", hod) != ["12", "11", "10"] or f"{len(ROWS)} symbols" not in hod:
        problems.append(f"HOD: {hod!r}")
    for y, line in ((1, status), (2, sectors), (3, leaders), (4, hod)):
        if not re.search(r"[%BMx0-9] *\|$", line):
            problems.append(f"line {y} does not end in its last figure and blanks: {line!r}")
    assert not problems, f"{name}:\n" + "\n".join(problems) + "\n" + emu.text()


def last_tick_shown(emu):
    y = table_row_of(emu, len(ROWS) - 1)
    return y is not None and "".join(row_cells(emu, y)[9:17]).strip() == price(last_of(len(ROWS) - 1, TICKS - 1))


def all_view_selected(emu):
    return any("[8:All]" in emu.line(y) and any(c.bg is not None and c.ch == "A" for c in emu.row_cells(y))
               for y in range(SUMMARY_ROWS, HEIGHT))


# Every terminal measures the soft hyphen and U+0600 one column wide (vornel sends neither).
TERMINALS = {
    "emoji one column, ZWJ sequences four, U+1FAE8 one (old tables, foot)":
        lambda: Emulator(WIDTH, HEIGHT, emoji_width=1).with_width_rule({0xAD: 1, 0x600: 1, 0x1FAE8: 1}, False),
    "emoji two columns, ZWJ sequences joined (kitty)":
        lambda: Emulator(WIDTH, HEIGHT, emoji_width=2).with_width_rule({0xAD: 1, 0x600: 1, 0x1FAE8: 2}, True),
    "ambiguous characters wide (xterm -cjk_width, VTE set to wide)":
        lambda: Emulator(WIDTH, HEIGHT, ambiguous_width=2).with_width_rule({0xAD: 1, 0x600: 1}, False),
}


def test_every_figure_reads_right_whatever_width_the_terminal_gives():
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm-256color", "COLORTERM": "truecolor"}
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        for name, make in TERMINALS.items():
            emu = make()
            with PtyProgram([VORNEL_BIN, "--url", sim.url()], emu, env) as prog:
                prog.pump_until(lambda: last_tick_shown(emu), what=f"the last tick ({name})")
                prog.pump(0.5)
                check_table(emu, name)
                check_summary(emu, name)
                # Another view puts other rows where these were: nothing of them may stay.
                prog.send(b"8")
                prog.pump_until(lambda: all_view_selected(emu), what=f"the All view ({name})")
                prog.pump(0.5)
                check_table(emu, name + ", All view")
                check_summary(emu, name + ", All view")
                prog.send(b"q")
                assert prog.wait_exit() == 0, emu.text()


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    run_tests([test_every_figure_reads_right_whatever_width_the_terminal_gives])


if __name__ == "__main__":
    main()
