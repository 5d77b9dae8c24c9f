# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematic viewer: nothing on standard output, and in a terminal the diagram over every cell,
following the terminal's size, until the terminal is given back as it was found."""

import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
from collections import Counter
from functools import cache
from pathlib import Path

import pytest

from conftest import WINE

DIAGRAMS = Path(__file__).resolve().parents[2] / "resources" / "diagrams"
DIAGRAM_FILES = {"1": "pinout.bmp", "2": "clock.bmp"}

in_tmux = pytest.mark.skipif(bool(WINE) or shutil.which("tmux") is None,
                             reason="needs the Linux build and tmux")

WAIT = 30  # seconds for what the program shows to come about; generous, for a machine busy with builds


# --- What the pane should show: the bitmap stretched over it, in braille cells of 2 x 4 dots ---

@cache
def diagram(schematic_id):
    """The diagram as rows of booleans, True for black, top row first."""
    data = (DIAGRAMS / DIAGRAM_FILES[schematic_id]).read_bytes()[14:]
    header_size, width, height = struct.unpack_from("<Iii", data, 0)
    palette = data[header_size:header_size + 8]
    black = [sum(palette[4 * i:4 * i + 3]) < 3 * 128 for i in range(2)]
    row_bytes = (width + 31) // 32 * 4
    pixels = data[header_size + 8:]
    rows = []
    for y in range(abs(height)):
        start = (height - 1 - y if height > 0 else y) * row_bytes
        stored = pixels[start:start + row_bytes]
        rows.append([black[(stored[x // 8] >> (7 - x % 8)) & 1] for x in range(width)])
    return rows


def spans(source, target):
    """The source pixels behind each target pixel: shrinking, every source pixel lands on one
    target pixel; enlarging, each target pixel repeats one source pixel."""
    if target <= source:
        return [range(-(-t * source // target), -(-(t + 1) * source // target)) for t in range(target)]
    return [range(t * source // target, t * source // target + 1) for t in range(target)]


def stretched(picture, width, height):
    across = [[any(row[s] for s in span) for span in spans(len(picture[0]), width)] for row in picture]
    return [[any(across[s][x] for s in span) for x in range(width)] for span in spans(len(picture), height)]


DOTS = ((0, 0, 0x01), (0, 1, 0x02), (0, 2, 0x04), (1, 0, 0x08), (1, 1, 0x10), (1, 2, 0x20), (0, 3, 0x40),
        (1, 3, 0x80))


SVG_FILES = {"1": "pinout.svg", "2": "clock.svg"}


@cache
def diagram_texts(schematic_id):
    """Every text of the diagram's drawing, one line of running text joined to the next."""
    root = ET.parse(DIAGRAMS / SVG_FILES[schematic_id]).getroot()
    return tuple(" ".join("".join(t.itertext()).split()) for t in root.iter("{http://www.w3.org/2000/svg}text"))


def words_on(screen):
    """The words that the screen shows as text: letters, digits and the few signs of the labels."""
    return re.findall(r"[A-Za-z0-9_.]+", " ".join(screen))


def legible(screen, schematic_id):
    """Every label, pin number and component name of the diagram reads as text on the screen, each as
    often as the diagram has it (single letters and digits too), and the running text word by word."""
    shown = Counter(words_on(screen))
    wanted = Counter(word for text in diagram_texts(schematic_id) for word in text.split())
    missing = {word: count - shown[word] for word, count in wanted.items() if shown[word] < count}
    return not missing, missing


def shows_diagram(screen, schematic_id, columns, rows):
    """The pane holds the diagram's lines in braille over every cell, with its texts written over it:
    every braille cell shows no dot that the stretched diagram lacks (a text's own pixels are left
    out), most cells are just as the diagram gives them, and every text is legible."""
    expected = expected_screen(schematic_id, columns, rows)
    if len(screen) != rows or any(len(row) != columns for row in screen):
        return False
    same = extra = 0
    for shown_row, expected_row in zip(screen, expected):
        for shown, wanted in zip(shown_row, expected_row):
            if "\u2800" <= shown <= "\u28ff":
                same += shown == wanted
                extra += (ord(shown) - 0x2800) & ~(ord(wanted) - 0x2800) != 0
    # Below the size of a small terminal the texts cannot all find room.
    readable = legible(screen, schematic_id)[0] or columns < 80 or rows < 24
    return extra == 0 and same > 0.6 * columns * rows and readable


@cache
def expected_screen(schematic_id, columns, rows):
    picture = stretched(diagram(schematic_id), 2 * columns, 4 * rows)
    return tuple("".join(chr(0x2800 + sum(bit for dx, dy, bit in DOTS if picture[4 * r + dy][2 * c + dx]))
                         for c in range(columns)) for r in range(rows))


# --- A terminal of our own: a tmux server on its own socket ---------------------------------------

class Pane:
    def __init__(self, tmp_path, program):
        self.socket = f"tessaline-schematic-{os.getpid()}-{tmp_path.name}"
        self.directory = tmp_path
        self.program = program
        # Braille comes back from tmux as UTF-8 only in a UTF-8 locale.
        self.env = program.environment(extra={"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
        self.env.pop("TMUX", None)
        self.socket_path = None

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=10, check=True).stdout.decode()

    def start(self, script, columns=80, rows=24):
        """Runs `script` in sh in a pane of the given size; PROGRAM in it stands for the program."""
        command = script.replace("PROGRAM", shlex.join(self.program.command([])))
        self.tmux("new-session", "-d", "-s", "S", "-x", str(columns), "-y", str(rows), "sh", "-c", command)
        self.socket_path = Path(self.show("#{socket_path}"))

    def run_program(self, *args, columns=80, rows=24):
        """The program in a pane between two snapshots of the terminal's modes, with BEFORE written
        before it and AFTER and its exit status after it. The shell outlives a Ctrl+C."""
        program = shlex.join(self.program.command(args))
        # No core file from Ctrl+\ in the test's directory.
        self.start(f"ulimit -c 0; stty -a > {self.directory}/modes-before; echo BEFORE; trap : INT QUIT; {program}; "
                   f"status=$?; "
                   f"stty -a > {self.directory}/modes-after; echo AFTER $status; sleep 60", columns, rows)

    def screen(self):
        return tuple(self.tmux("capture-pane", "-p", "-t", "S").split("\n")[:-1])

    def show(self, what):
        return self.tmux("display", "-p", "-t", "S", what).strip()

    def size(self):
        columns, rows = self.show("#{pane_width} #{pane_height}").split()
        return int(columns), int(rows)

    def modes(self):
        return subprocess.run(["stty", "-a", "-F", self.show("#{pane_tty}")], capture_output=True,
                              check=True).stdout.decode()

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} did not come; the pane shows:\n" + "\n".join(self.screen()))
            time.sleep(0.05)

    def wait_for_diagram(self, schematic_id):
        self.wait_for(lambda: shows_diagram(self.screen(), schematic_id, *self.size()),
                      f"diagram {schematic_id} over the whole pane")

    def wait_for_text(self, text):
        self.wait_for(lambda: text in self.screen(), repr(text))

    def program_pid(self):
        shell = self.show("#{pane_pid}")
        children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        assert len(children) == 1, children
        return int(children[0])

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=10, check=False)
        if self.socket_path:
            self.socket_path.unlink(missing_ok=True)


@pytest.fixture
def pane(tmp_path, program):
    terminal = Pane(tmp_path, program)
    yield terminal
    terminal.close()


def written_whole(path):
    """Whether the shell has written `path` whole: stty's lines, the last one ended."""
    return path.exists() and path.read_text().endswith("\n")


def braille_in(screen):
    return any("\u2800" <= c <= "\u28ff" for row in screen for c in row)


# --- Without a terminal -------------------------------------------------------------------------

@pytest.mark.parametrize("args", [["/s", "1"], ["/s", "2"], ["/s", "0"], ["/s"]])
def test_the_end_of_input_ends_the_run_at_once_and_writes_nothing(program, args):
    # Standard error goes to a file: Wine's helpers inherit it and would hold a pipe open.
    with tempfile.TemporaryFile() as stderr:
        completed = subprocess.run(program.command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=stderr, env=program.environment(), cwd=program.directory, timeout=20,
                                   start_new_session=True)  # no controlling terminal
        stderr.seek(0)
        diagnostics = stderr.read()
    assert (completed.stdout, completed.returncode) == (b"", 0)
    if not WINE:
        assert diagnostics == b""


# --- In a terminal --------------------------------------------------------------------------------

@in_tmux
@pytest.mark.parametrize("schematic_id", ["1", "2"])
def test_the_diagram_fills_every_cell_of_the_pane(pane, schematic_id):
    pane.run_program("/s", schematic_id)
    pane.wait_for_diagram(schematic_id)
    screen = pane.screen()
    assert len(screen) == 24 and all(len(row) == 80 for row in screen)
    assert any(c != "\u2800" for row in screen for c in row), "a blank picture"
    assert screen != expected_screen("2" if schematic_id == "1" else "1", 80, 24)


@in_tmux
@pytest.mark.parametrize("schematic_id", ["1", "2"])
@pytest.mark.parametrize("columns, rows", [(80, 24), (120, 40)])
def test_every_text_of_the_diagram_is_legible_without_pixels(pane, schematic_id, columns, rows):
    # tmux draws no pixels: the diagram's labels, pin numbers and names are written as text.
    pane.run_program("/s", schematic_id, columns=columns, rows=rows)
    pane.wait_for_diagram(schematic_id)
    readable, missing = legible(pane.screen(), schematic_id)
    assert readable, f"not legible: {missing}\n" + "\n".join(pane.screen())
    for name in ("HOUR_INDICATOR", "TENs0", "P1") if schematic_id == "1" else ("74LS47", "Parallel Port", "CN1"):
        assert any(name in row for row in pane.screen()), name


@in_tmux
def test_tmux_keeps_the_users_title(pane):
    # tmux takes a kitty graphics question for a title and keeps it: none is asked inside it.
    pane.run_program("/s", "1")
    before = pane.show("#{pane_title}")
    pane.wait_for_diagram("1")
    time.sleep(0.3)  # a window in which the title must not change
    assert pane.show("#{pane_title}") == before and "Gi=" not in before
    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for_text("AFTER 0")
    assert pane.show("#{pane_title}") == before


@in_tmux
def test_the_diagram_follows_the_size_of_the_pane(pane):
    pane.run_program("/s", "2")
    pane.wait_for_diagram("2")
    for columns, rows in [(50, 15), (130, 41), (7, 3)]:
        pane.tmux("resize-window", "-t", "S", "-x", str(columns), "-y", str(rows))
        assert pane.size() == (columns, rows)
        pane.wait_for_diagram("2")


@in_tmux
@pytest.mark.parametrize("way_out, status", [("enter", 0), ("ctrl_c", 128 + signal.SIGINT),
                                             ("ctrl_backslash", 128 + signal.SIGQUIT),
                                             ("sigterm", 128 + signal.SIGTERM), ("sighup", 128 + signal.SIGHUP),
                                             ("sigusr1", 128 + signal.SIGUSR1)])
def test_the_terminal_is_given_back_as_it_was(pane, way_out, status):
    pane.run_program("/s", "1")
    pane.wait_for_diagram("1")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "1 0"
    assert " -echo " in pane.modes() and " icanon " in pane.modes()

    if way_out == "enter":
        pane.tmux("send-keys", "-t", "S", "Enter")
    elif way_out in ("ctrl_c", "ctrl_backslash"):
        pane.tmux("send-keys", "-t", "S", "C-c" if way_out == "ctrl_c" else "C-\\")
    else:
        os.kill(pane.program_pid(), {"sigterm": signal.SIGTERM, "sighup": signal.SIGHUP,
                                     "sigusr1": signal.SIGUSR1}[way_out])
    # A signal still ends the program as it would without the viewer: killed by that signal.
    pane.wait_for_text(f"AFTER {status}")

    # The user's own screen is back, untouched by the picture, with the cursor shown and the
    # terminal's modes, echo included, exactly as before.
    assert pane.screen()[0] == "BEFORE"
    assert not braille_in(pane.screen())
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    before = (pane.directory / "modes-before").read_text()
    assert " echo " in before
    assert (pane.directory / "modes-after").read_text() == before


@in_tmux
def test_the_end_of_input_gives_the_terminal_back_as_well(pane):
    pane.start(f"stty -a > {pane.directory}/modes-before; echo BEFORE; "
               f"PROGRAM /s 2 < /dev/null; echo exit=$?; "
               f"stty -a > {pane.directory}/modes-after; sleep 60")
    pane.wait_for_text("exit=0")
    assert pane.screen()[:2] == ("BEFORE", "exit=0")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    assert (pane.directory / "modes-after").read_text() == (pane.directory / "modes-before").read_text()


@in_tmux
@pytest.mark.parametrize("schematic_id", ["0", "3", "-1"])
def test_an_id_without_a_diagram_leaves_the_screen_as_it_is(pane, schematic_id):
    pane.run_program("/s", schematic_id)
    pane.wait_for_text("BEFORE")
    time.sleep(0.3)  # time for a picture that should not come
    assert pane.screen()[0] == "BEFORE" and not braille_in(pane.screen())
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for_text("AFTER 0")
    assert not braille_in(pane.screen())


@in_tmux
def test_ctrl_z_gives_the_terminal_back_and_fg_takes_it_again(pane):
    # A shell with job control that leaves the terminal's modes alone (no line editor): what the
    # pane shows and the modes it has while the program is stopped are the program's doing.
    d = pane.directory
    program = shlex.join(pane.program.command(["/s", "1"]))
    pane.start(f"exec bash --norc --noprofile -c 'set -m; stty -a > {d}/modes-before; {program}; echo STOPPED $?; "
               f"stty -a > {d}/modes-stopped; read line; fg; echo AFTER $?; stty -a > {d}/modes-after; sleep 60'")
    pane.wait_for_diagram("1")
    pane.tmux("send-keys", "-t", "S", "C-z")
    pane.wait_for_text(f"STOPPED {128 + signal.SIGTSTP}")
    pane.wait_for(lambda: written_whole(d / "modes-stopped"), "the modes while stopped")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    assert not braille_in(pane.screen())
    assert (d / "modes-stopped").read_text() == (d / "modes-before").read_text()

    pane.tmux("send-keys", "-t", "S", "Enter")  # fg
    pane.wait_for_diagram("1")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "1 0"
    assert " -echo " in pane.modes()

    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for_text("AFTER 0")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    pane.wait_for(lambda: written_whole(d / "modes-after"), "the modes after")
    assert (d / "modes-after").read_text() == (d / "modes-before").read_text()


@in_tmux
def test_an_idle_viewer_writes_nothing_to_the_pane(pane):
    pane.run_program("/s", "2")
    pane.wait_for_diagram("2")
    written = pane.directory / "written"
    pane.tmux("pipe-pane", "-t", "S", "-o", f"cat >> {written}")
    pane.wait_for(written.exists, "the pipe from the pane")
    time.sleep(1.5)  # a window in which the idle viewer must write nothing
    assert written.read_bytes() == b""
    # Ctrl+L draws the picture again, and only that.
    pane.tmux("send-keys", "-t", "S", "C-l")
    pane.wait_for(lambda: written.stat().st_size > 80 * 24 * 2, "the repaint")
    pane.wait_for_diagram("2")
