# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematic viewer in a terminal with real pixels: xterm as a VT340 draws the diagram as one
sixel image over its window, under a virtual X server of the test's own, and again after a resize."""

import fcntl
import os
import shlex
import shutil
import signal
import sys
import struct
import subprocess
import termios
import time
from functools import cache
from pathlib import Path

import pytest

from conftest import WINE

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from xvfb import virtual_screen  # noqa: E402
from waiting import wait_until  # noqa: E402
from test_schematic import diagram, stretched

TOOLS = ("Xvfb", "xterm", "xwd")
pytestmark = pytest.mark.skipif(bool(WINE) or any(shutil.which(tool) is None for tool in TOOLS),
                                reason="needs the Linux build, Xvfb, xterm and xwd")

FONT = "-misc-fixed-medium-r-normal--18-120-100-100-c-90-iso10646-1"  # 9 x 18 pixels a cell
CELL = (9, 18)
# Window operations that xterm refuses by default, less resizing (8) and the pixel size report
# (14), which the test uses; maximizing (9) stays refused, so the window keeps the test's size.
REFUSED_WINDOW_OPS = "1,2,3,4,5,6,7,9,11,13,18,19,20,21,GetSelection,SetSelection,SetXprop"
SIXEL_LIMIT = 1000  # xterm's largest sixel image, either way, unless its resources say otherwise
WAIT = 30  # seconds; generous, for a machine busy with other builds
SCREEN_PART = (1100, 760)  # what the window can cover: 120 x 40 cells of 9 x 18 pixels and borders

# The shell waits for the terminal's answer to a question of its own before it starts the viewer:
# a terminal still setting its window up would answer the viewer's questions after the tenth of a
# second that the viewer waits for them, and the viewer would rightly leave its window alone.
TERMINAL_READY = (f"saved=$(stty -g); stty -echo -icanon; printf '\\033[c'; read -r -d c -t {WAIT} _; "
                  f"stty \"$saved\"")


@pytest.fixture
def display():
    """A virtual X server on a display number of its own."""
    with virtual_screen("1280x1024") as name:
        yield name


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


def last_row_match(shot, expected):
    """The share of the black pixels of the image's last text row that are dark on the screen, with
    the image where it sits best within a few pixels of the window's corner."""
    black = [(x, y) for y in range(len(expected) - CELL[1], len(expected)) for x, dark in enumerate(expected[y])
             if dark]
    def dark_near(x, y):  # thin lines may land a pixel away after the shrink
        return any(shot[y + j][x + i] for j in (-1, 0, 1) for i in (-1, 0, 1))
    return max(sum(dark_near(x + dx, y + dy) for x, y in black) / max(1, len(black))
               for dy in range(1, 8) for dx in range(1, 8))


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
                                 "-e", "bash", "--norc", "--noprofile", "-c",
                                 f"{TERMINAL_READY}; {command}; echo $? > {tmp_path}/status"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        viewer = wait_for_viewer(terminal, program)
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
                # The text area, without the border that the kernel's pixel size counts in.
                width, height = columns * CELL[0], rows * CELL[1]
                expected = expected_image(schematic_id, min(width, SIXEL_LIMIT), min(height, SIXEL_LIMIT))
                shot = screenshot(display, tmp_path / f"shot{step}.xwd")
                black, white = best_match(shot, expected)
                last_row = last_row_match(shot, expected)
                if ((columns, rows) == cells and black > 0.9 and white > 0.95 and last_row > 0.9) \
                        or time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            assert (columns, rows) == cells
            assert black > 0.9, f"{black:.1%} of the black pixels in place at {cells}"
            assert white > 0.95, f"{white:.1%} of the white pixels in place at {cells}"
            # xterm leaves out the whole last text row of an image taller than its text area.
            assert last_row > 0.9, f"{last_row:.1%} of the last text row's black pixels in place at {cells}"
    finally:
        terminal.terminate()
        terminal.wait(10)


def wait_for_program(terminal, path):
    """The process id of the program at `path` among the terminal's descendants: by its command
    line, as a build for another processor runs in an emulator named otherwise."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if path in (entry / "cmdline").read_text().split("\0") and \
                            is_descendant(int(entry.name), terminal.pid):
                        return int(entry.name)
                except OSError:
                    pass
        time.sleep(0.1)
    raise AssertionError(f"the terminal did not start {path}")


def is_descendant(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        pid = int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    return False


def wait_for_viewer(terminal, program):
    """The program's process id, once xterm's shell has started it: the shell's first children are
    its own readiness check's `stty` and subshell, which come and go before it."""
    executable = program.command([])[0].encode()

    def viewer():
        for shell in Path(f"/proc/{terminal.pid}/task/{terminal.pid}/children").read_text().split():
            try:
                for child in Path(f"/proc/{shell}/task/{shell}/children").read_text().split():
                    if Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")[0] == executable:
                        return int(child)
            except (FileNotFoundError, ProcessLookupError):  # ended between the looks
                pass
        return None

    return wait_until(viewer, timeout=WAIT, what="xterm's shell to start the program")


# Window operations allowed, maximizing (9) and resizing (8) among them: the window goes to the
# whole screen while the viewer runs, and must come back to the user's size afterwards.
TERMINALS = {
    "xterm": lambda script: ["xterm", "-ti", "vt340", "-fn", FONT, "-geometry", "120x40+0+0",
                             "-xrm", "XTerm*disallowedWindowOps: 20,21,SetXprop", "-e", "sh", "-c", script],
    "mlterm": lambda script: ["mlterm", "-g", "120x40+0+0", "-e", "sh", "-c", script],
}


@pytest.mark.parametrize("name", TERMINALS)
@pytest.mark.parametrize("way_out", ["enter", "sigterm", "ctrl-z"])
def test_the_window_is_given_back_at_its_own_size(display, program, tmp_path, name, way_out):
    if shutil.which(name) is None:
        pytest.skip(f"needs {name}")
    env = program.environment(extra={"DISPLAY": display})
    env.pop("TESSALINE_GRAPHICS", None)
    fifo, resume = tmp_path / "input", tmp_path / "resume"
    os.mkfifo(fifo)
    os.mkfifo(resume)
    command = " ".join(program.command(["/s", "1"]))
    # The sizes after the viewer are the test's to look at, for as long as the terminal takes to
    # act on the give-back: the shell stays.
    script = f"{TERMINAL_READY}; stty size > {tmp_path}/before; {command} < {fifo}; echo $? > {tmp_path}/status; sleep 60"
    if way_out == "ctrl-z":
        # A shell with job control: Ctrl+Z stops the viewer, the shell waits for the test to have
        # seen the window given back, and fg continues the viewer, maximized again, until Enter.
        script = (f"set -m; {TERMINAL_READY}; stty size > {tmp_path}/before; {command} < {fifo}; "
                  f"echo > {tmp_path}/stopped; read -r _ < {resume}; fg; echo $? > {tmp_path}/status; sleep 60")
    terminal = subprocess.Popen(TERMINALS[name]("exec bash --norc --noprofile -c " + shlex.quote(script)), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Opened for reading too, so that neither side waits for the other.
    keys = os.fdopen(os.open(fifo, os.O_RDWR), "wb", buffering=0)
    go_on = os.fdopen(os.open(resume, os.O_RDWR), "wb", buffering=0)
    try:
        viewer = wait_for_program(terminal, program.command([])[-1])
        tty = os.readlink(f"/proc/{viewer}/fd/1")
        with keys, go_on:
            wait_until_maximized(tty, name)
            screenshot(display, tmp_path / "during.xwd")
            if way_out == "ctrl-z":
                os.kill(viewer, signal.SIGTSTP)  # what the terminal sends for Ctrl+Z
                wait_for_file(tmp_path / "stopped")
                wait_for_own_size(tty, "the window stayed maximized while stopped")
                go_on.write(b"\n")
                wait_until_maximized(tty, name)  # fg: the viewer takes the window again
            if way_out == "sigterm":
                os.kill(viewer, signal.SIGTERM)
            else:
                keys.write(b"\n")
            wait_for_file(tmp_path / "status")
            wait_for_own_size(tty, "the window stayed maximized")
        screenshot(display, tmp_path / "after.xwd")
        assert (tmp_path / "before").read_text() == "40 120\n"
    finally:
        terminal.terminate()
        terminal.wait(10)


def wait_until_maximized(tty, name):
    """Waits for the terminal on `tty` to grow past 120 x 40 both ways; fails when it does not."""
    wait_until(lambda: all(now > own for now, own in zip(pixel_size(tty)[:2], (120, 40))), WAIT,
               lambda: f"{name} was not maximized: {pixel_size(tty)[:2]}")


def wait_for_own_size(tty, failure):
    """Waits for the terminal on `tty` to be back at the user's 120 x 40; fails with `failure` when
    it is not."""
    wait_until(lambda: pixel_size(tty)[:2] == (120, 40), WAIT, lambda: f"{failure}: {pixel_size(tty)[:2]}")


def wait_for_file(path):
    """Waits for the shell to have written the line of `path`."""
    wait_until(lambda: path.exists() and path.read_text().endswith("\n"), WAIT, f"{path.name} from the shell")


@pytest.mark.skipif(shutil.which("kitty") is None, reason="needs kitty")
@pytest.mark.parametrize("args", [["/s", "1"], ["/a"]])
def test_kitty_is_sent_only_what_it_understands(display, program, tmp_path, args):
    # kitty logs every request it does not know on its standard error: the window operations, the
    # sixel question. Once it has said what it is, it gets none of them.
    env = program.environment(extra={"DISPLAY": display})
    env.pop("TESSALINE_GRAPHICS", None)
    command = " ".join(program.command(args))
    # Two seconds of the program in kitty, then Enter: a window in which kitty must log nothing.
    script = f"(sleep 2; echo) | {command} > /dev/null; echo $? > {tmp_path}/status; sleep 0.5"
    with open(tmp_path / "kitty.err", "wb") as errors:
        kitty = subprocess.run(["kitty", "--config", "NONE", "-o", "linux_display_server=x11", "sh", "-c", script],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                               timeout=300)  # kitty draws with OpenGL in software: slow on a busy machine
    assert kitty.returncode == 0
    assert (tmp_path / "status").read_text() == "0\n"
    logged = (tmp_path / "kitty.err").read_text(errors="replace")
    assert "ERROR" not in logged, logged
