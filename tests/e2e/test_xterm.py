"""The real vornel in a real xterm under Xvfb against scanner-sim on loopback, on a dark and
on a light (xterm's default black on white) theme: one screenshot each (xterm-dark.png,
xterm-light.png in the working directory), with the stripe's and the table header's pixels
sampled. Then GNU screen inside the real xterm with COLORTERM=truecolor set, as a user's
shell passes it on: the stripes come as 256-colour values, no row is faint, and the
background xterm reports through screen is learnt (screenshots screen-dark.png,
screen-light.png). Exits 77 (skipped) where Xvfb, xterm or screen is missing or no display
can start."""

import collections
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import contrast  # noqa: E402
from harness import SCANNER_SIM_BIN, VORNEL_BIN, ScannerSim, require_binary, run_tests  # noqa: E402
from screenshot import grab  # noqa: E402
from test_terminal_emulator import write_scenario  # noqa: E402

COLS, ROWS = 100, 24
HEADER_ROW = 9  # summary 6 rows, the table's top border, the tab bar, a blank line
THEMES = {
    # name: (xterm colours, stripe RGB in 24-bit colour, the same in 256 colours, default background, header text)
    "dark": (["-bg", "black", "-fg", "gray90"], (20, 20, 28), (18, 18, 18), (0, 0, 0), (255, 255, 255)),
    # The light stripe is white a few percent darker; in 256 colours the nearest gray below white.
    "light": ([], (239, 239, 239), (238, 238, 238), (255, 255, 255), (0, 0, 0)),
}


def direct_colour_entry():
    """xterm-direct (24-bit, from ncurses-term) when this system has it, else xterm-256color."""
    found = subprocess.run(["infocmp", "xterm-direct"], capture_output=True).returncode == 0
    return "xterm-direct" if found else "xterm-256color"


def skip(why):
    print(f"SKIP: {why}")
    raise SystemExit(77)


class Xvfb:
    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                                         "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([read_fd], [], [], 0.5)[0]:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        if not number.strip():
            self.stop()
            skip("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def stripe_band(image, stripe):
    """(first row, height) of the first run of pixel rows that are mostly the stripe colour."""
    y0 = None
    for y in range(image.height):
        row = image.pixels[y]
        share = sum(1 for px in row if px == stripe) / len(row)
        if share > 0.3:
            if y0 is None:
                y0 = y
        elif y0 is not None:
            return y0, y - y0
    return None


def screenshot_when_drawn(display, stripe, what):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        image = grab(display)
        band = stripe_band(image, stripe)
        if band and band[1] >= 8:
            time.sleep(0.5)  # the ticks of the scenario settle
            image = grab(display)
            band = stripe_band(image, stripe)
            if band:
                return image, band
        time.sleep(0.3)
    raise AssertionError(f"no stripe {stripe} on the {what} screen")


# xterm drops COLORTERM from its children: 24-bit colour is known from the terminfo entry
# xterm-direct (its RGB flag), as a user who sets that TERM gets it; without that entry the
# 256-colour stripe is looked for.
def test_xterm_dark_and_light():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        x = Xvfb()
        try:
            term = direct_colour_entry()
            for name, (colours, rgb_stripe, indexed_stripe, background, header_ink) in THEMES.items():
                stripe = rgb_stripe if term == "xterm-direct" else indexed_stripe
                status = os.path.join(tmp, f"{name}.status")
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": x.display, "LANG": "C.UTF-8",
                       "HOME": tmp}
                command = f"'{VORNEL_BIN}' --url '{sim.url()}'; echo $? > '{status}'"
                xterm = subprocess.Popen(["xterm", *colours, "-tn", term, "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry",
                                          f"{COLS}x{ROWS}+0+0", "-e", "sh", "-c", command], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    image, (y0, h) = screenshot_when_drawn(x.display, stripe, name)
                    image.write_png(os.path.join(os.getcwd(), f"xterm-{name}.png"))
                    # Data rows start below the header; the first stripe is the second data row.
                    header = [px for y in range(y0 - 2 * h, y0 - h) for px in image.pixels[y][: image.width // 2]]
                    counts = collections.Counter(header).most_common()
                    assert counts[0][0] == background, f"{name}: header background {counts[:3]}"
                    assert header_ink in dict(counts), f"{name}: header text colour missing {counts[:5]}"
                    assert contrast(header_ink, background) >= 4.5
                    band = [px for y in range(y0, y0 + h) for px in image.pixels[y]]
                    ink = [px for px, _ in collections.Counter(band).most_common() if px != stripe and px != background]
                    darkest_or_lightest = max(ink, key=lambda px: contrast(px, stripe))
                    assert contrast(darkest_or_lightest, stripe) >= 4.5, f"{name}: stripe text {ink[:5]}"
                finally:
                    xterm.terminate()
                    xterm.wait(10)
        finally:
            x.stop()


def brightest(pixels):
    return max(pixels, key=lambda px: sum(px))


# GNU screen 4.09 has no direct colour and reads "48;2;20;20;28" as faint text: inside it
# the COLORTERM a user's shell passes on must not count. screen answers the device
# attributes query itself and passes the background query on to xterm, whose answer comes
# after: the background is still learnt.
def test_gnu_screen_inside_xterm_with_colorterm_truecolor():
    with tempfile.TemporaryDirectory() as tmp, ScannerSim("--scenario", write_scenario(tmp)) as sim:
        screendir = os.path.join(tmp, "screens")
        os.mkdir(screendir, 0o700)
        rc = os.path.join(tmp, "screenrc")
        with open(rc, "w") as f:
            f.write("startup_message off\nautodetach off\n")
        x = Xvfb()
        try:
            for name, (colours, _, indexed_stripe, background, _) in THEMES.items():
                script = os.path.join(tmp, f"{name}.sh")
                with open(script, "w") as f:
                    f.write(f"echo \"$TERM $STY\" > '{tmp}/{name}.env'\n'{VORNEL_BIN}' --url '{sim.url()}'\n")
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": x.display, "LANG": "C.UTF-8",
                       "HOME": tmp, "SCREENDIR": screendir}
                session = f"vornel-{name}"
                inner = f"COLORTERM=truecolor exec screen -S {session} -c '{rc}' sh '{script}'"
                xterm = subprocess.Popen(["xterm", *colours, "-tn", "xterm-256color", "-fa", "DejaVu Sans Mono", "-fs",
                                          "11", "-geometry", f"{COLS}x{ROWS}+0+0", "-e", "sh", "-c", inner], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    image, (y0, h) = screenshot_when_drawn(x.display, indexed_stripe, f"screen {name}")
                    image.write_png(os.path.join(os.getcwd(), f"screen-{name}.png"))
                    with open(os.path.join(tmp, f"{name}.env")) as f:
                        print(f"{name}: TERM and STY inside screen: {f.read().strip()}")
                    # The stripe row's text is as bright (dark theme) or as dark (light
                    # theme) as the unstriped row's above it: nothing drawn faint.
                    band = [px for y in range(y0, y0 + h) for px in image.pixels[y] if px != indexed_stripe]
                    above = [px for y in range(y0 - h, y0) for px in image.pixels[y] if px != background]
                    if name == "dark":
                        assert brightest(band) == brightest(above), f"faint stripe text {brightest(band)}"
                    else:
                        assert min(band, key=sum) == min(above, key=sum), f"faint stripe text {min(band, key=sum)}"
                    ink = max(band, key=lambda px: contrast(px, indexed_stripe))
                    assert contrast(ink, indexed_stripe) >= 4.5, f"{name}: stripe text {ink}"
                finally:
                    subprocess.run(["screen", "-S", session, "-X", "quit"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=10)
                    xterm.terminate()
                    xterm.wait(10)
        finally:
            x.stop()


def main():
    require_binary(VORNEL_BIN, "VORNEL_BIN")
    require_binary(SCANNER_SIM_BIN, "SCANNER_SIM_BIN")
    for tool in ("Xvfb", "xterm", "xwd", "screen"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    run_tests([test_xterm_dark_and_light, test_gnu_screen_inside_xterm_with_colorterm_truecolor])


if __name__ == "__main__":
    main()
