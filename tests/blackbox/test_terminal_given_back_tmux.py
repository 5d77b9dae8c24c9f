# SPDX-License-Identifier: GPL-2.0-or-later
"""The terminal given back in a real terminal, tmux: a Ctrl+C that cuts into the give-back held by
Ctrl+S, and a dumb terminal's plain lines as tmux shows them."""

import os
import signal

import pytest

from test_schematic import Pane, braille_in, in_tmux

pytestmark = in_tmux


@pytest.fixture
def pane(tmp_path, program):
    terminal = Pane(tmp_path, program)
    yield terminal
    terminal.close()


def writing(pid):
    """True while the process's main thread waits in a write (1 on x86-64, 64 on arm64)."""
    call = open(f"/proc/{pid}/syscall").read().split()
    return call[0] == {"aarch64": "64"}.get(os.uname().machine, "1")


def test_ctrl_c_during_a_give_back_held_by_ctrl_s_still_gives_the_screen_back(pane):
    pane.run_program("/s", "1")
    pane.wait_for_diagram("1")
    before = (pane.directory / "modes-before").read_text()
    if " ixon " not in before:
        pytest.skip("the pane's terminal has no flow control")
    viewer = pane.program_pid()
    pane.tmux("send-keys", "-t", "S", "C-s")
    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for(lambda: writing(viewer), "the give-back held by Ctrl+S")
    pane.tmux("send-keys", "-t", "S", "C-c")
    pane.wait_for_text(f"AFTER {128 + signal.SIGINT}")
    assert pane.screen()[0] == "BEFORE" and not braille_in(pane.screen())
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    pane.wait_for(lambda: (pane.directory / "modes-after").exists(), "the modes after")
    pane.wait_for(lambda: (pane.directory / "modes-after").read_text() == before, "the modes as before")


@pytest.mark.parametrize("schematic_id, texts", [("1", ["HOUR_INDICATOR", "TENs0"]), ("2", ["74LS47", "CN1"])])
def test_a_dumb_terminal_shows_the_diagrams_texts_on_the_users_screen(pane, schematic_id, texts):
    d = pane.directory
    pane.start(f"stty -a > {d}/modes-before; echo BEFORE; TERM=dumb PROGRAM /s {schematic_id}; echo AFTER $?; "
               f"stty -a > {d}/modes-after; sleep 60")
    pane.wait_for(lambda: all(any(text in row for row in pane.screen()) for text in texts), "the texts")
    # Plain lines on the user's own screen, scrolling it as a teletype would: no alternate screen,
    # no braille.
    assert not braille_in(pane.screen())
    assert pane.show("#{alternate_on} #{cursor_flag}") == "0 1"
    pane.tmux("send-keys", "-t", "S", "Enter")
    pane.wait_for_text("AFTER 0")
    pane.wait_for(lambda: (d / "modes-after").exists(), "the modes after")
    pane.wait_for(lambda: (d / "modes-after").read_text() == (d / "modes-before").read_text(), "the modes as before")
