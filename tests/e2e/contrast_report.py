"""The contrast figures of vornel's screen in the default palettes of common terminals, as the
tests' emulator draws it: for each palette, dark and light, with the background answered
(OSC 11) and unanswered, bold drawn bright or not, the lowest WCAG contrast of plain text
(default colour, black, white; 4.5:1 wanted) and of coloured text (3:1 wanted) over the All
view with its stripes, the after-hours view, a search and a filter, and the cells below.

    VORNEL_BIN=build/plain/vornel SCANNER_SIM_BIN=build/plain/tools/scanner-sim/scanner-sim \\
        python3 tests/e2e/contrast_report.py
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Emulator, readability, themes  # noqa: E402
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary  # noqa: E402
from test_screen import write_scenario as write_market_scenario  # noqa: E402
from test_terminal_emulator import HEIGHT, WIDTH, check_every_screen, env_for  # noqa: E402


def worst_over_screens(sim, emu, checked_themes):
    """{(theme name, bold as bright): [lowest plain, lowest coloured, cells failing]} over every screen."""
    worst = {}

    def check(view):
        for theme in checked_themes:
            for bold in (False, True):
                _, plain, colour, bad = readability(emu, theme, bold)
                w = worst.setdefault((theme.name, bold), [21.0, 21.0, 0])
                w[0], w[1], w[2] = min(w[0], plain), min(w[1], colour), w[2] + len(bad)

    check_every_screen(sim, emu, env_for(), check)
    return worst


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    rows = []
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_market_scenario(tmp)) as sim:
        for kind in ("dark", "light"):
            for background in sorted({t.background for t in themes(kind)}):
                group = [t for t in themes(kind) if t.background == background]
                emu = Emulator(WIDTH, HEIGHT, background=background, foreground=group[0].foreground)
                for (name, bold), w in worst_over_screens(sim, emu, group).items():
                    rows.append(("answered", name, bold, *w))
        emu = Emulator(WIDTH, HEIGHT, answer_osc11=False)
        for (name, bold), w in worst_over_screens(sim, emu, themes("dark") + themes("light")).items():
            rows.append(("unanswered", name, bold, *w))
    print(f"{'background':<11} {'palette':<17} {'bold':<6} {'plain':>6} {'colour':>7} {'cells below':>11}")
    for answer, name, bold, plain, colour, bad in sorted(rows, key=lambda r: (r[0], r[1], r[2])):
        print(f"{answer:<11} {name:<17} {'bright' if bold else 'as is':<6} {plain:6.2f} {colour:7.2f} {bad:11d}")


if __name__ == "__main__":
    main()
