# SPDX-License-Identifier: GPL-2.0-or-later
"""A pseudo-terminal that plays a chosen terminal for the program on it: it answers the questions
the program asks as that terminal would (on time, late or never), and keeps what the program's
sequences did to the terminal (the alternate screen, the cursor, the window's state and size)."""

import fcntl
import os
import re
import struct
import subprocess
import termios
import threading
import time
from dataclasses import dataclass, field

WAIT = 20  # seconds for what the program does in its own time; generous, for a busy machine

NAME_QUERY = b"\033[>0q"
KITTY_QUERY = re.compile(rb"\033_Gi=31,[^\033]*\033\\")
TEXT_AREA_QUERY = b"\033[14t"
CELL_QUERY = b"\033[16t"
SIXEL_LIMIT_QUERY = b"\033[?2;4;0S"
DEVICE_ATTRIBUTES_QUERY = b"\033[c"
QUERY = re.compile(rb"\033\[>0q|\033_Gi=31,[^\033]*\033\\|\033\[14t|\033\[16t|\033\[\?2;4;0S|\033\[c")


@dataclass
class Answers:
    """What a terminal says of itself: its name, kitty graphics, the cell in pixels (width, height),
    and its device attributes; None for a question it leaves unanswered."""
    name: bytes = None
    kitty: bool = False
    cell: tuple = None
    attributes: bytes = b"\033[?62;22c"

    def to(self, question, text_area):
        if question == NAME_QUERY:
            return b"\033P>|" + self.name + b"\033\\" if self.name else b""
        if KITTY_QUERY.fullmatch(question):
            return b"\033_Gi=31;OK\033\\" if self.kitty else b""
        if question == TEXT_AREA_QUERY:
            return b"\033[4;%d;%dt" % (text_area[1], text_area[0]) if all(text_area) else b""
        if question == CELL_QUERY:
            return b"\033[6;%d;%dt" % (self.cell[1], self.cell[0]) if self.cell else b""
        if question == SIXEL_LIMIT_QUERY:
            return b""
        return self.attributes


XTERM = lambda: Answers(name=b"XTerm(379)")  # noqa: E731
KITTY = lambda: Answers(name=b"kitty(0.26.5)", kitty=True, cell=(9, 18))  # noqa: E731


@dataclass
class TerminalState:
    """What the sequences written so far left the terminal in."""
    alternate_screen: bool = False
    cursor_shown: bool = True
    maximized: bool = False
    iconified: bool = False
    size: tuple = None  # (rows, columns) last asked for by a resize
    maximize_requests: int = 0
    window_operations: list = field(default_factory=list)


WINDOW_OPERATION = re.compile(rb"\033\[(\??)([0-9;]*)([a-zA-Z])")


def state_of(output):
    state = TerminalState()
    for sequence in WINDOW_OPERATION.finditer(output):
        private, parameters, final = sequence[1], sequence[2], sequence[3]
        if private and final in (b"h", b"l"):
            on = final == b"h"
            if parameters == b"1049":
                state.alternate_screen = on
            elif parameters == b"25":
                state.cursor_shown = on
        elif not private and final == b"t":
            numbers = [int(n) for n in parameters.split(b";") if n]
            if numbers[:1] in ([1], [2], [8], [9]):
                state.window_operations.append(sequence[0])
            if numbers == [9, 1]:
                state.maximized = True
                state.maximize_requests += 1
            elif numbers == [9, 0]:
                state.maximized = False
            elif numbers == [2]:
                state.iconified = True
            elif numbers == [1]:
                state.iconified = False
            elif numbers[:1] == [8] and len(numbers) == 3:
                state.size = (numbers[1], numbers[2])
    return state


class PlayedTerminal:
    """`command` on a pseudo-terminal of its own as its controlling terminal, standard input, output
    and error, answered as `answers` says after `delay` seconds (None: never)."""

    def __init__(self, command, env, columns=100, rows=30, pixels=(0, 0), answers=None, delay=0.0, stdin=None,
                 cwd=None):
        self.answers = answers if answers is not None else XTERM()
        self.delay = delay
        self.pixels = pixels
        self.master, self.slave = os.openpty()
        self.resize(columns, rows, pixels)
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.answered_up_to = 0  # the output up to here holds no question left to answer
        self.answers_sent = []
        self.lock = threading.Lock()
        self.timers = []
        self.closed = False

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command, stdin=self.slave if stdin is None else stdin, stdout=self.slave,
                                        stderr=self.slave, env=env, cwd=cwd, preexec_fn=controlling_terminal)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    # --- The terminal's side ----------------------------------------------------------------------

    def _read(self):
        # A terminal answers at once, whatever else the machine does: this thread goes before the
        # builds beside the test where it may (as root), or the program's short wait for the
        # answers would end first on a busy machine.
        try:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), -15)
        except OSError:
            pass
        while not self.closed:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk
                self._answer()

    def _answer(self):
        """Answers every question of a batch that ends with the device attributes question, in order."""
        while (end := self.output.find(DEVICE_ATTRIBUTES_QUERY, self.answered_up_to)) >= 0:
            batch = self.output[self.answered_up_to:end + len(DEVICE_ATTRIBUTES_QUERY)]
            self.answered_up_to = end + len(DEVICE_ATTRIBUTES_QUERY)
            text_area = self.pixels
            reply = b"".join(self.answers.to(q[0], text_area) for q in QUERY.finditer(batch))
            if self.delay is None:
                continue
            if self.delay == 0:  # as a terminal does, at once
                os.write(self.master, reply)
                self.answers_sent.append(reply)
                continue
            timer = threading.Timer(self.delay, self._send_answer, [reply])
            self.timers.append(timer)
            timer.start()

    def _send_answer(self, reply):
        if not self.closed:
            os.write(self.master, reply)
            with self.lock:
                self.answers_sent.append(reply)

    # --- The test's side -------------------------------------------------------------------------------

    def resize(self, columns, rows, pixels=None):
        if pixels is not None:
            self.pixels = pixels
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("4H", rows, columns, *self.pixels))

    def type(self, keys):
        os.write(self.master, keys)

    def text(self):
        with self.lock:
            return self.output

    def state(self):
        return state_of(self.text())

    def modes(self):
        return termios.tcgetattr(self.slave)

    def waiting_input(self):
        """The bytes waiting in the terminal's input for whoever reads it next."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def wait_for(self, condition, what, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} did not come; the terminal got {self.text()[-400:]!r}")
            time.sleep(0.02)

    def wait_for_text(self, text, count=1):
        self.wait_for(lambda: self.text().count(text) >= count, repr(text))

    def sync(self):
        """Waits until everything written to the terminal before now has been read here: a marker
        written on the program's side of the terminal comes after it."""
        marker = b"<sync %d>" % time.monotonic_ns()
        os.write(self.slave, marker)
        self.wait_for(lambda: marker in self.text(), "the marker after the program's output")

    def wait_for_answers(self, count=1):
        self.wait_for(lambda: len(self.answers_sent) >= count, "the terminal's answers")

    def child(self):
        """The process id of the one child of the process started (a shell's job)."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            children = open(f"/proc/{self.process.pid}/task/{self.process.pid}/children").read().split()
            if children:
                return int(children[0])
            time.sleep(0.02)
        raise AssertionError("the shell started no program")

    def close(self):
        self.closed = True
        for timer in self.timers:
            timer.cancel()
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
        self.process.wait(10)
        os.close(self.master)
        os.close(self.slave)


def process_state(pid):
    """The one-letter state of a process: R, S, T (stopped) ..."""
    return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]
