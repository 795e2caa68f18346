"""The screen of the real vornel in tmux against scanner-sim on loopback: the table region
with its tab bar, views, scrolling, search and footer counter, the colours as the terminal
receives them, and the summary panel following the live market and the connection."""

import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, Terminal, free_loopback_port,  # noqa: E402
                     require_binary, run_tests, wait_until)

WIDTH, HEIGHT = 120, 30  # wide enough for the whole tab bar and the search state
PAGE = HEIGHT - 12       # the table rows shown: the keys page by them
SYMBOLS = 40
ESC = "\x1b"


def Sim(port, *args):
    """scanner-sim on a chosen loopback port, so that it can be stopped and started again there."""
    return ScannerSim(*args, port=port)


def market_rows(symbols=SYMBOLS):
    """S00..S39: S00 is a loser priced below 1 with an absent gap, every third a loser,
    the next a gainer, the next without chg; every fourth makes new highs."""
    rows = []
    for i in range(symbols):
        row = {"sym": f"S{i:02d}", "last": 0.5 if i == 0 else 1.0 + i, "vol": 1000 * i + 500, "hod": 2.0 + i,
               "hodc": i if i % 4 == 0 else 0, "dvol": 10_000.0 * (i + 1), "tc": i, "vpm": 10 * i,
               "rvol": 2.0 if i % 2 == 0 else 1.99, "sector": "Tech" if i % 2 else "Energy"}
        if i % 3 == 0:
            row["chg"] = -1.25 - i
        elif i % 3 == 1:
            row["chg"] = 0.5 * i
        if i != 0:
            row["gap"] = 0.0
        rows.append(row)
    return rows


AFTER_HOURS = [{"sym": "AHX", "name": "After Hours X", "last": 3.0, "prev": 2.0, "chg": 50.0, "vol": 999,
                "dvol": 999.4},
               {"sym": "AHY", "last": 0.25, "prev": 0.5, "chg": -50.0, "vol": 2500, "dvol": 2_500_000.0}]


def write_scenario(directory, symbols=SYMBOLS):
    path = os.path.join(directory, "screen.scenario")
    with open(path, "w", encoding="utf-8") as f:
        f.write("text " + json.dumps({"type": "snapshot", "symbols": market_rows(symbols)}, separators=(",", ":"))
                + "\n")
        f.write("text " + json.dumps({"type": "afterhours", "symbols": AFTER_HOURS}, separators=(",", ":")) + "\n")
        f.write("silent\n")
    return path


def table_rows(screen):
    """The symbols of the table lines in screen order (the lines below the header)."""
    lines = screen.split("\n")
    header = next(i for i, line in enumerate(lines) if "│ Sym " in line)
    symbols = []
    for line in lines[header + 1:]:
        m = re.match(r"│ (\S+)", line)
        if not m or "1-9:tabs" in line:
            break
        symbols.append(m.group(1))
    return symbols


def footer(screen):
    m = re.search(r"q:quit  (\d+/\d+)", screen)
    return m.group(1) if m else None


def wait_view(term, first, counter, what):
    """Waits until the first table row and the footer counter read as given."""
    return term.wait_for(lambda s: footer(s) == counter and (table_rows(s)[:1] == ([first] if first else [])),
                         what=f"{what}: first row {first}, counter {counter}")


def start(term, sim, symbols=SYMBOLS, max_rows=None):
    job = term.run([VORNEL_BIN, "--url", sim.url()] + (["--max-rows", str(max_rows)] if max_rows else []))
    term.wait_for_text("● Connected")
    term.wait_for_text(f"{symbols} symbols")
    return job


def test_views_scroll_page_and_search():
    with tempfile.TemporaryDirectory() as tmp, Sim(free_loopback_port(), "--scenario", write_scenario(tmp)) as sim, \
            Terminal(WIDTH, HEIGHT) as term:
        job = start(term, sim)
        term.send_keys("8")  # "8:All": by symbol, so the order is known
        wait_view(term, "S00", f"1/{SYMBOLS}", "8:All")
        screen = term.capture()
        assert table_rows(screen) == [f"S{i:02d}" for i in range(PAGE)], table_rows(screen)

        term.send_keys("j", "j", "Down")
        wait_view(term, "S03", f"4/{SYMBOLS}", "three rows down")
        term.send_keys("k")
        wait_view(term, "S02", f"3/{SYMBOLS}", "one row up")
        term.send_keys("PageDown")
        wait_view(term, f"S{2 + PAGE:02d}", f"{3 + PAGE}/{SYMBOLS}", "page down")
        term.send_keys("PageDown")  # held at total - page: the last row shows at the bottom
        last = SYMBOLS - PAGE
        screen = wait_view(term, f"S{last:02d}", f"{last + 1}/{SYMBOLS}", "page down to the end")
        assert table_rows(screen) == [f"S{i:02d}" for i in range(last, SYMBOLS)], table_rows(screen)
        term.send_keys("PageDown")
        wait_view(term, f"S{last:02d}", f"{last + 1}/{SYMBOLS}", "page down at the end")
        term.send_keys("PageUp")
        wait_view(term, f"S{last - PAGE:02d}", f"{last - PAGE + 1}/{SYMBOLS}", "page up")

        term.send_keys("/")
        term.wait_for_text("[9:AH]  Search: _")
        wait_view(term, "S00", f"1/{SYMBOLS}", "search opened")
        term.type_text("s1")  # upper-cased for the match: S10..S19
        term.wait_for_text("Search: s1_")
        wait_view(term, "S10", "1/10", "search s1")
        term.send_keys("Enter")
        screen = term.wait_for_text("[9:AH]  Filter: s1")
        assert "Search:" not in screen
        wait_view(term, "S10", "1/10", "filter kept")
        term.send_keys("2")  # gainers among S10..S19: chg > 0 for i % 3 == 1, largest first
        wait_view(term, "S19", "1/4", "gainers with the filter")
        assert table_rows(term.capture()) == ["S19", "S16", "S13", "S10"]
        term.send_keys("Escape")
        screen = term.wait_for(lambda s: "Filter:" not in s, what="filter cleared")
        gainers = sum(1 for i in range(SYMBOLS) if i % 3 == 1)
        wait_view(term, "S37", f"1/{gainers}", "gainers without the filter")

        term.send_keys("9")
        screen = wait_view(term, "AHX", "1/2", "after-hours view")
        assert "│ Sym     Last     Chg%     Prev     Vol      $Vol" in screen, screen
        assert re.search(r"│ AHX +3\.00 +\+50\.0% +2\.00 +999 +\$999 ", screen), screen
        assert re.search(r"│ AHY +0\.2500 +-50\.0% +0\.5000 +2K +\$2\.5M ", screen), screen
        term.send_keys("q")
        assert job.exit_status() == 0


def test_paging_and_scrolling_reach_the_last_row():
    """At 120x40 the table shows 28 rows; with 50 rows in the view, paging or scrolling to
    the end shows rows 23 to 50 with the counter 23/50."""
    symbols, page = 50, 40 - 12
    with tempfile.TemporaryDirectory() as tmp, \
            Sim(free_loopback_port(), "--scenario", write_scenario(tmp, symbols)) as sim, Terminal(120, 40) as term:
        job = start(term, sim, symbols)
        term.send_keys("8")
        screen = wait_view(term, "S00", f"1/{symbols}", "8:All")
        first_page = table_rows(screen)
        assert first_page == [f"S{i:02d}" for i in range(page)], first_page
        term.send_keys("PageDown")  # 28 rows down, held at 50 - 28
        screen = wait_view(term, "S22", f"23/{symbols}", "paged to the end")
        assert table_rows(screen) == [f"S{i:02d}" for i in range(22, symbols)], table_rows(screen)
        term.send_keys("PageDown")
        wait_view(term, "S22", f"23/{symbols}", "paged at the end")
        term.send_keys("PageUp")
        wait_view(term, "S00", f"1/{symbols}", "back at the top")
        term.send_keys(*["j"] * 30)  # held at the end after 22
        screen = wait_view(term, "S22", f"23/{symbols}", "scrolled to the end")
        assert table_rows(screen)[-1] == "S49", table_rows(screen)
        term.send_keys("q")
        assert job.exit_status() == 0


def test_narrow_terminal_search_line_and_control_j():
    """At 80x24 the tabs that are not selected shrink to their digit, so the search and
    filter text are visible; Control+J scrolls down, and types "j" in the search line."""
    with tempfile.TemporaryDirectory() as tmp, Sim(free_loopback_port(), "--scenario", write_scenario(tmp)) as sim, \
            Terminal(80, 24) as term:
        job = start(term, sim)
        term.wait_for_text("│[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]")  # 88 columns do not fit in 78
        term.send_keys("8")
        screen = wait_view(term, "S00", f"1/{SYMBOLS}", "8:All")
        assert "│[1] [2] [3] [4] [5] [6] [7] [8:All] [9]" in screen, screen
        assert table_rows(screen) == [f"S{i:02d}" for i in range(12)], table_rows(screen)
        term.send_keys("PageDown")  # the row just below the last one visible comes to the top
        wait_view(term, "S12", f"13/{SYMBOLS}", "one page down")
        term.send_keys("PageUp")
        wait_view(term, "S00", f"1/{SYMBOLS}", "one page up")
        term.send_keys("C-j")
        wait_view(term, "S01", f"2/{SYMBOLS}", "Control+J scrolled down")
        term.send_keys("C-j", "C-j")
        wait_view(term, "S03", f"4/{SYMBOLS}", "Control+J twice more")

        term.type_text("/ab")
        screen = term.wait_for_text("Search: ab_")
        assert "│[1] [2] [3] [4] [5] [6] [7] [8:All] [9]  Search: ab_" in screen, screen
        term.send_keys("C-j")  # typed into the search text, the search line stays open
        screen = term.wait_for_text("Search: abj_")
        term.send_keys("BSpace", "BSpace", "BSpace")
        term.type_text("s1")
        wait_view(term, "S10", "1/10", "search s1")
        term.send_keys("Enter")
        screen = term.wait_for_text("[9]  Filter: s1")
        assert "Search:" not in screen
        term.send_keys("Escape")
        screen = term.wait_for(lambda s: "Filter:" not in s, what="filter cleared")
        term.send_keys("q")
        assert job.exit_status() == 0


def styled_cells(line):
    """The visible characters of one captured line with escapes, each with the style in
    force: (char, fg, bg, bold, underlined); colours as "default", an index, or (r, g, b)."""
    cells = []
    fg, bg, bold, underlined = "default", "default", False, False
    i = 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
        if not m:
            cells.append((line[i], fg, bg, bold, underlined))
            i += 1
            continue
        i += m.end()
        params = [int(p) if p else 0 for p in m.group(1).split(";")]
        k = 0
        while k < len(params):
            p = params[k]
            if p == 0:
                fg, bg, bold, underlined = "default", "default", False, False
            elif p == 1:
                bold = True
            elif p == 4:
                underlined = True
            elif p == 22:
                bold = False
            elif p == 24:
                underlined = False
            elif 30 <= p <= 37:
                fg = p - 30
            elif 90 <= p <= 97:
                fg = p - 90 + 8
            elif 40 <= p <= 47:
                bg = p - 40
            elif 100 <= p <= 107:
                bg = p - 100 + 8
            elif p == 39:
                fg = "default"
            elif p == 49:
                bg = "default"
            elif p in (38, 48):
                if params[k + 1] == 5:
                    colour, k = params[k + 2], k + 2
                else:
                    colour, k = tuple(params[k + 2:k + 5]), k + 4
                if p == 38:
                    fg = colour
                else:
                    bg = colour
            k += 1
    return cells


def styles_of(cells, text):
    """The styles (without the character) of the cells that show `text`, found in the line."""
    shown = "".join(c[0] for c in cells)
    at = shown.find(text)
    assert at >= 0, f"{text!r} not in {shown!r}"
    return {c[1:] for c in cells[at:at + len(text)]}


# tmux does not say its background (no OSC 11 answer), so vornel draws what reads on a
# black and on a white one alike: text given as white in the default colour, the palette
# colours as fixed 256-colour values of middle lightness, the selected tabs in fixed
# black on fixed white or cyan; the stripe stays the dark one.
WHITE, BLACK, RED, GREEN, YELLOW, CYAN, DARK_GRAY = "default", 16, 196, 65, 100, 31, 244
TAB_WHITE, TAB_CYAN = 231, 44
STRIPE = (20, 20, 28)


def test_colours_reach_the_terminal():
    with tempfile.TemporaryDirectory() as tmp, Sim(free_loopback_port(), "--scenario", write_scenario(tmp)) as sim, \
            Terminal(WIDTH, HEIGHT) as term:
        job = start(term, sim)
        term.send_keys("8")
        wait_view(term, "S00", f"1/{SYMBOLS}", "8:All")
        plain = term.capture().split("\n")
        lines = [styled_cells(line) for line in term.capture(escapes=True).split("\n")]
        row0 = next(i for i, line in enumerate(plain) if line.startswith("│ S00 "))
        first, second, header = lines[row0], lines[row0 + 1], lines[row0 - 1]
        inner = slice(1, WIDTH - 1)

        assert styles_of(first, " S00   ") == {(WHITE, "default", True, False)}
        assert styles_of(first, "-1.2%") == {(RED, "default", False, False)}
        assert styles_of(first, "2.0x") == {(CYAN, "default", False, False)}
        assert styles_of(first, "0.5000") == {("default", "default", False, False)}
        # The stripes cover the whole line inside the border, the first line shown has none.
        assert {c[2] for c in second[inner]} == {STRIPE}, {c[2] for c in second[inner]}
        assert {c[2] for c in first[inner]} == {"default"}
        assert styles_of(second, "+0.5%") == {(GREEN, STRIPE, False, False)}
        # The whole header line: white, bold, underlined.
        assert {c[1:] for c in header[inner]} == {(WHITE, "default", True, True)}, {c[1:] for c in header[inner]}

        tabs = next(line for line, text in zip(lines, plain) if "[8:All]" in text)
        assert styles_of(tabs, "[8:All]") == {(BLACK, TAB_WHITE, True, False)}
        assert styles_of(tabs, "[1:Volume]") == {(DARK_GRAY, "default", False, False)}
        assert styles_of(tabs, "[9:AH]") == {(DARK_GRAY, "default", False, False)}
        status = next(line for line, text in zip(lines, plain) if "●" in text)
        assert styles_of(status, "●") == {(GREEN, "default", False, False)}
        foot = next(line for line, text in zip(lines, plain) if "1-9:tabs" in text)
        assert styles_of(foot, "PgUp/PgDn") == {(YELLOW, "default", False, False)}
        assert styles_of(foot, f"1/{SYMBOLS}") == {(DARK_GRAY, "default", False, False)}

        term.send_keys("9")
        wait_view(term, "AHX", "1/2", "after-hours view")
        plain = term.capture().split("\n")
        lines = [styled_cells(line) for line in term.capture(escapes=True).split("\n")]
        header = next(line for line, text in zip(lines, plain) if "│ Sym " in text)
        assert {c[1:] for c in header[inner]} == {(CYAN, "default", True, True)}
        tabs = next(line for line, text in zip(lines, plain) if "[9:AH]" in text)
        assert styles_of(tabs, "[9:AH]") == {(BLACK, TAB_CYAN, True, False)}
        ahx = next(line for line, text in zip(lines, plain) if text.startswith("│ AHX "))
        assert styles_of(ahx, "2.00") == {(DARK_GRAY, "default", False, False)}  # Prev
        assert styles_of(ahx, "+50.0%") == {(GREEN, "default", False, False)}

        term.send_keys("/")
        term.type_text("ah")
        screen = term.wait_for_text("Search: ah_")
        line = next(styled_cells(e) for e, t in zip(term.capture(escapes=True).split("\n"), screen.split("\n"))
                    if "Search: ah_" in t)
        assert styles_of(line, "Search: ah_") == {(YELLOW, "default", False, False)}
        term.send_keys("Enter")
        screen = term.wait_for_text("Filter: ah")
        line = next(styled_cells(e) for e, t in zip(term.capture(escapes=True).split("\n"), screen.split("\n"))
                    if "Filter: ah" in t)
        assert styles_of(line, "Filter: ah") == {(CYAN, "default", False, False)}
        term.send_keys("q")
        assert job.exit_status() == 0


def status_counts(screen):
    m = re.search(r"● (Connected|Disconnected)  │  (\d+) symbols  │  ▲ (\d+)  ▼ (\d+)  ─ (\d+)", screen)
    return m.groups() if m else None


def test_summary_follows_market_and_connection():
    port = free_loopback_port()
    symbols = 300
    sim = Sim(port, "--symbols", str(symbols), "--rate", "20")
    try:
        with Terminal(WIDTH, HEIGHT) as term:
            job = term.run([VORNEL_BIN, "--url", sim.url()])
            # Connected shows a moment before the snapshot is applied: wait for both.
            screen = term.wait_for(lambda s: (status_counts(s) or ("", "0"))[:2] != ("Connected", "0")
                                   and (status_counts(s) or ("",))[0] == "Connected", what="connected with rows")
            first = status_counts(screen)
            assert re.search(r"Sectors:  \S", screen) and "$ Leaders:  " in screen and "HOD Breaks:  " in screen
            # The market moves: the breadth or the lists change.
            summary = lambda s: "\n".join(s.split("\n")[1:5])  # noqa: E731
            term.wait_for(lambda s: summary(s) != summary(screen), what="summary moving with the market")

            sim.stop()
            screen = term.wait_for(lambda s: (status_counts(s) or ("",))[0] == "Disconnected", what="disconnected")
            counts = status_counts(screen)
            assert int(counts[1]) > 0, counts  # rows kept and still counted
            dot = next(styled_cells(line) for line in term.capture(escapes=True).split("\n") if "●" in line)
            assert styles_of(dot, "●") == {(RED, "default", False, False)}
            assert first[1] != "0"

            sim = Sim(port, "--symbols", str(symbols), "--rate", "20")
            started = time.monotonic()
            term.wait_for(lambda s: (status_counts(s) or ("",))[0] == "Connected", timeout=9.0,
                          what="connected again after the retry delay")
            print(f"reconnected {time.monotonic() - started:.1f} s after the restart", flush=True)
            term.send_keys("q")
            assert job.exit_status() == 0
    finally:
        sim.stop()


if __name__ == "__main__":
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    run_tests([test_views_scroll_page_and_search, test_paging_and_scrolling_reach_the_last_row,
               test_narrow_terminal_search_line_and_control_j, test_colours_reach_the_terminal,
               test_summary_follows_market_and_connection])
