"""A small terminal emulator of the tests' own, fed by a pty: it places text by a configurable
width rule, keeps each cell's colours, answers the queries a program may send (device
attributes, background colour, cursor position) as configured, and records what it was sent
(RGB colours, palette indices, the cursor when the alternate screen is left).

    emu = Emulator(80, 24, background=(255, 255, 255), emoji_width=1)
    with PtyProgram([VORNEL_BIN, ...], emu, env) as prog:
        prog.pump_until(lambda: "quillmark" in emu.text())
"""

import codecs
import fcntl
import os
import select
import struct
import termios
import time
import unicodedata

# xterm's default palette (XTerm*color0 .. color15).
XTERM_PALETTE = [
    (0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0), (0, 0, 238), (205, 0, 205), (0, 205, 205), (229, 229, 229),
    (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0), (92, 92, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]

VS16 = "\ufe0f"
ZWJ = "\u200d"


def palette_rgb(index, palette=None):
    """The RGB of a 256-colour index: the first 16 from `palette` (xterm's by default), the
    cube and the gray ramp as every terminal here has them."""
    if index < 16:
        return (palette or XTERM_PALETTE)[index]
    if index < 232:
        i = index - 16
        levels = [0, 95, 135, 175, 215, 255]
        return (levels[i // 36], levels[(i // 6) % 6], levels[i % 6])
    v = 8 + 10 * (index - 232)
    return (v, v, v)


def luminance(rgb):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    """WCAG contrast ratio of two colours."""
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


class Cell:
    __slots__ = ("ch", "fg", "bg", "bold", "cont")

    def __init__(self, ch=" ", fg=None, bg=None, bold=False, cont=False):
        self.ch, self.fg, self.bg, self.bold, self.cont = ch, fg, bg, bold, cont


class Emulator:
    """`background`: the RGB answered to OSC 11 (None: no answer) and the default background;
    `foreground` the default text colour. `emoji_width`: columns of an emoji presentation
    sequence (a character with U+FE0F). `ambiguous_width`: columns of East Asian ambiguous
    characters. `answer_da1`, `answer_cpr`: whether those queries are answered.
    `on_query(name)` may return extra bytes to send before the answer (keys typed meanwhile)."""

    def __init__(self, width, height, background=(0, 0, 0), foreground=(229, 229, 229), answer_osc11=True,
                 emoji_width=2, ambiguous_width=1, answer_da1=True, answer_cpr=True):
        self.width, self.height = width, height
        self.background, self.foreground = background, foreground
        self.answer_osc11 = answer_osc11
        self.emoji_width, self.ambiguous_width = emoji_width, ambiguous_width
        self.answer_da1, self.answer_cpr = answer_da1, answer_cpr
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.state = "ground"
        self.seq = ""
        self.x = self.y = 0
        self.pen = (None, None, False)
        self.last = None  # (x, y) of the last cell written, for joining marks
        self.sgr_seen = []  # every SGR parameter list
        self.left_alternate_at = None  # cursor (x, y) when ESC[?1049l arrived
        self.queries = []  # the queries seen, in order
        self.deferred = []  # (time, bytes): answers to send later
        self.delay = {}  # query name -> seconds to delay its answer
        self.clear()

    # --- the screen -------------------------------------------------------------------
    def clear(self):
        self.cells = [[Cell() for _ in range(self.width)] for _ in range(self.height)]

    def row_cells(self, y):
        return self.cells[y]

    def text(self):
        return "\n".join(self.line(y) for y in range(self.height))

    def line(self, y):
        return "".join(c.ch for c in self.cells[y] if not c.cont)

    def rgb_of(self, colour, default):
        if colour is None:
            return default
        if colour[0] == "i":
            return palette_rgb(colour[1])
        return colour[1]

    def drawn_colours(self, cell):
        """(text RGB, background RGB) of a cell as this terminal shows it."""
        return self.rgb_of(cell.fg, self.foreground), self.rgb_of(cell.bg, self.background)

    # --- input ------------------------------------------------------------------------
    def feed(self, data):
        """Takes the program's output; returns the bytes to answer at once."""
        out = bytearray()
        for ch in self.decoder.decode(data):
            out += self.char(ch)
        return bytes(out)

    def due_answers(self, now):
        out = b"".join(b for t, b in self.deferred if t <= now)
        self.deferred = [(t, b) for t, b in self.deferred if t > now]
        return out

    def answer(self, name, data):
        delay = self.delay.get(name, 0)
        if delay:
            self.deferred.append((time.monotonic() + delay, data))
            return b""
        return data

    def char(self, ch):
        st = self.state
        if st == "ground":
            if ch == "\x1b":
                self.state = "esc"
            elif ch == "\r":
                self.x = 0
            elif ch == "\n":
                self.y = min(self.y + 1, self.height - 1)
            elif ch == "\b":
                self.x = max(0, self.x - 1)
            elif ord(ch) >= 0x20:
                self.put(ch)
            return b""
        if st == "esc":
            self.seq = ""
            self.state = {"[": "csi", "]": "osc"}.get(ch, "ground")
            return b""
        if st == "csi":
            if "\x20" <= ch <= "\x3f":
                self.seq += ch
                return b""
            self.state = "ground"
            return self.csi(self.seq, ch)
        if st == "osc":
            if ch == "\x07":
                self.state = "ground"
                return self.osc(self.seq)
            if ch == "\x1b":
                self.state = "osc_esc"
                return b""
            self.seq += ch
            return b""
        if st == "osc_esc":
            self.state = "ground"
            return self.osc(self.seq)
        return b""

    def osc(self, body):
        if body == "11;?":
            self.queries.append("osc11")
            if self.answer_osc11 and self.background is not None:
                r, g, b = self.background
                reply = f"\x1b]11;rgb:{r:02x}{r:02x}/{g:02x}{g:02x}/{b:02x}{b:02x}\x1b\\".encode()
                return self.answer("osc11", reply)
        return b""

    def csi(self, params, final):
        nums = lambda: [int(p) if p.isdigit() else 0 for p in params.split(";")]  # noqa: E731
        if final == "H":
            p = nums() + [0, 0]
            self.y = min(max(p[0], 1), self.height) - 1
            self.x = min(max(p[1], 1), self.width) - 1
        elif final == "J" and params == "2":
            self.clear()
        elif final == "m":
            self.sgr(params)
        elif final == "n" and params == "6":
            self.queries.append("cpr")
            if self.answer_cpr:
                return self.answer("cpr", f"\x1b[{self.y + 1};{self.x + 1}R".encode())
        elif final == "c" and params in ("", "0"):
            self.queries.append("da1")
            if self.answer_da1:
                return self.answer("da1", b"\x1b[?62;22c")
        elif final == "l" and params == "?1049":
            self.left_alternate_at = (self.x, self.y)
        return b""

    def sgr(self, params):
        p = [int(v) if v.isdigit() else 0 for v in (params or "0").split(";")]
        self.sgr_seen.append(p)
        fg, bg, bold = self.pen
        i = 0
        while i < len(p):
            v = p[i]
            if v == 0:
                fg, bg, bold = None, None, False
            elif v == 1:
                bold = True
            elif v == 22:
                bold = False
            elif 30 <= v <= 37:
                fg = ("i", v - 30)
            elif 40 <= v <= 47:
                bg = ("i", v - 40)
            elif 90 <= v <= 97:
                fg = ("i", v - 90 + 8)
            elif 100 <= v <= 107:
                bg = ("i", v - 100 + 8)
            elif v == 39:
                fg = None
            elif v == 49:
                bg = None
            elif v in (38, 48) and i + 1 < len(p):
                if p[i + 1] == 5 and i + 2 < len(p):
                    colour = ("i", p[i + 2])
                    i += 2
                elif p[i + 1] == 2 and i + 4 < len(p):
                    colour = ("rgb", tuple(p[i + 2:i + 5]))
                    i += 4
                else:
                    colour = None
                if v == 38:
                    fg = colour
                else:
                    bg = colour
            i += 1
        self.pen = (fg, bg, bold)

    # Width rules of terminals that measure otherwise (set on an instance, see
    # with_width_rule): code point -> columns, taken before anything else, and whether an
    # emoji after a zero width joiner joins it (True) or takes columns of its own (False,
    # as terminals without emoji sequences draw them: "👨‍💻" four columns wide).
    width_overrides = {}
    joins_zwj_sequences = False

    def with_width_rule(self, overrides=None, joins_zwj_sequences=None):
        """Sets this terminal's own width rule; returns the emulator."""
        if overrides is not None:
            self.width_overrides = dict(overrides)
        if joins_zwj_sequences is not None:
            self.joins_zwj_sequences = joins_zwj_sequences
        return self

    def width_of(self, ch):
        if ord(ch) in self.width_overrides:
            return self.width_overrides[ord(ch)]
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            return 0
        eaw = unicodedata.east_asian_width(ch)
        if eaw in ("W", "F"):
            return 2
        if eaw == "A":
            return self.ambiguous_width
        return 1

    def put(self, ch):
        w = self.width_of(ch)
        if w == 0:
            if self.last is not None:
                lx, ly = self.last
                cell = self.cells[ly][lx]
                cell.ch += ch
                # An emoji presentation selector widens its character where the terminal says so.
                if ch == VS16 and self.emoji_width == 2 and self.width_of(cell.ch[0]) == 1 and lx + 1 < self.width:
                    self.break_wide_characters(lx + 1, lx + 2)
                    self.cells[ly][lx + 1] = Cell("", cell.fg, cell.bg, cell.bold, cont=True)
                    self.x = lx + 2
            return
        if self.joins_zwj_sequences and self.last is not None:
            lx, ly = self.last
            if self.cells[ly][lx].ch.endswith(ZWJ):
                self.cells[ly][lx].ch += ch
                return
        if self.x + w > self.width:  # auto-wrap
            self.x = 0
            self.y = min(self.y + 1, self.height - 1)
        self.break_wide_characters(self.x, self.x + w)
        fg, bg, bold = self.pen
        self.cells[self.y][self.x] = Cell(ch, fg, bg, bold)
        if w == 2 and self.x + 1 < self.width:
            self.cells[self.y][self.x + 1] = Cell("", fg, bg, bold, cont=True)
        self.last = (self.x, self.y)
        self.x += w

    def break_wide_characters(self, x0, x1):
        """Columns x0..x1 of the cursor's row are about to be written: a wide character
        partly inside them is blanked whole, as terminals do."""
        row = self.cells[self.y]
        if x0 < self.width and row[x0].cont:
            owner = x0 - 1
            while owner > 0 and row[owner].cont:
                owner -= 1
            for x in range(owner, x0):
                row[x] = Cell(" ", row[x].fg, row[x].bg)
        x = x1
        while x < self.width and row[x].cont:
            row[x] = Cell(" ", row[x].fg, row[x].bg)
            x += 1

    def sent_rgb(self):
        """True when any SGR set an RGB colour."""
        return any(self._has(p, 2) for p in self.sgr_seen)

    def sent_high_index(self):
        """True when any SGR set a palette index of 16 or more."""
        for p in self.sgr_seen:
            for i in range(len(p) - 2):
                if p[i] in (38, 48) and p[i + 1] == 5 and p[i + 2] >= 16:
                    return True
        return False

    @staticmethod
    def _has(p, kind):
        return any(p[i] in (38, 48) and p[i + 1] == kind for i in range(len(p) - 1))


class PtyProgram:
    """A program on a pty of the emulator's size; its output goes through the emulator and
    the emulator's answers back to it."""

    def __init__(self, argv, emulator, env):
        self.emu = emulator
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", emulator.height, emulator.width, 0, 0))
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", emulator.height, emulator.width, 0, 0))
        self.status = None
        self.output = bytearray()
        self.on_query = None  # called with the emulator once the first query arrives

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)

    def send(self, data):
        os.write(self.fd, data)

    def pump(self, seconds):
        """Reads and answers for `seconds`; False once the program's output has ended."""
        deadline = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            due = self.emu.due_answers(now)
            if due:
                self.send(due)
            left = deadline - now
            if left <= 0:
                return True
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.02))
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                return False
            self.output += data
            seen = len(self.emu.queries)
            reply = self.emu.feed(data)
            if self.on_query and seen == 0 and self.emu.queries:
                extra = self.on_query(self.emu)
                if extra:
                    self.send(extra)
            if reply:
                self.send(reply)

    def pump_until(self, predicate, timeout=15.0, what="the screen"):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out waiting for {what}:\n{self.emu.text()}")
            if not self.pump(0.05):
                if predicate():
                    return
                raise AssertionError(f"the program ended while waiting for {what}:\n{self.emu.text()}")

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pump(0.1)
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        raise AssertionError("the program did not end")


# --- themes and readability -------------------------------------------------------------
# The default 16 colours of the terminals a trader meets, with their default dark and light
# colours (text, background). Where a terminal ships no light scheme, black on white.


def _hex(*colours):
    return [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in colours]


class Theme:
    def __init__(self, name, palette, foreground, background):
        self.name, self.palette, self.foreground, self.background = name, palette, foreground, background


PALETTES = {
    "xterm": XTERM_PALETTE,
    "st": _hex("000000", "cd0000", "00cd00", "cdcd00", "0000ee", "cd00cd", "00cdcd", "e5e5e5",
               "7f7f7f", "ff0000", "00ff00", "ffff00", "5c5cff", "ff00ff", "00ffff", "ffffff"),
    "vte-tango": _hex("2e3436", "cc0000", "4e9a06", "c4a000", "3465a4", "75507b", "06989a", "d3d7cf",
                      "555753", "ef2929", "8ae234", "fce94f", "729fcf", "ad7fa8", "34e2e2", "eeeeec"),
    "kitty": _hex("000000", "cc0403", "19cb00", "cecb00", "0d73cc", "cb1ed1", "0dcdcd", "dddddd",
                  "767676", "f2201f", "23fd00", "fffd00", "1a8fff", "fd28ff", "14ffff", "ffffff"),
    "alacritty": _hex("1d1f21", "cc6666", "b5bd68", "f0c674", "81a2be", "b294bb", "8abeb7", "c5c8c6",
                      "666666", "d54e53", "b9ca4a", "e7c547", "7aa6da", "c397d8", "70c0b1", "eaeaea"),
    "foot": _hex("222222", "cc9393", "7f9f7f", "d0bf8f", "6ca0a3", "dc8cc3", "93e0e3", "dcdccc",
                 "666666", "dca3a3", "bfebbf", "f0dfaf", "8cd0d3", "fcace3", "b3ffff", "ffffff"),  # foot 1.13
}
DARK_DEFAULTS = {
    "xterm": ((229, 229, 229), (0, 0, 0)),  # xterm -fg gray90 -bg black
    "st": ((229, 229, 229), (0, 0, 0)),
    "vte-tango": ((211, 215, 207), (46, 52, 54)),
    "kitty": ((221, 221, 221), (0, 0, 0)),
    "alacritty": ((197, 200, 198), (29, 31, 33)),
    "foot": ((220, 220, 204), (17, 17, 17)),
}
LIGHT_DEFAULTS = {
    "xterm": ((0, 0, 0), (255, 255, 255)),  # xterm's own default
    "vte-tango": ((46, 52, 54), (238, 238, 236)),  # the Tango light scheme
}


def themes(kind):
    """Every palette with its dark ("dark") or light ("light") default colours."""
    out = []
    for name, palette in PALETTES.items():
        if kind == "dark":
            fg, bg = DARK_DEFAULTS[name]
        else:
            fg, bg = LIGHT_DEFAULTS.get(name, ((0, 0, 0), (255, 255, 255)))
        out.append(Theme(f"{name} {kind}", palette, fg, bg))
    return out


def drawn_in(cell, theme, bold_is_bright):
    """(text RGB, background RGB, whether the text is a plain colour) of a cell as a terminal
    with `theme` draws it. With bold as bright, bold text in one of the first eight colours
    takes its bright twin (st, urxvt, zutty, mlterm, xterm's boldColors). Plain text is the
    default colour, black or white: it must read at 4.5:1, the other colours at 3:1."""
    def rgb(colour, default):
        return default if colour is None else palette_rgb(colour[1], theme.palette) if colour[0] == "i" else colour[1]
    fg = cell.fg
    if bold_is_bright and cell.bold and fg is not None and fg[0] == "i" and fg[1] < 8:
        fg = ("i", fg[1] + 8)
    ink, paper = rgb(fg, theme.foreground), rgb(cell.bg, theme.background)
    plain = fg is None or ink in ((0, 0, 0), (255, 255, 255), theme.palette[0], theme.palette[15])
    return ink, paper, plain


def readability(emu, theme, bold_is_bright):
    """(the cells checked, the lowest contrast of plain text, the lowest of coloured text, the
    cells below 4.5:1 plain or 3:1 coloured as texts) of the screen drawn with `theme`."""
    checked, lowest_plain, lowest_colour, bad = 0, 21.0, 21.0, []
    for y in range(emu.height):
        for x, cell in enumerate(emu.row_cells(y)):
            if cell.cont or cell.ch.strip() == "":
                continue
            ink, paper, plain = drawn_in(cell, theme, bold_is_bright)
            ratio = contrast(ink, paper)
            checked += 1
            if plain:
                lowest_plain = min(lowest_plain, ratio)
            else:
                lowest_colour = min(lowest_colour, ratio)
            if ratio < (4.5 if plain else 3.0):
                bad.append(f"({x},{y}) {cell.ch!r} fg {cell.fg} bg {cell.bg}{' bold' if cell.bold else ''}: "
                           f"{ink} on {paper} {ratio:.2f}")
    return checked, lowest_plain, lowest_colour, bad
