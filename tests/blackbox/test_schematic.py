# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematic viewer: nothing on standard output, and in a terminal the diagram over every cell,
following the terminal's size, until the terminal is given back as it was found."""

import os
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import time
from functools import cache
from pathlib import Path

import pytest

from conftest import WINE

DIAGRAMS = Path(__file__).resolve().parents[2] / "resources" / "diagrams"
DIAGRAM_FILES = {"1": "pinout.bmp", "2": "clock.bmp"}

in_tmux = pytest.mark.skipif(bool(WINE) or shutil.which("tmux") is None,
                             reason="needs the Linux build and tmux")

WAIT = 5  # seconds for what the program shows to come about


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
        self.wait_for(lambda: self.screen() == expected_screen(schematic_id, *self.size()),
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
    pane.wait_for(lambda: (d / "modes-stopped").exists(), "the modes while stopped")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    assert not braille_in(pane.screen())
    time.sleep(0.1)
    assert (d / "modes-stopped").read_text() == (d / "modes-before").read_text()

    pane.tmux("send-keys", "-t", "S", "Enter")  # fg
    pane.wait_for_diagram("1")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "1 0"
    assert " -echo " in pane.modes()

    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for_text("AFTER 0")
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    pane.wait_for(lambda: (d / "modes-after").exists(), "the modes after")
    time.sleep(0.1)
    assert (d / "modes-after").read_text() == (d / "modes-before").read_text()


@in_tmux
def test_an_idle_viewer_writes_nothing_to_the_pane(pane):
    pane.run_program("/s", "2")
    pane.wait_for_diagram("2")
    written = pane.directory / "written"
    pane.tmux("pipe-pane", "-t", "S", "-o", f"cat >> {written}")
    time.sleep(1.5)
    assert written.read_bytes() == b""
    # Ctrl+L draws the picture again, and only that.
    pane.tmux("send-keys", "-t", "S", "C-l")
    pane.wait_for(lambda: written.stat().st_size > 80 * 24 * 3, "the repaint")
    pane.wait_for_diagram("2")
