# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematic viewer on a pseudo-terminal that the test plays: what the program asks, how long it
waits for answers, the picture it chooses from them (braille, sixel, kitty graphics), decoded here
back to pixels, and that it writes nothing more until something changes or a repaint is asked for."""

import base64
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time
import zlib

import pytest

from conftest import WINE
from test_schematic import diagram, stretched

pytestmark = pytest.mark.skipif(bool(WINE), reason="needs the Linux build")

DEVICE_ATTRIBUTES_QUERY = b"\033[c"
XTERM_VT340 = b"\033[?63;1;2;4;6;9;15;16;22;28c"
KITTY_OK = b"\033_Gi=31;OK\033\\"
QUIET = 0.8  # seconds in which an idle viewer must write nothing


class Terminal:
    """A pseudo-terminal of a given size with the program on it as its controlling terminal."""

    def __init__(self, program, args, columns, rows, pixels=(0, 0), env=None, stdin=None):
        self.master, self.slave = os.openpty()
        self.resize(columns, rows, pixels, self.slave)
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.arrivals = []  # (time, position in output) of each chunk

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(1, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(program.command(args), stdin=self.slave if stdin is None else stdin,
                                        stdout=self.slave, stderr=subprocess.DEVNULL,
                                        env=program.environment(extra=env), cwd=program.directory,
                                        preexec_fn=controlling_terminal)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def resize(self, columns, rows, pixels=(0, 0), descriptor=None):
        size = struct.pack("4H", rows, columns, *pixels)
        fcntl.ioctl(self.master if descriptor is None else descriptor, termios.TIOCSWINSZ, size)

    def read_chunk(self, seconds):
        """What the program writes next, waiting up to `seconds` for it: b"" when nothing came, None
        at the end."""
        if not select.select([self.master], [], [], seconds)[0]:
            return b""
        try:
            chunk = os.read(self.master, 1 << 16)
        except OSError:
            return None
        if chunk:
            self.arrivals.append((time.monotonic(), len(self.output)))
            self.output += chunk
        return chunk or None

    def read(self, seconds):
        """Everything the program writes in the next `seconds`."""
        deadline = time.monotonic() + seconds
        start = len(self.output)
        while (left := deadline - time.monotonic()) > 0:
            if self.read_chunk(left) is None:
                break
        return self.output[start:]

    def read_until(self, pattern, seconds=30, since=0):
        """Reads until `pattern` (a regex over bytes) matches past `since`; returns the match. Each
        chunk is looked at as it comes: an answer to the program's question must not wait."""
        deadline = time.monotonic() + seconds
        compiled = re.compile(pattern, re.DOTALL)
        while True:
            found = compiled.search(self.output, since)
            if found or time.monotonic() > deadline:
                assert found, f"{pattern!r} did not come; so far {self.output[-300:]!r}"
                return found
            if self.read_chunk(0.05) is None:
                time.sleep(0.05)  # no terminal to read from: only the bound ends the wait

    def arrival_of(self, position):
        return next(t for t, at in reversed(self.arrivals) if at <= position)

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture(scope="module", autouse=True)
def answering_at_once():
    """The test plays a terminal that answers the program's questions at once, as the one in front
    of a user does; the program waits a tenth of a second for them. On a machine busy with other
    work, the test and the program it starts (which inherits it) run before that work, where they
    may: as root."""
    before = os.getpriority(os.PRIO_PROCESS, 0)
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except PermissionError:
        pass
    yield
    os.setpriority(os.PRIO_PROCESS, 0, before)


@pytest.fixture
def terminals():
    opened = []
    yield lambda *args, **kwargs: opened.append(Terminal(*args, **kwargs)) or opened[-1]
    for terminal in opened:
        terminal.close()


# --- Decoders for what the program sends -----------------------------------------------------------

def decode_sixel(sequence):
    """A sixel image as rows of booleans (True black), from its colour registers and bands."""
    assert sequence.endswith(b"\033\\")
    body = sequence[sequence.index(b"q") + 1:-2]
    raster = re.match(rb'"1;1;(\d+);(\d+)', body)
    width, height = int(raster[1]), int(raster[2])
    body = body[raster.end():]
    picture = [[None] * width for _ in range(height)]
    palette, colour, x, band = {}, 0, 0, 0
    for token in re.finditer(rb"#(\d+)(?:;2;(\d+);(\d+);(\d+))?|\$|-|(?:!(\d+))?([?-~])", body):
        if token[0].startswith(b"#"):
            colour = int(token[1])
            if token[2] is not None:
                palette[colour] = (int(token[2]), int(token[3]), int(token[4])) == (0, 0, 0)
        elif token[0] == b"$":
            x = 0
        elif token[0] == b"-":
            x, band = 0, band + 1
        else:
            bits = token[6][0] - 63
            for _ in range(int(token[5] or 1)):
                for bit in range(6):
                    if bits >> bit & 1:
                        picture[6 * band + bit][x] = palette[colour]
                x += 1
    assert all(pixel is not None for row in picture for pixel in row), "pixels left unpainted"
    return picture


def decode_kitty(commands):
    """The PNG that kitty graphics commands carry, as rows of booleans (True black)."""
    payload = b"".join(re.findall(rb"\033_G[^;\033]*m=\d;([^\033]*)\033\\", commands))
    png = base64.b64decode(payload)
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data, header = 8, b"", None
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        chunk = png[at + 8:at + 8 + length]
        assert zlib.crc32(kind + chunk) == struct.unpack(">I", png[at + 8 + length:at + 12 + length])[0]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            data += chunk
        at += 12 + length
    width, height, depth, colour_type = header[:4]
    assert (depth, colour_type) == (1, 0)
    raw = zlib.decompress(data)
    stride = (width + 7) // 8 + 1
    return [[not (raw[y * stride + 1 + x // 8] >> (7 - x % 8)) & 1 for x in range(width)] for y in range(height)]


def frame_end(rows):
    """The end of a picture drawn as text, `rows` rows: its last row, then the colours put back."""
    return rb"\033\[%d;1H[^\033]*\033\[0m" % rows


def start_and_answer(terminals, program, answers, columns=100, rows=30, pixels=(0, 0), env=None):
    terminal = terminals(program, ["/s", "1"], columns, rows, pixels, env)
    terminal.read_until(re.escape(DEVICE_ATTRIBUTES_QUERY))
    terminal.type(answers)
    return terminal


# --- The tests ------------------------------------------------------------------------------------------

def test_a_silent_terminal_gets_braille_after_the_short_wait(terminals, program):
    terminal = terminals(program, ["/s", "1"], 100, 30)
    asked = terminal.read_until(re.escape(DEVICE_ATTRIBUTES_QUERY))
    first_cell = terminal.read_until("\u28ff|\u2800".encode())
    waited = terminal.arrival_of(first_cell.start()) - terminal.arrival_of(asked.start())
    # The wait for answers is short (a tenth of a second), and nothing longer comes after it.
    assert 0.05 < waited < 1.0, waited
    terminal.read(QUIET)
    assert b"\033P" not in terminal.output and b"\033_Ga=T" not in terminal.output


@pytest.mark.parametrize("answers, cells_pixels, kind", [
    # xterm: the pixel size only from the reports, and a sixel limit below the window.
    (b"\033[4;540;900t\033[6;18;9t\033[?2;0;800;1000S" + XTERM_VT340, (0, 0), "sixel"),
    # kitty: the pixel size from the size ioctl, no sixel.
    (KITTY_OK + b"\033[?62;c", (1000, 600), "kitty"),
])
def test_a_terminal_with_pixels_gets_the_diagram_as_one_image(terminals, program, answers, cells_pixels, kind):
    terminal = start_and_answer(terminals, program, answers, pixels=cells_pixels)
    if kind == "sixel":
        image = terminal.read_until(rb"\033P[^\033]*\033\\")[0]
        assert decode_sixel(image) == stretched(diagram("1"), 800, 540)
    else:
        last = terminal.read_until(rb"\033_Gm=0;[^\033]*\033\\")
        commands = terminal.output[terminal.output.index(b"\033_Ga=T"):last.end()]
        assert decode_kitty(commands) == stretched(diagram("1"), 1000, 600)
    assert "\u2800".encode() not in terminal.output


def test_an_idle_viewer_writes_nothing_until_a_repaint_or_a_new_size(terminals, program):
    terminal = start_and_answer(terminals, program, b"\033[?62;c")
    terminal.read_until(frame_end(30))
    first = len(terminal.output)
    assert terminal.read(QUIET) == b"", "an idle viewer wrote"

    # Ctrl+L: the same picture again, and the key is no input (the viewer goes on).
    terminal.type(b"\x0c")
    terminal.read_until(frame_end(30), since=first)
    repainted = terminal.output[first:]
    assert len(repainted) > 1000 and repainted in terminal.output[:first]
    assert terminal.read(QUIET) == b""
    assert terminal.process.poll() is None

    # A new size: the kernel tells the foreground program with SIGWINCH.
    terminal.resize(60, 20)
    before = len(terminal.output)
    terminal.read_until(frame_end(20), since=before)
    resized = terminal.output[before:]
    assert resized.count(b"\033[") >= 20 and b"\033[20;1H" in resized and b"\033[21;1H" not in resized
    assert terminal.read(QUIET) == b""

    terminal.type(b"\r")
    assert terminal.process.wait(10) == 0


def test_the_end_of_input_during_the_question_gives_the_modes_back(terminals, program):
    # Standard input ends at once, while the question may be waiting for answers that never come.
    for _ in range(10):
        terminal = terminals(program, ["/s", "1"], 100, 30, stdin=subprocess.DEVNULL)
        assert terminal.process.wait(10) == 0
        assert terminal.modes() == terminal.modes_before


@pytest.mark.parametrize("setting, answers, pixels, expected", [
    ("braille", None, (900, 540), "braille"),  # not even asked
    ("sixel", b"\033[?62;c", (900, 540), "sixel"),  # though the terminal says nothing of sixel
    ("kitty", b"\033[?62;c", (0, 0), "braille"),  # no pixel size to draw to
])
def test_the_environment_chooses_the_graphics(terminals, program, setting, answers, pixels, expected):
    env = {"TESSALINE_GRAPHICS": setting}
    if answers is None:
        terminal = terminals(program, ["/s", "1"], 100, 30, pixels, env)
    else:
        terminal = start_and_answer(terminals, program, answers, pixels=pixels, env=env)
    terminal.read_until({"braille": frame_end(30), "sixel": rb"\033P[^\033]*\033\\"}[expected])
    terminal.read(0.3)  # a window for anything more that may come, and must not be a sixel image
    assert (DEVICE_ATTRIBUTES_QUERY in terminal.output) == (answers is not None)
    assert (b"\033P" in terminal.output) == (expected == "sixel")


def test_the_linux_console_gets_blocks_its_font_has_and_a_clean_screen_after(terminals, program):
    # The Linux console's font has no braille, and it has no alternate screen: what the picture
    # leaves there stays above the prompt unless it is cleared. Its screen is played back here by a
    # terminal emulator that has no alternate screen either.
    pyte = pytest.importorskip("pyte")
    terminal = terminals(program, ["/s", "2"], 80, 24, env={"TERM": "linux"})
    terminal.read_until(frame_end(24))
    drawn = terminal.output.decode()
    # Only what the console's font has, and no question it would print as text.
    assert not any("\u2800" <= c <= "\u28ff" for c in drawn), "braille on the Linux console"
    assert set(c for c in drawn if ord(c) > 0x7F) <= {"\u2580", "\u2584", "\u2588"}
    assert "\033_" not in drawn and "\033P" not in drawn and DEVICE_ATTRIBUTES_QUERY.decode() not in drawn
    screen = pyte.Screen(80, 24)
    pyte.Stream(screen).feed(drawn)
    assert "74LS47" in "\n".join(screen.display), "the labels are written as text"

    terminal.type(b"\r")
    assert terminal.process.wait(10) == 0
    terminal.read_until(re.escape(b"\033[?1049l"), since=len(terminal.output))  # the give-back's last sequence
    pyte.Stream(screen).feed(terminal.output.decode()[len(drawn):])
    assert all(line.strip() == "" for line in screen.display), "the picture stayed on the screen"
