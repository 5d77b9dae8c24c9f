# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematic viewer in a terminal with real pixels: xterm as a VT340 draws the diagram as one
sixel image over its window, under a virtual X server of the test's own, and again after a resize."""

import fcntl
import os
import shutil
import struct
import subprocess
import termios
import time
from functools import cache
from pathlib import Path

import pytest

from conftest import WINE
from test_schematic import diagram, stretched

TOOLS = ("Xvfb", "xterm", "xwd")
pytestmark = pytest.mark.skipif(bool(WINE) or any(shutil.which(tool) is None for tool in TOOLS),
                                reason="needs the Linux build, Xvfb, xterm and xwd")

FONT = "-misc-fixed-medium-r-normal--18-120-100-100-c-90-iso10646-1"  # 9 x 18 pixels a cell
# Window operations that xterm refuses by default, less resizing (8) and the pixel size report
# (14), which the test uses; maximizing (9) stays refused, so the window keeps the test's size.
REFUSED_WINDOW_OPS = "1,2,3,4,5,6,7,9,11,13,18,19,20,21,GetSelection,SetSelection,SetXprop"
SIXEL_LIMIT = 1000  # xterm's largest sixel image, either way, unless its resources say otherwise
WAIT = 30  # seconds; generous, for a machine busy with other builds
SCREEN_PART = (1100, 760)  # what the window can cover: 120 x 40 cells of 9 x 18 pixels and borders


@pytest.fixture
def display():
    """A virtual X server on a display number of its own."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    assert number, "Xvfb gave no display"
    yield f":{number}"
    server.terminate()
    server.wait(10)


def screenshot(display, path):
    """The whole screen as rows of booleans, True for a dark pixel; the xwd file is kept at path."""
    subprocess.run(["xwd", "-root", "-silent", "-out", str(path)], env=dict(os.environ, DISPLAY=display),
                   check=True, timeout=20)
    data = path.read_bytes()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, colours = fields[11], fields[12], fields[19]
    assert bits_per_pixel == 32, bits_per_pixel
    pixels = data[header_size + 12 * colours:]
    # Red, green and blue sit in bytes 0 to 2 of a pixel (LSB first) or 1 to 3 (MSB first).
    first = 0 if byte_order == 0 else 1
    columns, rows = min(width, SCREEN_PART[0]), min(height, SCREEN_PART[1])
    shot = []
    for y in range(rows):
        line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * columns]
        sums = [a + b + c for a, b, c in zip(line[first::4], line[first + 1::4], line[first + 2::4])]
        shot.append([total < 3 * 128 for total in sums])
    return shot


def best_match(shot, expected):
    """The share of the expected black pixels that are dark on the screen, and of the white ones
    that are light, where the image sits best within a few pixels of the window's corner."""
    black = [(x, y) for y, row in enumerate(expected) for x, dark in enumerate(row) if dark]
    white = [(x, y) for y, row in enumerate(expected) for x, dark in enumerate(row) if not dark][::7]
    sample = black[::17]
    dx, dy = max(((dx, dy) for dy in range(8) for dx in range(8)),
                 key=lambda offset: sum(shot[y + offset[1]][x + offset[0]] for x, y in sample))
    return (sum(shot[y + dy][x + dx] for x, y in black) / len(black),
            sum(not shot[y + dy][x + dx] for x, y in white) / len(white))


@cache
def expected_image(schematic_id, width, height):
    return stretched(diagram(schematic_id), width, height)


def pixel_size(tty):
    """The text area of the terminal on `tty`, as the program sees it."""
    with open(tty, "rb", buffering=0) as terminal:
        rows, columns, width, height = struct.unpack("4H", fcntl.ioctl(terminal, termios.TIOCGWINSZ, bytes(8)))
    return columns, rows, width, height


@pytest.mark.parametrize("schematic_id", ["1"])
def test_xterm_shows_the_diagram_in_its_own_pixels_before_and_after_a_resize(display, program, tmp_path,
                                                                              schematic_id):
    env = program.environment(extra={"DISPLAY": display})
    env.pop("TESSALINE_GRAPHICS", None)
    command = " ".join(program.command(["/s", schematic_id]))
    terminal = subprocess.Popen(["xterm", "-ti", "vt340", "-fn", FONT, "-geometry", "120x40+0+0",
                                 "-xrm", f"XTerm*disallowedWindowOps: {REFUSED_WINDOW_OPS}",
                                 "-e", "sh", "-c", f"{command}; echo $? > {tmp_path}/status"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        viewer = wait_for_viewer(terminal)
        tty = os.readlink(f"/proc/{viewer}/fd/0")
        for step, cells in enumerate([(120, 40), (80, 30)]):
            if step:
                # The terminal's own resize sequence, written to it from outside, as another
                # program on it could.
                with open(tty, "wb", buffering=0) as output:
                    output.write(f"\033[8;{cells[1]};{cells[0]}t".encode())
            deadline = time.monotonic() + WAIT
            while True:
                columns, rows, width, height = pixel_size(tty)
                assert width and height, "xterm gives its pixel size"
                expected = expected_image(schematic_id, min(width, SIXEL_LIMIT), min(height, SIXEL_LIMIT))
                black, white = best_match(screenshot(display, tmp_path / f"shot{step}.xwd"), expected)
                if ((columns, rows) == cells and black > 0.9 and white > 0.95) or time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            assert (columns, rows) == cells
            assert black > 0.9, f"{black:.1%} of the black pixels in place at {cells}"
            assert white > 0.95, f"{white:.1%} of the white pixels in place at {cells}"
    finally:
        terminal.terminate()
        terminal.wait(10)


def wait_for_viewer(terminal):
    """The program's process id, once xterm has started it."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for shell in Path(f"/proc/{terminal.pid}/task/{terminal.pid}/children").read_text().split():
            children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
            if children:
                return int(children[0])
        time.sleep(0.1)
    raise AssertionError("xterm did not start the program")
