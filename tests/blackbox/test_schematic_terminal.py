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

    def read(self, seconds):
        """Everything the program writes in the next `seconds`."""
        deadline = time.monotonic() + seconds
        start = len(self.output)
        while (left := deadline - time.monotonic()) > 0:
            if select.select([self.master], [], [], left)[0]:
                try:
                    chunk = os.read(self.master, 1 << 16)
                except OSError:
                    break
                if not chunk:
                    break
                self.arrivals.append((time.monotonic(), len(self.output)))
                self.output += chunk
        return self.output[start:]

    def read_until(self, pattern, seconds=10):
        """Reads until `pattern` (a regex over bytes) matches past `since`; returns the match."""
        deadline = time.monotonic() + seconds
        while True:
            found = re.search(pattern, self.output, re.DOTALL)
            if found or time.monotonic() > deadline:
                assert found, f"{pattern!r} did not come; so far {self.output[-300:]!r}"
                return found
            self.read(0.05)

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
    terminal.read_until("\u28ff|\u2800".encode())
    terminal.read(0.3)
    frame_end = len(terminal.output)
    assert terminal.read(QUIET) == b"", "an idle viewer wrote"

    # Ctrl+L: the same picture again, and the key is no input (the viewer goes on).
    terminal.type(b"\x0c")
    repainted = terminal.read(0.5)
    assert len(repainted) > 1000 and repainted in terminal.output[:frame_end]
    assert terminal.read(QUIET) == b""
    assert terminal.process.poll() is None

    # A new size: the kernel tells the foreground program with SIGWINCH.
    terminal.resize(60, 20)
    resized = terminal.read(0.5)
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
    terminal.read_until({"braille": "\u28ff|\u2800".encode(), "sixel": rb"\033P[^\033]*\033\\"}[expected])
    terminal.read(0.3)
    assert (DEVICE_ATTRIBUTES_QUERY in terminal.output) == (answers is not None)
    assert (b"\033P" in terminal.output) == (expected == "sixel")
