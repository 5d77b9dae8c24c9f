# SPDX-License-Identifier: GPL-2.0-or-later
"""The window given back in a real terminal: the About screen, maximized in xterm under a virtual X
server of the test's own, gets the user's size back while Ctrl+Z stops it, and again at its end."""

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import WINE

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from xvfb import virtual_screen  # noqa: E402
from test_schematic_xterm import FONT, pixel_size, wait_for_program  # noqa: E402
from waiting import wait_until  # noqa: E402

pytestmark = pytest.mark.skipif(bool(WINE) or any(shutil.which(tool) is None for tool in ("Xvfb", "xterm")),
                                reason="needs the Linux build, Xvfb and xterm")

USERS_SIZE = (120, 40)


def maximized(tty):
    return all(now > before for now, before in zip(pixel_size(tty)[:2], USERS_SIZE))


def test_the_about_screen_gives_the_window_back_while_stopped(program, tmp_path):
    keys, gate = tmp_path / "keys", tmp_path / "gate"
    os.mkfifo(keys)
    os.mkfifo(gate)
    command = shlex.join(program.command(["/a"]))
    # A shell with job control: Ctrl+Z stops the About screen, and fg continues it once the test
    # has looked at the window.
    script = ("exec bash --norc --noprofile -c " +
              shlex.quote(f"set -m; {command} < {keys}; read line < {gate}; fg; echo $? > {tmp_path}/status; "
                          "sleep 60"))
    with virtual_screen("1280x1024") as display:
        env = program.environment(extra={"DISPLAY": display})
        env.pop("TESSALINE_GRAPHICS", None)
        terminal = subprocess.Popen(["xterm", "-fn", FONT, "-geometry", "120x40+0+0",
                                     "-xrm", "XTerm*disallowedWindowOps: 20,21,SetXprop", "-e", "sh", "-c", script],
                                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        # Opened for reading too, so that neither side waits for the other.
        writer = os.open(keys, os.O_RDWR)
        opener = os.open(gate, os.O_RDWR)
        try:
            about = wait_for_program(terminal, program.command([])[-1])
            tty = os.readlink(f"/proc/{about}/fd/1")
            wait_until(lambda: maximized(tty), what="the maximized window")
            os.kill(about, 20)  # SIGTSTP, what the terminal sends for Ctrl+Z
            wait_until(lambda: pixel_size(tty)[:2] == USERS_SIZE, what="the user's size while stopped")
            os.write(opener, b"\n")  # fg
            wait_until(lambda: maximized(tty), what="the window maximized again")
            os.write(writer, b"\n")
            wait_until(lambda: (tmp_path / "status").exists() and (tmp_path / "status").read_text() == "0\n",
                       what="the end")
            wait_until(lambda: pixel_size(tty)[:2] == USERS_SIZE, what="the user's size at the end")
        finally:
            os.close(writer)
            os.close(opener)
            terminal.terminate()
            terminal.wait(10)
