# SPDX-License-Identifier: GPL-2.0-or-later
"""The pinout test: its prompt, the answers that end it or pick a bit, and the port accesses."""

import os
import shlex
import shutil
import subprocess

import pytest

from conftest import WINE, linux_only, read_port_log
from waiting import wait_until

PROMPT = b"Enter bit to oscillate between 0 and 7,any other number quits: "


@pytest.mark.parametrize("answer", [b"8", b"-1", b"255", b"$FF"])
def test_an_answer_outside_0_to_7_ends_the_run(program, answer):
    result = program.run("/t", "/v", stdin=answer + b"\n")
    assert (result.stdout, result.code) == (PROMPT, 0)


def test_the_end_of_input_ends_the_run(program):
    result = program.run("/t", "/v")
    assert (result.stdout, result.code) == (PROMPT, 0)


def wait_for_pass(log, count):
    wait_until(lambda: len(read_port_log(log)) >= count, what=lambda: f"the worker's pass: {read_port_log(log)}")


def test_each_answer_restarts_the_toggling_of_its_bit(program, tmp_path):
    log = tmp_path / "port.log"
    # A period far beyond the test: each worker makes exactly its first pass.
    running = program.with_library().start("/t", "/d", "100000", env={"INPOUT_DOUBLE_LOG": str(log)})
    running.expect(PROMPT)
    wait_for_pass(log, 5)
    assert read_port_log(log) == [("L", 0), ("W", 0x378, 0), ("R", 0x378), ("R", 0x378), ("W", 0x378, 1)]
    answers = [(b"", 1), (b"abc", 1), (b"5 ", 1), (b" 5", 0x20), (b"+7", 0x80), (b"$7", 0x80), (b"0x7", 0x80),
               (b"3", 8), (b"3", 8), (b"99999999999", 1)]
    for number, (answer, mask) in enumerate(answers, start=2):
        running.send(answer + b"\n")
        running.read_until(lambda output: output.count(PROMPT) >= number)
        wait_for_pass(log, 1 + 4 * number)
        assert read_port_log(log)[-4:] == [("W", 0x378, 0), ("R", 0x378), ("R", 0x378), ("W", 0x378, mask)], answer
    running.send(b"9\n")
    assert running.wait() == 0
    assert len(read_port_log(log)) == 1 + 4 * (len(answers) + 1)  # no write after the ending answer


@pytest.mark.parametrize("ending", [b"9\n", b""], ids=["answer 9", "end of input"])
def test_the_end_lets_the_port_access_under_way_finish(program, tmp_path, ending):
    log = tmp_path / "port.log"
    # Accesses of 0.2 s back to back: the end comes while one is under way, which must end whole,
    # with no other begun after it, before the process does.
    running = program.with_library().start("/t", "/d", "0", env={"INPOUT_DOUBLE_LOG": str(log),
                                                                 "INPOUT_DOUBLE_ACCESS_MS": "200"})
    running.expect(PROMPT)
    wait_for_pass(log, 4)
    running.send(ending)
    running.close_input()
    assert running.wait() == 0
    kinds = [entry[0] for entry in read_port_log(log)]
    assert kinds[-1] == "E"
    assert kinds.count("E") == kinds.count("R") + kinds.count("W"), kinds


@linux_only
@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
def test_the_title_shows_the_register_alternating(program, tmp_path):
    # The pid keeps the tmux servers of two test runs on one machine apart.
    socket = f"tessaline-title-{os.getpid()}-{tmp_path.name}"
    tmux = ["tmux", "-L", socket]
    command = shlex.join(program.command(["/t", "/v", "/d", "200"]))
    env = dict(program.env)
    subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "80", "-y", "24", command], env=env, check=True)
    try:
        seen = set()

        def both_seen():
            title = subprocess.run(tmux + ["display", "-p", "-t", "t", "#{pane_title}"], capture_output=True,
                                   text=True).stdout.strip()
            if title.startswith("Tessaline "):
                seen.add(title)
            return {"Tessaline 0", "Tessaline 1"} <= seen

        wait_until(both_seen, what=lambda: f"both titles; seen {seen}", interval=0.01)
        assert seen == {"Tessaline 0", "Tessaline 1"}
    finally:
        subprocess.run(tmux + ["kill-server"], check=False, stderr=subprocess.DEVNULL)


@linux_only
@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
@pytest.mark.parametrize("way_out", [["9", "Enter"], ["C-c"], ["C-d"]], ids=["answer 9", "Ctrl+C", "end of input"])
def test_the_title_is_given_back_when_the_test_ends(program, tmp_path, way_out):
    socket = f"tessaline-title-back-{os.getpid()}-{tmp_path.name}"
    tmux = ["tmux", "-L", socket]
    # The user's own title first (tmux takes the pane's output in order); then the test in the
    # shell's place, so that Ctrl+C reaches it alone.
    command = r"printf '\033]2;the user'\''s title\007'; exec " + shlex.join(program.command(["/t", "/v", "/d", "100"]))
    subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "80", "-y", "24", command,
                           ";", "set-option", "-t", "t", "remain-on-exit", "on"], env=dict(program.env), check=True)

    def pane(what):
        return subprocess.run(tmux + ["display", "-p", "-t", "t", what], capture_output=True, text=True).stdout.strip()

    try:
        wait_until(lambda: pane("#{pane_title}").startswith("Tessaline "), what=lambda: pane("#{pane_title}"))
        subprocess.run(tmux + ["send-keys", "-t", "t", *way_out], check=True)
        wait_until(lambda: pane("#{pane_dead}") == "1", what="the test's end")
        assert pane("#{pane_title}") == "the user's title"
    finally:
        subprocess.run(tmux + ["kill-server"], check=False, stderr=subprocess.DEVNULL)
