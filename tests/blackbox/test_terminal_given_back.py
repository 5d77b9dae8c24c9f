# SPDX-License-Identifier: GPL-2.0-or-later
"""The terminal given back on the paths that are easy to miss: a signal in the middle of the
give-back or of the question to the terminal, answers that come late or never, Ctrl+Z and `bg`
for every screen that maximizes, a hidden clock ended by a signal, a dumb terminal, and a new font.
Each runs on a pseudo-terminal that plays a chosen terminal (played_terminal.py) and compares what
the terminal is left with to what it had before: its modes, screen, cursor and window."""

import os
import re
import shlex
import signal
import struct
import subprocess
import termios

import pytest

from conftest import WINE
from played_terminal import KITTY, XTERM, PlayedTerminal, process_state
from test_schematic_terminal import decode_kitty

pytestmark = pytest.mark.skipif(bool(WINE), reason="needs the Linux build")

BRAILLE = re.compile("[\u2800-\u28ff]".encode())
PROMPT = b"Press enter to return..."


@pytest.fixture
def played(program):
    opened = []

    def start(args, term="xterm", shell=None, **kwargs):
        env = program.environment(extra={"LC_ALL": "C.UTF-8"})
        env.pop("TESSALINE_GRAPHICS", None)
        env.pop("TMUX", None)
        if term is None:
            env.pop("TERM", None)
        else:
            env["TERM"] = term
        command = program.command(args)
        if shell is not None:
            # A shell with job control that leaves the terminal's modes alone (no line editor).
            command = ["bash", "--norc", "--noprofile", "-c", "set -m; " + shell.replace("PROGRAM", shlex.join(command))]
        opened.append(PlayedTerminal(command, env, cwd=program.directory, **kwargs))
        return opened[-1]

    yield start
    for terminal in opened:
        terminal.close()


def assert_given_back(terminal):
    """The terminal as the program found it: modes, the user's screen, the cursor, the window."""
    terminal.sync()
    state = terminal.state()
    assert terminal.modes() == terminal.modes_before, "the terminal's modes were not given back"
    assert not state.alternate_screen, "the alternate screen stayed up"
    assert state.cursor_shown, "the cursor stayed hidden"
    assert not state.maximized and not state.iconified, state.window_operations
    if state.maximize_requests:
        assert state.size == (30, 100), "the window did not get its size back"


def drop_waiting_input(terminal):
    """What waits in the terminal's input for the next program, taken out of it; a marker typed
    last shows that the terminal has passed on everything that came before it."""
    modes = terminal.modes()
    raw = list(modes)
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(terminal.slave, termios.TCSANOW, raw)
    terminal.type(b"#")
    try:
        os.set_blocking(terminal.slave, False)
        waiting = b""
        terminal.wait_for(lambda: terminal.waiting_input() > 0, "the marker")
        while not waiting.endswith(b"#"):
            try:
                waiting += os.read(terminal.slave, 4096)
            except BlockingIOError:
                terminal.wait_for(lambda: terminal.waiting_input() > 0, "the rest up to the marker")
        return waiting[:-1]
    finally:
        os.set_blocking(terminal.slave, True)
        termios.tcsetattr(terminal.slave, termios.TCSANOW, modes)


def writing_to_terminal(pid):
    """True while the process's main thread waits in a write (the system call's number: 1 on
    x86-64, 64 on arm64, as the host runs an emulated program's calls itself)."""
    call = open(f"/proc/{pid}/syscall").read().split()
    return call[0] == {"aarch64": "64"}.get(os.uname().machine, "1")


# --- 1. A signal in the middle of the give-back ----------------------------------------------------

def test_a_signal_during_the_give_back_finishes_it(played):
    # Ctrl+S holds the terminal's output, so the give-back after Enter waits in its first write;
    # Ctrl+C lets the output go on and ends the program from its handler.
    terminal = played(["/s", "1"])
    # The whole picture, which ends with the colours set back: none of it may wait for Ctrl+Q.
    terminal.wait_for(lambda: BRAILLE.search(terminal.text()) and terminal.text().endswith(b"\033[0m"),
                      "the picture")
    terminal.type(b"\x13")
    terminal.type(b"\r")
    terminal.wait_for(lambda: writing_to_terminal(terminal.process.pid), "the give-back held by Ctrl+S")
    terminal.type(b"\x03")
    assert terminal.process.wait(20) == -signal.SIGINT
    terminal.wait_for(lambda: not terminal.state().alternate_screen and terminal.state().cursor_shown,
                      "the user's screen and the cursor")
    assert_given_back(terminal)


# --- 2 and 3. Ctrl+Z, `bg` and `fg` for every screen that maximizes ---------------------------------

@pytest.mark.parametrize("args", [["/a"], ["/s", "1"]])
def test_ctrl_z_gives_the_window_back_and_fg_takes_it_again(played, args):
    terminal = played(args, shell="PROGRAM; echo STOPPED $?; read line; fg; echo AFTER $?; sleep 60")
    terminal.wait_for(lambda: terminal.state().maximized, "the maximized window")
    terminal.wait_for(lambda: PROMPT in terminal.text() or BRAILLE.search(terminal.text()), "the screen")
    terminal.type(b"\x1a")
    terminal.wait_for_text(b"STOPPED %d" % (128 + signal.SIGTSTP))
    state = terminal.state()
    assert not state.maximized and state.size == (30, 100), "the window stayed maximized while stopped"
    assert not state.alternate_screen and state.cursor_shown
    assert terminal.modes() == terminal.modes_before

    terminal.type(b"\n")  # fg
    terminal.wait_for(lambda: terminal.state().maximize_requests == 2, "the window maximized again")
    terminal.type(b"\r")
    terminal.wait_for_text(b"AFTER 0")
    assert_given_back(terminal)


@pytest.mark.parametrize("args", [["/a"], ["/s", "1"]])
def test_bg_leaves_the_window_to_the_user(played, program, args, tmp_path):
    # The program reads a pipe, so that in the background it runs on rather than stopping at its read.
    keys = tmp_path / "keys"
    os.mkfifo(keys)
    writer = os.open(keys, os.O_RDWR)
    try:
        terminal = played(args, shell=f"PROGRAM < {keys}; echo STOPPED; bg; echo BACKGROUND; read line; "
                                      "wait; echo AFTER $?; sleep 60")
        viewer = terminal.child()
        terminal.wait_for(lambda: terminal.state().maximized, "the maximized window")
        terminal.type(b"\x1a")
        terminal.wait_for_text(b"BACKGROUND")
        # Continued, it sleeps in its read again once its handlers have run.
        terminal.wait_for(lambda: process_state(viewer) == "S", "the program running on in the background")
        state = terminal.state()
        assert state.maximize_requests == 1, "maximized again from the background"
        assert not state.maximized and state.size == (30, 100)
        assert terminal.modes() == terminal.modes_before
        os.write(writer, b"\n")
        terminal.type(b"\n")
        terminal.wait_for_text(b"AFTER 0")
        assert_given_back(terminal)
        assert terminal.state().maximize_requests == 1
    finally:
        os.close(writer)


# --- 4. A hidden clock ---------------------------------------------------------------------------------

@pytest.mark.parametrize("way_out", ["sigterm", "sighup", "quit"])
def test_a_hidden_clock_shows_its_window_again_on_every_way_out(played, program, way_out):
    terminal = played(["/h", "/v", "/d", "50"])
    terminal.wait_for(lambda: terminal.state().iconified, "the window iconified")
    terminal.wait_for_text(b" OK\r")
    if way_out == "quit":
        subprocess.run(program.command(["/q"]), env=program.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=20, check=True)
        assert terminal.process.wait(20) == 0
    else:
        number = signal.SIGTERM if way_out == "sigterm" else signal.SIGHUP
        terminal.process.send_signal(number)
        assert terminal.process.wait(20) == -number
    terminal.wait_for(lambda: not terminal.state().iconified, "the window shown again")
    assert_given_back(terminal)


def test_kitty_gets_no_window_operation_for_a_hidden_clock(played, program):
    terminal = played(["/h", "/v", "/d", "50"], term="xterm-kitty", answers=KITTY())
    terminal.wait_for_text(b" OK\r", count=2)  # the question, where there is one, comes before
    terminal.process.send_signal(signal.SIGTERM)
    assert terminal.process.wait(20) == -signal.SIGTERM
    assert terminal.state().window_operations == []
    assert terminal.modes() == terminal.modes_before


# --- 5. Answers that come late, or never ----------------------------------------------------------------

@pytest.mark.parametrize("delay", [0.15, 0.25])
def test_late_answers_are_never_echoed_into_the_about_screens_input(played, delay):
    terminal = played(["/a"], delay=delay)
    terminal.wait_for_text(PROMPT)
    terminal.wait_for_answers()
    terminal.type(b"\r")
    assert terminal.process.wait(20) == 0
    terminal.sync()
    after_prompt = terminal.text().split(PROMPT, 1)[1]
    assert b"^[" not in after_prompt and b"XTerm" not in after_prompt, after_prompt
    assert drop_waiting_input(terminal) == b""
    assert_given_back(terminal)


@pytest.mark.parametrize("args, way_out", [(["/a"], "end of input"), (["/s", "1"], "sigterm"),
                                           (["/s", "1"], "enter")])
@pytest.mark.parametrize("delay", [0.25, None])
def test_late_answers_are_not_left_for_the_next_program(played, args, way_out, delay):
    terminal = played(args, delay=delay, stdin=subprocess.DEVNULL if way_out == "end of input" else None)
    terminal.wait_for_text(b"\033[c")
    if way_out != "end of input":
        terminal.wait_for(lambda: BRAILLE.search(terminal.text()), "the picture")
        if delay is not None:
            terminal.wait_for_answers()
        if way_out == "sigterm":
            terminal.process.send_signal(signal.SIGTERM)
        else:
            terminal.type(b"\r")
    terminal.process.wait(20)
    if delay is not None:
        terminal.wait_for_answers()
    terminal.sync()
    waiting = drop_waiting_input(terminal)
    assert waiting == b"", f"left in the terminal's input: {waiting!r}"
    assert b"^[" not in terminal.text()
    assert_given_back(terminal)


# --- 6. A signal during the question ----------------------------------------------------------------------

@pytest.mark.parametrize("way_out", ["sigterm", "ctrl_c"])
def test_a_signal_during_the_question_gives_the_modes_back(played, way_out):
    terminal = played(["/s", "1"], delay=None)  # never answered: the question waits its whole time
    terminal.wait_for_text(b"\033[c")
    if way_out == "sigterm":
        terminal.process.send_signal(signal.SIGTERM)
    else:
        terminal.type(b"\x03")
    number = signal.SIGTERM if way_out == "sigterm" else signal.SIGINT
    assert terminal.process.wait(20) == -number
    assert_given_back(terminal)


# --- 7. A dumb terminal ------------------------------------------------------------------------------------

@pytest.mark.parametrize("term", ["dumb", None])
@pytest.mark.parametrize("schematic_id, texts", [("1", [b"HOUR_INDICATOR", b"TENs0", b"P1"]),
                                                 ("2", [b"74LS47", b"Parallel Port", b"CN1"])])
def test_a_dumb_terminal_gets_the_diagrams_texts_as_plain_lines(played, term, schematic_id, texts):
    terminal = played(["/s", schematic_id], term=term, columns=80, rows=24)
    terminal.wait_for(lambda: all(text in terminal.text() for text in texts), "the diagram's texts")
    terminal.type(b"\r")
    assert terminal.process.wait(20) == 0
    terminal.sync()
    shown = terminal.text()
    assert b"\033" not in shown, "an escape sequence to a dumb terminal"
    lines = shown.replace(b"\r", b"").split(b"\n")
    assert all(line == line.rstrip() for line in lines)
    assert any(text in line for line in lines for text in texts)
    assert terminal.modes() == terminal.modes_before


@pytest.mark.parametrize("args", [["/a"], ["/h", "/v", "/q"], ["/t", "/v", "/d", "50"]])
def test_a_dumb_terminal_gets_no_escape_from_any_mode(played, args):
    terminal = played(args, term="dumb")
    if args[0] == "/a":
        terminal.wait_for_text(PROMPT)
        terminal.type(b"\r")
    elif args[0] == "/t":
        terminal.wait_for_text(b"bit")
        terminal.process.send_signal(signal.SIGTERM)
    terminal.process.wait(20)
    terminal.sync()
    assert b"\033" not in terminal.text()
    assert terminal.modes() == terminal.modes_before


# --- 8. A new font ------------------------------------------------------------------------------------------

def kitty_image_size(text, after=0):
    last = list(re.finditer(rb"\033_Gm=0;[^\033]*\033\\", text[after:]))[-1]
    start = text.rindex(b"\033_Ga=T", 0, after + last.start())
    rows = decode_kitty(text[start:after + last.end()])
    return len(rows[0]), len(rows)


def test_the_picture_follows_a_new_font_where_the_terminal_tells_its_cell(played):
    # kitty at 1000 x 600 pixels with cells of 9 x 18: 111 x 33 cells.
    answers = KITTY()
    terminal = played(["/s", "1"], term="xterm-kitty", answers=answers, columns=111, rows=33, pixels=(1000, 600))
    terminal.wait_for(lambda: re.search(rb"\033_Gm=0;[^\033]*\033\\", terminal.text()), "the first image")
    assert kitty_image_size(terminal.text()) == (999, 594)
    # A larger font: cells of 12 x 24 pixels, the window's pixels as they were, so 83 x 25 cells.
    answers.cell = (12, 24)
    before = len(terminal.text())
    terminal.resize(83, 25)
    terminal.wait_for(lambda: re.search(rb"\033_Gm=0;[^\033]*\033\\", terminal.text()[before:]), "the new image")
    assert kitty_image_size(terminal.text(), before) == (996, 600)
    terminal.type(b"\r")
    assert terminal.process.wait(20) == 0
    terminal.sync()
    assert_given_back(terminal)
